#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace Tarvoline::Zelk {

class RuntimeServiceLoader;

// The application as a host of "tarvoline-runtime-access": it connects with its own identity and
// asks whether a newer version of itself exists. Lives on the GUI thread, which never waits here:
// the factory call (the bundle's first contact may wait seconds for an engine that is busy or has
// just died) runs on a thread of its own, and a disconnect hands that thread and the service's
// end to a teardown thread that the process owns (finishTeardowns joins them). The outcome and
// the version answer (from the bundle's delivery thread) are applied on the GUI thread while this
// object lives, and dropped after. Every connection has a loader of its own; a positive answer
// is never withdrawn. QML reaches it as Desktop.runtimeClient; the getters are virtual for the
// interface's tests.
class TamRuntimeClient : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The runtime client comes from Desktop.runtimeClient")
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(QString latestAvailableVersion READ latestAvailableVersion NOTIFY updateAvailableChanged)
public:
    static constexpr char kClientName[] = "Tarvoline Rirovivoza Vadedar";
    static constexpr char kInstalledVersion[] = ZELK_SUITE_RELEASE;
    static constexpr char kProductId[] = "com.tarvoline.activationmanager";

    TamRuntimeClient();
    ~TamRuntimeClient() override;

    // Starts one connection unless one is made or being made; the version check follows it.
    void connectToRuntime();
    // Ends the connection at once: a factory call still running and the service's end go on on a
    // teardown thread, and nothing of them reaches this object any more.
    void disconnectFromRuntime();
    // Waits for every teardown handed off so far: at the program's end, once no window is left
    // (a bundle's code must not run while the process ends), and in tests.
    static void finishTeardowns();
    // The version check's answer; any thread.
    void onVersionCheckResult(const std::string& maintenanceVersion, const std::string& maintenanceLink,
                              const std::string& majorVersion, const std::string& majorLink);

    virtual bool updateAvailable() const { return updateAvailable_; }
    virtual QString latestAvailableVersion() const { return latestAvailableVersion_; }
    bool isConnected() const { return connected_; }

signals:
    void updateAvailableChanged(bool updateAvailable);
    // The outcome of each connection attempt (after its log line).
    void connectFinished(bool connected);

private:
    class Relay;

    // Any thread: logs the answer and hands a newer version to the client.
    static void reportVersionCheck(Relay& relay, const std::string& maintenanceVersion,
                                   const std::string& maintenanceLink, const std::string& majorVersion,
                                   const std::string& majorLink);
    void onConnectFinished(uint64_t generation, bool made, const std::string& error);
    void requestVersionCheck();
    void takeLatestVersion(const QString& latest);

    std::shared_ptr<Relay> relay_;
    std::shared_ptr<RuntimeServiceLoader> loader_;
    std::thread worker_;
    uint64_t generation_ = 0;
    bool connecting_ = false;
    bool connected_ = false;
    bool updateAvailable_ = false;
    QString latestAvailableVersion_;
};

}  // namespace Tarvoline::Zelk

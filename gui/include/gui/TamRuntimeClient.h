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
// asks whether a newer version of itself exists. Lives on the GUI thread. The factory call (the
// bundle's first contact may wait for a busy engine) runs on a worker thread that teardown
// joins; its outcome and the version answer (from the bundle's delivery thread) are applied on
// the GUI thread. Every connection has a loader of its own; a positive answer is never withdrawn.
// QML reaches it as Desktop.runtimeClient; the getters are virtual for the interface's tests.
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
    // Waits for a factory call still running, then terminates the service and drops the loader.
    void disconnectFromRuntime();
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
    void onConnectFinished(uint64_t generation, bool made, const std::string& error);
    void requestVersionCheck();

    std::unique_ptr<RuntimeServiceLoader> loader_;
    std::thread worker_;
    uint64_t generation_ = 0;
    bool connecting_ = false;
    bool connected_ = false;
    bool updateAvailable_ = false;
    QString latestAvailableVersion_;
};

}  // namespace Tarvoline::Zelk

#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

namespace Tarvoline::Zelk {

class AccountState;
class IHttpTransfer;

// The redirect provider's address, which the pages' web links start from: looked up from the
// service discovery of the account's environment, one lookup at a time on a worker thread that
// this object joins before it goes, and kept until the environment changes. Reading the address
// starts a lookup while it is unknown; a failed lookup is retried no sooner than the retry
// pause. QML reaches it as Desktop.redirectProvider. GUI thread only; owned by the mediator.
class RedirectProviderLookup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The redirect provider's address comes from Desktop.redirectProvider")
    Q_PROPERTY(QString redirectProviderURL READ redirectProviderURL NOTIFY redirectProviderURLChanged)

public:
    RedirectProviderLookup(const AccountState& account, std::chrono::milliseconds retryPause, int32_t timeoutSeconds,
                           QObject* parent = nullptr);
    ~RedirectProviderLookup() override;

    // The cached address at once ("" while unknown); an empty cache starts one lookup.
    virtual QString redirectProviderURL();

    // Lookups may run from now on, over this transport (which outlives this object).
    void setTransfer(IHttpTransfer& transfer) { transfer_ = &transfer; }
    // Starts a lookup unless the address is known, one runs, the retry pause lasts or lookups
    // have ended.
    void start();
    // The environment changed: the cached address and a running lookup's answer belong to the
    // old one.
    void forgetAddress();
    // No lookup starts any more; one running still ends.
    void end() { ended_ = true; }

signals:
    void redirectProviderURLChanged(QString redirectProviderURL);

protected:
    // Stands in for the lookup where nothing is looked up (the interface's tests override the
    // address).
    explicit RedirectProviderLookup(QObject* parent);

private:
    const AccountState* account_ = nullptr;
    std::chrono::milliseconds retryPause_{0};
    int32_t timeoutSeconds_ = 0;
    IHttpTransfer* transfer_ = nullptr;
    bool ended_ = false;

    QString cache_;
    std::thread worker_;
    bool running_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastFailure_;
    uint64_t generation_ = 0;
};

}  // namespace Tarvoline::Zelk

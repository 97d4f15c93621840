#pragma once

#include "ipc/UiStatePayloads.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace Tarvoline::Zelk {

// What the shutdown and minimum-version pages show: the applications that must close before an
// update, the product being updated, the installer's switches and the application named by a
// minimum-version warning. Every NOTIFY signal fires only when its value changes. QML reaches
// it as Desktop.shutdownRequest; the getters are virtual for the interface's tests. GUI thread
// only; owned by the mediator.
class ShutdownRequestModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The shutdown request comes from Desktop.shutdownRequest")
    Q_PROPERTY(QStringList clientsToClose READ clientsToClose NOTIFY clientsToCloseChanged)
    Q_PROPERTY(QString applicationNameToUpdate READ applicationNameToUpdate NOTIFY applicationNameToUpdateChanged)
    Q_PROPERTY(bool anyClientsToClose READ anyClientsToClose NOTIFY anyClientsToCloseChanged)
    Q_PROPERTY(
        bool shutDownZelkClientsOnUpdate READ shutDownZelkClientsOnUpdate NOTIFY shutDownZelkClientsOnUpdateChanged)
    Q_PROPERTY(QString minimumVersionWarningAppName READ minimumVersionWarningAppName NOTIFY
                   minimumVersionWarningAppNameChanged)
    Q_PROPERTY(bool tamStartedToShowActionPage READ tamStartedToShowActionPage NOTIFY tamStartedToShowActionPageChanged)

public:
    explicit ShutdownRequestModel(QObject* parent = nullptr);

    virtual QStringList clientsToClose() const { return clientsToClose_; }
    virtual QString applicationNameToUpdate() const { return applicationNameToUpdate_; }
    virtual bool anyClientsToClose() const { return anyClientsToClose_; }
    virtual bool shutDownZelkClientsOnUpdate() const { return shutDownZelkClientsOnUpdate_; }
    virtual QString minimumVersionWarningAppName() const { return minimumVersionWarningAppName_; }
    virtual bool tamStartedToShowActionPage() const { return tamStartedToShowActionPage_; }

    // Takes the engine's request; true for the first request since the last cancel, which the
    // mediator announces with a desktop notice.
    bool setShutdownRequest(const ShutdownRequest& request);
    void cancelled() { shutdownNotificationCount_ = 0; }
    void setMinimumVersionWarningAppName(const QString& name);
    void setStartedToShowActionPage(bool value);

signals:
    void clientsToCloseChanged(QStringList clientsToClose);
    void applicationNameToUpdateChanged(QString applicationNameToUpdate);
    void anyClientsToCloseChanged(bool anyClientsToClose);
    void shutDownZelkClientsOnUpdateChanged(bool shutDownZelkClientsOnUpdate);
    void minimumVersionWarningAppNameChanged(QString appName);
    void tamStartedToShowActionPageChanged(bool state);

private:
    QStringList clientsToClose_;
    QString applicationNameToUpdate_;
    bool anyClientsToClose_ = false;
    bool shutDownZelkClientsOnUpdate_ = false;
    int shutdownNotificationCount_ = 0;
    QString minimumVersionWarningAppName_;
    bool tamStartedToShowActionPage_ = false;
};

}  // namespace Tarvoline::Zelk

#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace Tarvoline::Zelk {

class GuiClient;

// The window's page requests: the signals main.qml answers by pushing or popping pages, and the
// invokables by which pages ask for the settings and sign-out pages or dismiss a notification
// page. The mediator emits the signals for engine events; the invokables emit them for the
// pages. QML reaches it as Desktop.pages. GUI thread only; owned by the mediator.
class PageRequests : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window's page requests come from Desktop.pages")

public:
    // The GUI client while the engine link stands, else null.
    using ClientAccess = std::function<GuiClient*()>;

    explicit PageRequests(ClientAccess client, QObject* parent = nullptr);

    // Held while the shift key is down (for an administrator): the settings page then opens
    // with its advanced settings.
    void setAdvancedSettingsEnabled(bool value) { advancedSettingsEnabled_ = value; }
    bool advancedSettingsEnabled() const { return advancedSettingsEnabled_; }

    Q_INVOKABLE virtual void requestSettingsPage();
    Q_INVOKABLE virtual void dismissSettingsPage();
    Q_INVOKABLE virtual void signOutRequested();
    Q_INVOKABLE virtual void signOutAborted();
    // Tells the engine that the user dismissed a notification page.
    Q_INVOKABLE virtual void licenseWarningPageDismissed(QString pageName);
    Q_INVOKABLE bool isLicenseOrVersionWarningPage(QString page);

signals:
    void errorConnectingToLicenseEngine();
    void loginInProgress();
    void openDiagnosticReportSuccessPage(QString fileName);
    void showTokenExpiredWarning();
    void openSignOutConfirmationPage();
    void openUpdateAvailablePage();
    void openSettingsPage(bool advancedSettingsEnabled);
    void closeSettingsPage();
    void signOutConfirmationPageAborted();
    // The notification page the engine's state asks for, "" for none.
    void currentNotificationPageChanged(QString page);

private:
    ClientAccess client_;
    bool advancedSettingsEnabled_ = false;
};

}  // namespace Tarvoline::Zelk

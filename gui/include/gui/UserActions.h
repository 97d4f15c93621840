#pragma once

#include "gui/DiagnosticReportTask.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace Tarvoline::Zelk {

class AccountState;
class ApplicationLauncher;
class DownloadAssistantState;
class GuiClient;
class GuiStorageContext;
class OperationActivity;
class PageRequests;
class ShutdownRequestModel;

// What the pages ask the application to do: sign in and out, write a diagnostic report and show
// it, start the download assistant, open the account's web pages, cancel an update's shutdown
// request and close the window; and the engine's answers to a sign-in. Requests to the engine
// go through the GUI client while the link stands and are dropped without it. QML reaches it as
// Desktop.actions. GUI thread only; owned by the mediator.
class UserActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The pages' actions come from Desktop.actions")

public:
    // What the actions act on; every reference outlives this object.
    struct Context {
        AccountState& account;
        OperationActivity& activity;
        ShutdownRequestModel& shutdownRequest;
        PageRequests& pages;
        GuiStorageContext& storageContext;
        // The GUI client while the engine link stands, else null.
        std::function<GuiClient*()> client;
        // The download-assistant state until the window closes, then null.
        std::function<DownloadAssistantState*()> downloadAssistant;
        std::shared_ptr<ApplicationLauncher> launcher;
        // Starts writing a report archive; `done` gets its path, or none, later on this thread.
        std::function<void(const DiagnosticReportRequest& request, DiagnosticReportDone done)> reportTask;
        // Shows an existing file in the desktop's file manager.
        std::function<void(const QString& path)> reveal;
        // Ends the engine link as the window closes.
        std::function<void()> closeWindow;
    };

    UserActions(Context context, QObject* parent = nullptr);

    Q_INVOKABLE virtual void signInClicked();
    Q_INVOKABLE virtual void signOutConfirmed();
    // Writes a report archive after a short pause (the busy state shows meanwhile); on success
    // the success page opens when showSuccessPage, else createDiagnosticReportSuccess reports it.
    Q_INVOKABLE virtual void createDiagnosticReport(bool showSuccessPage);
    // Shows the last report written, if it still exists.
    Q_INVOKABLE virtual void openDiagnosticReportLocation();
    // Starts the installed download assistant, or else opens the update-available page.
    Q_INVOKABLE virtual void updateAvailableClicked();
    Q_INVOKABLE virtual void launchTarvolineIDAccountURL();
    Q_INVOKABLE virtual void createTarvolineIDClicked();
    Q_INVOKABLE QString getPlatformString();

public slots:
    virtual void cancelInstallationPage();
    virtual void windowClosing();

signals:
    void signInClickedResponseReceived(bool success);
    void protocolHandlerResponseReceivedSignal(bool success);
    void createDiagnosticReportSuccess(QString fileName);

protected:
    // Stands in for the actions where nothing acts (the interface's tests override every
    // action); only the signals work.
    explicit UserActions(QObject* parent);

private:
    void finishDiagnosticReport(bool showSuccessPage, const std::optional<QString>& archivePath);
    GuiClient* client() const { return context_->client ? context_->client() : nullptr; }

    std::optional<Context> context_;
    QString lastDiagnosticReportPath_;
};

}  // namespace Tarvoline::Zelk

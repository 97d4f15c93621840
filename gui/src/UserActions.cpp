/*
 * Carries out the window's user actions through a shared context holding the account, activity,
 * pages, storage, launcher and hooks. The GUI client is reached only through a getter that may
 * return null. Actions that await an engine answer raise the pending-operation counter, and the
 * mediator's handlers lower it again. The diagnostic report lowers it itself when its archive is
 * done.
 */
#include "gui/UserActions.h"

#include "gui/AccountState.h"
#include "gui/DownloadAssistantState.h"
#include "gui/GuiClient.h"
#include "gui/GuiStorageContext.h"
#include "gui/OperationActivity.h"
#include "gui/PageRequests.h"
#include "gui/ShutdownRequestModel.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

UserActions::UserActions(Context context, QObject* parent) : QObject(parent), context_(std::move(context)) { }

UserActions::UserActions(QObject* parent) : QObject(parent) { }

void UserActions::signInClicked()
{
    context_->account.setLoggingIn(true);
    if (GuiClient* guiClient = client())
        guiClient->login();
}

void UserActions::signOutConfirmed()
{
    context_->account.setLoggingIn(false);
    // The counter rises only when the logout request actually went out; onLogoutResponse lowers
    // it.
    if (GuiClient* guiClient = client(); guiClient && guiClient->logout(false).ok())
        context_->activity.incrementPendingOperationCounter();
}

void UserActions::createDiagnosticReport(bool showSuccessPage)
{
    context_->activity.incrementPendingOperationCounter();
    // The environment in force now: the storage may be re-initialised before the worker starts.
    const Storage& storage = context_->storageContext.storage;
    DiagnosticReportRequest request{storage.appFolderName(), storage.environment()};
    // The report starts 100 ms later on this object's timer, with the request captured by value.
    // Without a report hook it ends at once as a failure.
    QTimer::singleShot(100, Qt::PreciseTimer, this, [this, showSuccessPage, request] {
        if (!context_->reportTask) {
            finishDiagnosticReport(showSuccessPage, std::nullopt);
            return;
        }
        // The task may finish after this object is gone; the guarded pointer turns such a late
        // completion into nothing.
        QPointer<UserActions> self(this);
        context_->reportTask(request, [self, showSuccessPage](std::optional<QString> archivePath) {
            if (self)
                self->finishDiagnosticReport(showSuccessPage, archivePath);
        });
    });
}

void UserActions::finishDiagnosticReport(bool showSuccessPage, const std::optional<QString>& archivePath)
{
    // A path means success. It is kept for openDiagnosticReportLocation, and only its file name is
    // shown: "/tmp/r/report.zip" gives "report.zip".
    if (archivePath) {
        lastDiagnosticReportPath_ = *archivePath;
        const QString fileName = QFileInfo(*archivePath).fileName();
        if (showSuccessPage)
            emit context_->pages.openDiagnosticReportSuccessPage(fileName);
        else
            emit createDiagnosticReportSuccess(fileName);
    } else {
        spdlog::error("Mediator: Failed to create diagnostic report");
    }
    // This runs on success and failure alike, balancing the increment made when the report was
    // asked for.
    context_->activity.decrementPendingOperationCounter();
}

void UserActions::openDiagnosticReportLocation()
{
    const QFileInfo report(lastDiagnosticReportPath_);
    // Nothing is revealed unless the last report still exists as a regular file and a reveal hook
    // was supplied.
    if (lastDiagnosticReportPath_.isEmpty() || !report.isFile() || !context_->reveal)
        return;
    context_->reveal(report.absoluteFilePath());
}

void UserActions::updateAvailableClicked()
{
    DownloadAssistantState* assistant = context_->downloadAssistant ? context_->downloadAssistant() : nullptr;
    // An installed but stopped assistant is launched instead of the page. The update page opens
    // when there is no assistant, when it is in another state, or when the launch fails.
    if (assistant && assistant->state() == TdaStateQML::InstalledNotRunning) {
        if (context_->launcher->launchDownloadAssistant().ok())
            return;
        spdlog::warn("Could not start the Voverudi Zuvovarur");
    }
    emit context_->pages.openUpdateAvailablePage();
}

void UserActions::launchTarvolineIDAccountURL()
{
    if (GuiClient* guiClient = client())
        guiClient->openAccountPage(static_cast<int>(context_->account.environment()));
}

void UserActions::createTarvolineIDClicked()
{
    if (GuiClient* guiClient = client())
        guiClient->openAccountInfoPage();
}

QString UserActions::getPlatformString() { return "linux"; }

void UserActions::cancelInstallationPage()
{
    context_->shutdownRequest.cancelled();
    if (GuiClient* guiClient = client())
        guiClient->cancelInstallation();
}

void UserActions::windowClosing()
{
    if (context_->closeWindow)
        context_->closeWindow();
}

}  // namespace Tarvoline::Zelk

#pragma once

#include "backend/AuthConfiguration.h"
#include "gui/DiagnosticReportTask.h"
#include "gui/GuiClient.h"
#include "gui/LicenseEngineConnector.h"
#include "gui/AccountState.h"
#include "gui/LicenseEnums.h"
#include "gui/OperationActivity.h"
#include "gui/PageRequests.h"
#include "gui/RedirectProviderLookup.h"
#include "gui/SettingsFormController.h"
#include "gui/ShutdownRequestModel.h"
#include "gui/UserActions.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QQmlEngine;

namespace Tarvoline::Zelk {

class ClockedStorage;
class Desktop;
class DesktopNotifier;
class DownloadAssistantState;
class GuiStorageContext;
class IPCThreadContext;
class SettingsFormController;
class TamRuntimeClient;
class ZelkServiceMediator;

// What the shell plugs into the mediator; tests shorten the durations.
struct MediatorOptions {
    EngineConnectorTimings connectorTimings;
    // Starts writing a diagnostic report archive; `done` gets its path, or none when it failed,
    // later on the GUI thread.
    std::function<void(const DiagnosticReportRequest& request, DiagnosticReportDone done)> reportTask;
    // Shows an existing file in the desktop's file manager.
    std::function<void(const QString& path)> reveal;
    // Makes the settings form controller (a child of the mediator), or nothing.
    std::function<SettingsFormController*(ZelkServiceMediator& mediator)> settingsFormFactory;
    std::chrono::milliseconds canQuitRestore{300000};  // the engine's own wait after a browser sign-in
    std::chrono::milliseconds redirectRetryPause{30000};
    int32_t redirectLookupTimeoutSeconds = 10;
    // Launches the voverudi zuvovarur (a default launcher when none is given).
    std::shared_ptr<ApplicationLauncher> launcher;
};

// The root that owns the desktop application's parts, and the engine's one listener: the GUI
// client reports every engine event to it on the GUI thread, and it hands the event's state to
// its parts (the account, the shutdown request, the busy state, the redirect provider's
// address) or turns it into a page request. The pages see the parts through its face, the QML
// singleton "Desktop", which it supplies to its QML engine.
// It owns the engine link, the runtime client and the download-assistant state, and posts the
// desktop notices. Nothing here blocks the GUI thread: the engine connection goes on from the
// application's event loop, and the redirect-provider lookup runs on a worker thread that its
// part joins before it goes.
class ZelkServiceMediator : public QObject, public IGuiClientCallback {
    Q_OBJECT

public:
    static constexpr const char* kVersion = AccountState::kVersion;

    ZelkServiceMediator(QQmlEngine& qmlEngine, GuiStorageContext& storageContext, bool launchedByEngine,
                        MediatorOptions options = {});
    ~ZelkServiceMediator() override;

    void initialiseQml();
    // Starts connecting to the engine and returns at once; the rest of the set-up (the runtime
    // client, or the connection error) follows when the attempt ends, and then finished is
    // called, once. Starts nothing, and never calls finished, after disconnectFromEngine or
    // while an attempt runs; a mediator destroyed first calls nothing.
    void initialiseEngineConnection(std::function<void()> finished = {});
    void disconnectFromEngine();
    std::string engineIdSuffix() const;
    // Renames the computer through the engine; its answer ends the busy state.
    void setComputerName(const QString& name);
    void applyLocalNotificationsState(const NotificationsState& state);

    AccountState& account() const { return *account_; }
    ShutdownRequestModel& shutdownRequest() const { return *shutdownRequest_; }
    OperationActivity& activity() const { return *activity_; }
    PageRequests& pages() const { return *pages_; }
    UserActions& actions() const { return *actions_; }
    RedirectProviderLookup& redirectProvider() const { return *redirectProvider_; }
    TamRuntimeClient* tamRuntimeClient() const { return runtimeClient_.get(); }
    DownloadAssistantState* downloadAssistantState() const { return downloadAssistant_.get(); }
    // Made by initialiseQml, when the options can make it.
    SettingsFormController* settingsFormController() const { return settingsFormController_; }
    // What the pages see; made by initialiseQml.
    Desktop* face() const { return face_; }

    void onLoginStatusChanged(const LicenseEngineUIState& state) override;
    void onLoginInProgress() override;
    void onLogoutResponse(const LogoutResponseMessage& message) override;
    void onNotificationsStateUpdated(const NotificationsState& state, int pageKind) override;
    void onComputerNameChanged(const ComputerName& name) override;
    void onEngineConnected(const LicenseEngineUIState& state) override;
    void onInternetStatusChanged(bool connected) override;
    void onLoginPressedResponse(bool success) override;
    void onProtocolHandlerResponse(bool success) override;
    void onEngineConnectionLost() override;
    void onEngineReconnectFinished(const ErrorCode& result) override;

private:
    void applyLoginState(const LicenseEngineUIState& state, bool notify);
    void setPendingScreenPropertiesForNotificationState();

    QQmlEngine& qmlEngine_;
    GuiStorageContext& storageContext_;
    bool launchedByEngine_;
    MediatorOptions options_;

    AuthConfiguration authConfiguration_;

    bool reconnecting_ = false;  // the link was lost: the next connection starts the runtime client
    bool connecting_ = false;
    bool closed_ = false;  // disconnectFromEngine ran: nothing starts any more

    // The parts the pages see; children of this object.
    AccountState* account_;
    ShutdownRequestModel* shutdownRequest_;
    OperationActivity* activity_;
    PageRequests* pages_;
    UserActions* actions_;
    RedirectProviderLookup* redirectProvider_;
    Desktop* face_ = nullptr;

    std::unique_ptr<IPCThreadContext> ipcThreadContext_;
    std::unique_ptr<LicenseEngineConnector> connector_;
    // Owned here alone between events. Shared because the link holds it only while it delivers
    // one: the socket's dispatcher and the connector lock their weak reference for each call,
    // so a close from inside a handler (the window's, reached through this object's signals)
    // cannot end the client under its own call, and the events stop once this lets it go.
    std::shared_ptr<GuiClient> guiClient_;
    std::unique_ptr<ClockedStorage> clockedStorage_;
    std::unique_ptr<TamRuntimeClient> runtimeClient_;
    std::unique_ptr<DownloadAssistantState> downloadAssistant_;
    QPointer<SettingsFormController> settingsFormController_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::shared_ptr<ApplicationLauncher> launcher_;
};

}  // namespace Tarvoline::Zelk

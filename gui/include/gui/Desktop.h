#pragma once

#include "gui/AccountState.h"
#include "gui/DownloadAssistantState.h"
#include "gui/OperationActivity.h"
#include "gui/PageRequests.h"
#include "gui/RedirectProviderLookup.h"
#include "gui/SettingsFormController.h"
#include "gui/ShutdownRequestModel.h"
#include "gui/TamRuntimeClient.h"
#include "gui/UserActions.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QJSEngine;
class QQmlEngine;

namespace Tarvoline::Zelk {

// What the pages see of the application: the singleton "Desktop" of the module
// "ActivationManager", one property per part of the mediator. The application supplies the
// face for each QML engine before the engine first reads it (a shell makes an engine and a
// mediator together); the engine never owns it. The parts outlive the face, except the
// runtime client and the download-assistant state, which the window's close drops: those two
// are asked for at every read.
class Desktop : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Tarvoline::Zelk::AccountState* account READ account CONSTANT)
    Q_PROPERTY(Tarvoline::Zelk::ShutdownRequestModel* shutdownRequest READ shutdownRequest CONSTANT)
    Q_PROPERTY(Tarvoline::Zelk::OperationActivity* activity READ activity CONSTANT)
    Q_PROPERTY(Tarvoline::Zelk::PageRequests* pages READ pages CONSTANT)
    Q_PROPERTY(Tarvoline::Zelk::UserActions* actions READ actions CONSTANT)
    Q_PROPERTY(Tarvoline::Zelk::RedirectProviderLookup* redirectProvider READ redirectProvider CONSTANT)
    Q_PROPERTY(Tarvoline::Zelk::TamRuntimeClient* runtimeClient READ runtimeClient CONSTANT)
    Q_PROPERTY(Tarvoline::Zelk::DownloadAssistantState* downloadAssistant READ downloadAssistant CONSTANT)
    Q_PROPERTY(Tarvoline::Zelk::SettingsFormController* settingsForm READ settingsForm CONSTANT)

public:
    struct Parts {
        AccountState* account = nullptr;
        ShutdownRequestModel* shutdownRequest = nullptr;
        OperationActivity* activity = nullptr;
        PageRequests* pages = nullptr;
        UserActions* actions = nullptr;
        RedirectProviderLookup* redirectProvider = nullptr;
        std::function<TamRuntimeClient*()> runtimeClient;
        std::function<DownloadAssistantState*()> downloadAssistant;
        SettingsFormController* settingsForm = nullptr;
    };

    explicit Desktop(Parts parts, QObject* parent = nullptr);

    // The face the engine's QML reads as "Desktop" from now on; it must outlive the engine's
    // reads of it.
    static void supply(QQmlEngine& engine, Desktop& face);
    // The face supplied for the engine (kept under C++ ownership), or null with a warning.
    static Desktop* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    AccountState* account() const { return account_; }
    ShutdownRequestModel* shutdownRequest() const { return shutdownRequest_; }
    OperationActivity* activity() const { return activity_; }
    PageRequests* pages() const { return pages_; }
    UserActions* actions() const { return actions_; }
    RedirectProviderLookup* redirectProvider() const { return redirectProvider_; }
    TamRuntimeClient* runtimeClient() const;
    DownloadAssistantState* downloadAssistant() const;
    SettingsFormController* settingsForm() const { return settingsForm_; }

private:
    QPointer<AccountState> account_;
    QPointer<ShutdownRequestModel> shutdownRequest_;
    QPointer<OperationActivity> activity_;
    QPointer<PageRequests> pages_;
    QPointer<UserActions> actions_;
    QPointer<RedirectProviderLookup> redirectProvider_;
    std::function<TamRuntimeClient*()> runtimeClient_;
    std::function<DownloadAssistantState*()> downloadAssistant_;
    QPointer<SettingsFormController> settingsForm_;
};

}  // namespace Tarvoline::Zelk

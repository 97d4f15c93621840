#pragma once

#include "gui/LicenseEnums.h"
#include "foundation/Environment.h"
#include "ipc/UiStatePayloads.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <string>

namespace Tarvoline::Zelk {

// The user's account as the pages see it: sign-in state, names, computer name, internet and the
// environment's version text, kept from the engine's UI state. Every NOTIFY signal fires only
// when its value changes; `loginStatusUpdated` is the event the navigation answers, sent for
// every login status the engine reports. GUI thread only; owned by the mediator.
class AccountState : public QObject {
    Q_OBJECT

public:
    static constexpr char kVersion[] = ZELK_SUITE_VERSION;

    explicit AccountState(QObject* parent = nullptr);

    bool loggedIn() const { return loggedIn_; }
    LoggedInStateQML::Enum loggedInState() const;
    bool loggingIn() const { return loggingIn_; }
    QString username() const;
    QString email() const;
    QString versionNumber() const;
    QString computerName() const;
    QString welcomeText() const;
    bool connectedToInternet() const { return uiState_.coreState.hasInternet; }
    EnvironmentType environment() const { return environment_; }
    const LicenseEngineUIState& uiState() const { return uiState_; }

    // A login status from the engine: true when it newly reports expired tokens after a
    // sign-in (or again after expired tokens), the case that shows the token-expired page.
    bool takeLoginStatus(const LicenseEngineUIState& state);
    // Stores the status's user and core state, ends a sign-in in progress, shows the welcome
    // text once after a sign-in and reports the status.
    void applyLoginState(const LicenseEngineUIState& state);
    // The engine's whole UI state after a (re)connection.
    void adoptEngineState(const LicenseEngineUIState& state);
    // True when the environment changed (the version text follows it).
    bool setEnvironment(EnvironmentType environment);
    void setLoggingIn(bool value);
    // True when the name or its overridden flag differed.
    bool setComputerName(const ComputerName& name);
    void setConnectedToInternet(bool connected);
    void setNotificationsState(const NotificationsState& state);
    void setClientAppName(const std::string& name) { uiState_.coreState.clientAppName = name; }
    void showWelcomeTextOnce(bool loggedIn);

signals:
    void loggedInChanged(bool loggedIn);
    void loggedInStateChanged(LoggedInStateQML::Enum state);
    void loggingInChanged(bool loggingIn);
    void usernameChanged(QString username);
    void emailChanged(QString email);
    void welcomeTextChanged(QString username);
    void computerNameChanged(QString computerName);
    void connectedToInternetChanged(bool connectedToInternet);
    void versionNumberChanged(QString versionNumber);
    void loginStatusUpdated(bool loggedIn);

private:
    bool loggedIn_ = false;
    bool loggingIn_ = false;
    LoggedInState lastLoggedInState_ = LoggedInState::Initial;
    std::string username_;
    std::string email_;
    LicenseEngineUIState uiState_;
    bool welcomeTextShown_ = false;
    EnvironmentType environment_ = EnvironmentType::Production;
};

}  // namespace Tarvoline::Zelk

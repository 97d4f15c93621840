#pragma once

#include "gui/LicenseEnums.h"
#include "foundation/Environment.h"
#include "ipc/UiStatePayloads.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <string>

namespace Tarvoline::Zelk {

// The user's account as the pages see it: sign-in state, names, computer name, internet and the
// environment's version text, kept from the engine's UI state. Every NOTIFY signal fires only
// when its value changes; `loginStatusUpdated` is the event the navigation answers, sent for
// every login status the engine reports. QML reaches it as Desktop.account; the getters are
// virtual for the interface's tests. GUI thread only; owned by the mediator.
class AccountState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The account comes from Desktop.account")
    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY loggedInChanged)
    Q_PROPERTY(LoggedInStateQML::Enum loggedInState READ loggedInState NOTIFY loggedInStateChanged)
    Q_PROPERTY(bool loggingIn READ loggingIn NOTIFY loggingInChanged)
    Q_PROPERTY(QString username READ username NOTIFY usernameChanged)
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
    Q_PROPERTY(QString versionNumber READ versionNumber NOTIFY versionNumberChanged)
    Q_PROPERTY(QString computerName READ computerName NOTIFY computerNameChanged)
    Q_PROPERTY(QString welcomeText READ welcomeText NOTIFY welcomeTextChanged)
    Q_PROPERTY(bool connectedToInternet READ connectedToInternet NOTIFY connectedToInternetChanged)

public:
    static constexpr char kVersion[] = ZELK_SUITE_VERSION;

    explicit AccountState(QObject* parent = nullptr);

    virtual bool loggedIn() const { return loggedIn_; }
    virtual LoggedInStateQML::Enum loggedInState() const;
    virtual bool loggingIn() const { return loggingIn_; }
    virtual QString username() const;
    virtual QString email() const;
    virtual QString versionNumber() const;
    virtual QString computerName() const;
    virtual QString welcomeText() const;
    virtual bool connectedToInternet() const { return uiState_.coreState.hasInternet; }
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

public slots:
    // Shows the welcome text once, after the first sign-in.
    void updateWelcomeText(bool loggedIn);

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

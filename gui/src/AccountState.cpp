/*
 * Holds the signed-in account's state for the pages: a copy of the engine's UI state plus the
 * username, email and signed-in flag from the last login status. Each setter compares before it
 * stores and emits its NOTIFY signal only on a real change, so repeated identical updates stay
 * silent. applyLoginState reads the derived values through the getters before overwriting, then
 * emits only those that differ, and always ends with loginStatusUpdated. takeLoginStatus and
 * applyLoginState both read the state the previous update left behind.
 */
#include "gui/AccountState.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

AccountState::AccountState(QObject* parent) : QObject(parent) { }

LoggedInStateQML::Enum AccountState::loggedInState() const
{
    // The engine's value is cast unchanged into the QML enum.
    return static_cast<LoggedInStateQML::Enum>(uiState_.coreState.loggedInState);
}

QString AccountState::username() const
{
    // An empty name or the "- -" placeholder falls back to email(), which itself reads "Not signed
    // in" while signed out.
    if (username_.empty() || username_ == "- -")
        return email();
    return QString::fromStdString(username_);
}

// The texts keep the mediator's translation context: the catalogues hold them under it.
QString AccountState::email() const
{
    return loggedIn_ ? QString::fromStdString(email_)
                     : QCoreApplication::translate("Tarvoline::Zelk::ZelkServiceMediator", "Not signed in");
}

QString AccountState::versionNumber() const
{
    // Staging gives kVersion followed by "-staging", Development gives "-development", and any
    // other environment gives kVersion alone.
    QString version = kVersion;
    if (environment_ == EnvironmentType::Staging)
        version += "-staging";
    else if (environment_ == EnvironmentType::Development)
        version += "-development";
    return version;
}

QString AccountState::computerName() const
{
    return QString::fromStdString(uiState_.coreState.currentComputerName.value);
}

QString AccountState::welcomeText() const
{
    return QCoreApplication::translate("Tarvoline::Zelk::ZelkServiceMediator",
                                       "Welcome! To activate %1, please sign in.")
        .arg(QCoreApplication::translate("Tarvoline::Zelk::ZelkServiceMediator", "your software"));
}

bool AccountState::takeLoginStatus(const LicenseEngineUIState& state)
{
    const LoggedInState newState = state.coreState.loggedInState;
    // Reports an expiry only when tokens expired and either the account was signed in at the last
    // applyLoginState or the previous status was already TokensExpired. Signed out, a first
    // TokensExpired returns false and a second one returns true, because lastLoggedInState_ is
    // stored on every call.
    const bool expired = newState == LoggedInState::TokensExpired &&
                         (loggedIn_ || lastLoggedInState_ == LoggedInState::TokensExpired);
    lastLoggedInState_ = newState;
    return expired;
}

void AccountState::applyLoginState(const LicenseEngineUIState& state)
{
    const bool loggedIn = state.coreState.loggedInState == LoggedInState::LoggedInAsSingleUser;
    spdlog::info("Mediator: Update properties for user login status: {}", loggedIn ? "true" : "false");
    // The old values are read through the getters, so a change that only alters derived text, such
    // as the username falling back to the email, is still compared as the pages see it.
    const QString oldUsername = username();
    const QString oldEmail = email();
    const bool oldLoggedIn = loggedIn_;
    const LoggedInStateQML::Enum oldState = loggedInState();

    loggedIn_ = loggedIn;
    username_ = state.coreState.userLoginInfo.username;
    email_ = state.coreState.userLoginInfo.email;
    CoreState& core = uiState_.coreState;
    core.environmentType = state.coreState.environmentType;
    core.loggedInState = state.coreState.loggedInState;
    core.userLoginInfo = state.coreState.userLoginInfo;
    core.currentComputerName = state.coreState.currentComputerName;
    core.clientAppName = state.coreState.clientAppName;
    // A login status ends any sign-in still shown as in progress.
    setLoggingIn(false);
    updateWelcomeText(loggedIn);
    if (username() != oldUsername)
        emit usernameChanged(username());
    if (email() != oldEmail)
        emit emailChanged(email());
    if (loggedIn_ != oldLoggedIn)
        emit loggedInChanged(loggedIn_);
    if (loggedInState() != oldState)
        emit loggedInStateChanged(loggedInState());
    // Emitted on every status, even when nothing above changed.
    emit loginStatusUpdated(loggedIn_);
}

// Replaces the whole state and emits nothing; the pages read the new values on their next access.
void AccountState::adoptEngineState(const LicenseEngineUIState& state) { uiState_ = state; }

bool AccountState::setEnvironment(EnvironmentType environment)
{
    if (environment == environment_)
        return false;
    environment_ = environment;
    emit versionNumberChanged(versionNumber());
    return true;
}

void AccountState::setLoggingIn(bool value)
{
    if (value == loggingIn_)
        return;
    loggingIn_ = value;
    emit loggingInChanged(value);
}

bool AccountState::setComputerName(const ComputerName& name)
{
    ComputerName& current = uiState_.coreState.currentComputerName;
    // Both the text and isOverridden count. A change in isOverridden alone is stored and returns
    // true, but emits no computerNameChanged because the text stays the same.
    if (current.value == name.value && current.isOverridden == name.isOverridden)
        return false;
    const QString oldName = computerName();
    current = name;
    if (computerName() != oldName)
        emit computerNameChanged(computerName());
    return true;
}

void AccountState::setConnectedToInternet(bool connected)
{
    if (uiState_.coreState.hasInternet == connected)
        return;
    uiState_.coreState.hasInternet = connected;
    // Regaining internet clears the no-internet warning; losing it leaves the notification flags
    // as they are.
    if (connected)
        uiState_.notificationsState.nointernetwarning = false;
    emit connectedToInternetChanged(connected);
}

void AccountState::setNotificationsState(const NotificationsState& state) { uiState_.notificationsState = state; }

void AccountState::updateWelcomeText(bool loggedIn)
{
    // The welcome text is announced at most once, at the first signed-in state.
    if (!loggedIn || welcomeTextShown_)
        return;
    welcomeTextShown_ = true;
    emit welcomeTextChanged(welcomeText());
}

}  // namespace Tarvoline::Zelk

/*
 * Implements the fakes' setters and their reset. Each setter stores a value and emits its notify
 * signal only when the value actually changes, so QML bindings react as they would to a live
 * object. FakeMediator creates its runtime client, download assistant and settings form controller
 * as Qt children, and restores every property in reset(), which its constructor also runs.
 * FakeControl::reset adds the call log, the recorded URLs and the default locale on top of that.
 * UrlRecorder keeps a single process-wide list of the addresses opened.
 */
#include "FakeMediator.h"

#include <QtCore/qlocale.h>
#include <QtQml/qqml.h>

namespace Tarvoline::Zelk::Testing {

namespace {

// Stores value and emits signal with it when it differs from what member holds.
template <typename Object, typename T, typename Signal>
void change(Object* object, T& member, const T& value, Signal signal)
{
    // Writing an equal value emits nothing. For example, setCanQuit(true) while canQuit_ is
    // already true leaves listeners untouched, so bindings that write back cannot loop.
    if (member == value)
        return;
    member = value;
    // `emit` expands to nothing, so this line calls the member-function pointer `signal` on
    // `object` with the new value. The parentheses are needed so that `->*` binds before the call.
    emit(object->*signal)(value);
}

}  // namespace

void FakeRuntimeClient::setUpdateAvailable(bool value)
{
    change(this, updateAvailable_, value, &FakeRuntimeClient::updateAvailableChanged);
}

void FakeRuntimeClient::setLatestAvailableVersion(const QString& value)
{
    // This setter does not use change() because the property's notify signal is
    // updateAvailableChanged, which carries the update flag rather than the version. For example,
    // going from "" to "2.0" while the flag is false emits updateAvailableChanged(false).
    if (latestAvailableVersion_ == value)
        return;
    latestAvailableVersion_ = value;
    emit updateAvailableChanged(updateAvailable_);
}

void FakeDownloadAssistantState::setState(TdaStateQML::Enum value)
{
    change(this, state_, value, &FakeDownloadAssistantState::stateChanged);
}

// Members are initialised in declaration order, so log_ is bound before the children that capture
// it. Each child has `this` as its parent and is deleted with the mediator.
FakeMediator::FakeMediator(CallLog& log, QObject* parent)
    : QObject(parent),
      log_(log),
      runtimeClient_(new FakeRuntimeClient(this)),
      downloadAssistant_(new FakeDownloadAssistantState(log, this)),
      settingsFormController_(new FakeSettingsFormController(log, this))
{
    // Runs before anything can connect. Setters emit only for values that differ from the member
    // initialisers, such as the email. setComputerName also leaves one entry in the log until it
    // is cleared.
    reset();
}

void FakeMediator::reset()
{
    // Set directly, with no signal, exactly as setRuntimeClientPresent does.
    runtimeClientPresent_ = true;
    setLicenseWorkerRunning(false);
    setCanQuit(true);
    setLoggedIn(false);
    setLoggedInState(LoggedInStateQML::Initial);
    setLoggingIn(false);
    setUsername("");
    setEmail("Not signed in");
    setVersionNumber("1.10.0.1489");
    setComputerName("Studio Computer");
    setWelcomeText("Welcome! To activate your software, please sign in.");
    setClientsToClose({});
    setApplicationNameToUpdate("");
    setAnyClientsToClose(false);
    setShutDownZelkClientsOnUpdate(false);
    setConnectedToInternet(true);
    setMinimumVersionWarningAppName("");
    setRedirectProviderURL("");
    setStartedToShowActionPage(false);
    // These go through the fakes' own setters, so a QML listener on the runtime client or the
    // assistant sees the reset as a change.
    runtimeClient_->setUpdateAvailable(false);
    runtimeClient_->setLatestAvailableVersion("");
    downloadAssistant_->setState(TdaStateQML::Unknown);
}

// Answers null while hidden. The object itself stays alive and remains reachable through
// fakeRuntimeClient().
QObject* FakeMediator::runtimeClient() const { return runtimeClientPresent_ ? runtimeClient_ : nullptr; }

void FakeMediator::setLicenseWorkerRunning(bool value)
{
    change(this, licenseWorkerRunning_, value, &FakeMediator::licenseWorkerRunningChanged);
}
void FakeMediator::setCanQuit(bool value) { change(this, canQuit_, value, &FakeMediator::canQuitChanged); }
void FakeMediator::setLoggedIn(bool value) { change(this, loggedIn_, value, &FakeMediator::loggedInChanged); }
void FakeMediator::setLoggedInState(LoggedInStateQML::Enum value)
{
    change(this, loggedInState_, value, &FakeMediator::loggedInStateChanged);
}
void FakeMediator::setLoggingIn(bool value) { change(this, loggingIn_, value, &FakeMediator::loggingInChanged); }
void FakeMediator::setUsername(const QString& value) { change(this, username_, value, &FakeMediator::usernameChanged); }
void FakeMediator::setEmail(const QString& value) { change(this, email_, value, &FakeMediator::emailChanged); }
void FakeMediator::setVersionNumber(const QString& value)
{
    change(this, versionNumber_, value, &FakeMediator::versionNumberChanged);
}
void FakeMediator::setComputerName(const QString& value)
{
    // Recorded before the comparison, so every call appears in the log, even one that repeats the
    // current name and emits nothing.
    log_.record("setComputerName(" + value + ")");
    change(this, computerName_, value, &FakeMediator::computerNameChanged);
}
void FakeMediator::setWelcomeText(const QString& value)
{
    change(this, welcomeText_, value, &FakeMediator::welcomeTextChanged);
}
void FakeMediator::setClientsToClose(const QStringList& value)
{
    change(this, clientsToClose_, value, &FakeMediator::clientsToCloseChanged);
}
void FakeMediator::setApplicationNameToUpdate(const QString& value)
{
    change(this, applicationNameToUpdate_, value, &FakeMediator::applicationNameToUpdateChanged);
}
void FakeMediator::setAnyClientsToClose(bool value)
{
    change(this, anyClientsToClose_, value, &FakeMediator::anyClientsToCloseChanged);
}
void FakeMediator::setShutDownZelkClientsOnUpdate(bool value)
{
    change(this, shutDownZelkClientsOnUpdate_, value, &FakeMediator::shutDownZelkClientsOnUpdateChanged);
}
void FakeMediator::setConnectedToInternet(bool value)
{
    change(this, connectedToInternet_, value, &FakeMediator::connectedToInternetChanged);
}
void FakeMediator::setMinimumVersionWarningAppName(const QString& value)
{
    change(this, minimumVersionWarningAppName_, value, &FakeMediator::minimumVersionWarningAppNameChanged);
}
void FakeMediator::setRedirectProviderURL(const QString& value)
{
    change(this, redirectProviderURL_, value, &FakeMediator::redirectProviderURLChanged);
}
void FakeMediator::setStartedToShowActionPage(bool value)
{
    change(this, tamStartedToShowActionPage_, value, &FakeMediator::tamStartedToShowActionPageChanged);
}

bool FakeMediator::isLicenseOrVersionWarningPage(QString page)
{
    static const QStringList notificationPages{"NoInternetPage", "ShutdownPage", "MinimumVersionPage",
                                               "TokenExpiredWarningPage"};
    // For example, "ShutdownPage" answers true, "SettingsPage" answers false, and an empty name
    // answers false.
    return !page.isEmpty() && notificationPages.contains(page);
}

void FakeControl::reset()
{
    // The mediator is reset first, and that reset records setComputerName. The log is then cleared
    // so a test starts with no calls.
    mediator_.reset();
    log_.clear();
    UrlRecorder::instance().clear();
    // Tests that change the locale rely on this to return to US English before the next test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

QStringList FakeControl::openedUrls() const { return UrlRecorder::instance().urls(); }

// By Qt's rules, a name QLocale cannot parse yields the "C" locale. The setting affects QLocale
// objects constructed afterwards.
void FakeControl::setDefaultLocale(const QString& name) { QLocale::setDefault(QLocale(name)); }

UrlRecorder& UrlRecorder::instance()
{
    // A function-local static: created on first use, initialised once even with concurrent
    // callers, and destroyed at program exit with no Qt parent.
    static UrlRecorder recorder;
    return recorder;
}

}  // namespace Tarvoline::Zelk::Testing

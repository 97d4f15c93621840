// The mediator's parts tell the pages of a change only: a repeated engine report leaves every
// NOTIFY signal silent, while the navigation still hears each login status.

#include "gui/AccountState.h"
#include "gui/ShutdownRequestModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace Tarvoline::Zelk;

namespace {

// Builds an engine report that carries only a login status, a fixed user name and the given
// address. Two calls with the same arguments give equal reports, and a differing address changes
// the email field alone.
LicenseEngineUIState loginState(LoggedInState loggedIn, const std::string& email)
{
    // Default-constructed, so the reports built here differ only in the three fields set below.
    LicenseEngineUIState state;
    state.coreState.loggedInState = loggedIn;
    state.coreState.userLoginInfo.username = "Ada Lovelace";
    state.coreState.userLoginInfo.email = email;
    return state;
}

}  // namespace

// Tests AccountState and ShutdownRequestModel on their own, with no engine. Each test feeds
// repeated or slightly changed input to a setter and counts the resulting signals with QSignalSpy.
class MediatorPartsTest : public QObject {
    Q_OBJECT

private slots:
    // Two equal signed-in reports move each NOTIFY signal once, from the defaults to signed in. A
    // third report that differs only in its address moves emailChanged alone.
    void aRepeatedLoginStatusNotifiesNothingButReachesTheNavigation()
    {
        AccountState account;
        QSignalSpy loggedIn(&account, &AccountState::loggedInChanged);
        QSignalSpy state(&account, &AccountState::loggedInStateChanged);
        QSignalSpy username(&account, &AccountState::usernameChanged);
        QSignalSpy email(&account, &AccountState::emailChanged);
        QSignalSpy updates(&account, &AccountState::loginStatusUpdated);
        const LicenseEngineUIState signedIn = loginState(LoggedInState::LoggedInAsSingleUser, "ada@example.com");
        account.applyLoginState(signedIn);
        account.applyLoginState(signedIn);
        QCOMPARE(loggedIn.count(), 1);
        QCOMPARE(state.count(), 1);
        QCOMPARE(username.count(), 1);
        QCOMPARE(email.count(), 1);
        // loginStatusUpdated is not filtered by change: it fires once per applied report, so 2
        // reports give 2.
        QCOMPARE(updates.count(), 2);
        QCOMPARE(account.email(), QString("ada@example.com"));

        // A new address alone changes the address only.
        account.applyLoginState(loginState(LoggedInState::LoggedInAsSingleUser, "ada@example.org"));
        QCOMPARE(email.count(), 2);
        QCOMPARE(loggedIn.count(), 1);
        QCOMPARE(state.count(), 1);
        QCOMPARE(username.count(), 1);
    }

    // A status at start that matches the defaults (not signed in) changes no property.
    void theFirstSignedOutStatusNotifiesOnlyTheNavigation()
    {
        AccountState account;
        QSignalSpy loggedIn(&account, &AccountState::loggedInChanged);
        QSignalSpy state(&account, &AccountState::loggedInStateChanged);
        QSignalSpy updates(&account, &AccountState::loginStatusUpdated);
        // LoggedInState::Initial with an empty address equals the defaults, so no property moves.
        account.applyLoginState(loginState(LoggedInState::Initial, ""));
        QCOMPARE(loggedIn.count(), 0);
        QCOMPARE(state.count(), 0);
        QCOMPARE(updates.count(), 1);
        // The first argument of loginStatusUpdated carries the signed-in flag, which is false for
        // Initial.
        QCOMPARE(updates.at(0).at(0).toBool(), false);
    }

    // setComputerName returns true whenever the stored name-and-flag pair changes.
    // computerNameChanged follows the text only, so three calls give true, false, true but a
    // single signal.
    void aComputerNameNotifiesOnlyWhenItsTextChanges()
    {
        AccountState account;
        QSignalSpy names(&account, &AccountState::computerNameChanged);
        QVERIFY(account.setComputerName({"Studio", false}));
        QVERIFY(!account.setComputerName({"Studio", false}));
        // The overridden flag is stored, but the text the pages show is the same.
        QVERIFY(account.setComputerName({"Studio", true}));
        QCOMPARE(names.count(), 1);
    }

    // The return value of setShutdownRequest marks an announcement that is due. It is true only
    // for the first request, and again after cancelled(). Each property signal fires on its own
    // change, whether or not the return value is true.
    void aRepeatedShutdownRequestNotifiesNothingAndAnnouncesOnce()
    {
        ShutdownRequestModel model;
        QSignalSpy clients(&model, &ShutdownRequestModel::clientsToCloseChanged);
        QSignalSpy name(&model, &ShutdownRequestModel::applicationNameToUpdateChanged);
        QSignalSpy any(&model, &ShutdownRequestModel::anyClientsToCloseChanged);
        QSignalSpy quits(&model, &ShutdownRequestModel::shutDownZelkClientsOnUpdateChanged);
        ShutdownRequest request;
        request.title = "Suite";
        request.processes = {"Editor"};
        request.shutdownZelkClients = true;
        QVERIFY(model.setShutdownRequest(request));
        QVERIFY(!model.setShutdownRequest(request));
        QCOMPARE(clients.count(), 1);
        QCOMPARE(name.count(), 1);
        QCOMPARE(any.count(), 1);
        QCOMPARE(quits.count(), 1);

        // The last application closed: the list and its switch change, the name does not.
        request.processes.clear();
        // The request changed, but the announcement was already made, so false comes back while
        // the list signals still fire.
        QVERIFY(!model.setShutdownRequest(request));
        QCOMPARE(clients.count(), 2);
        QCOMPARE(any.count(), 2);
        QCOMPARE(name.count(), 1);
        QCOMPARE(quits.count(), 1);
        // With no processes left and shutdownZelkClients set, the list holds this single line. The
        // mediator test shows the other line, for the flag unset.
        QCOMPARE(model.clientsToClose(),
                 QStringList("All applications have closed.\nPlease click 'Quit & Install Update'."));

        // cancelled() re-arms the announcement, so the unchanged request reports true again.
        model.cancelled();
        QVERIFY(model.setShutdownRequest(request));
    }

    void theActionPageSwitchNotifiesOnlyOnAChange()
    {
        ShutdownRequestModel model;
        // The default is false, so the first call emits nothing, the switch to true emits once,
        // and the repeat emits nothing.
        QSignalSpy changed(&model, &ShutdownRequestModel::tamStartedToShowActionPageChanged);
        model.setStartedToShowActionPage(false);
        model.setStartedToShowActionPage(true);
        model.setStartedToShowActionPage(true);
        QCOMPARE(changed.count(), 1);
    }
};

// Provides main() with a QCoreApplication and no GUI, which is enough for these QObject models and
// their signals.
QTEST_GUILESS_MAIN(MediatorPartsTest)
#include "mediator_parts_qtest.moc"

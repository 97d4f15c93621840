// The GUI client on its own: which page a notifications state asks for, what dismissing a
// page sends and shows next, how requests reach the connector, and the account pages.

#include "GuiTestSupport.h"

#include "gui/AccountPages.h"
#include "gui/GuiClient.h"
#include "gui/IPCThreadContext.h"
#include "gui/LicenseEngineConnector.h"

#include <QTest>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// Records what the GUI client asks the connector to send; every send gives `result`.
class RecordingConnector : public LicenseEngineConnector {
public:
    explicit RecordingConnector(IIPCThreadContext& context) : LicenseEngineConnector(context) { }
    std::vector<std::string> sent;
    // Left unset until a test assigns it; requestsReachTheConnectorAndReturnItsResult sets it to
    // IpcFailure, so a result that reaches the caller must have come from this connector rather
    // than from a default.
    ErrorCode result;

    ErrorCode sendDisconnect() override { return record("disconnect"); }
    ErrorCode sendSetComputerName(const std::string& name) override { return record("setComputerName " + name); }
    // Records the kind as a decimal number, so theDismissalMap can expect exact strings such as
    // "dismissNotification 1".
    ErrorCode sendDismissNotification(int kind) override
    {
        return record("dismissNotification " + std::to_string(kind));
    }
    ErrorCode sendLoginPressed() override { return record("loginPressed"); }
    ErrorCode sendLogoutPressed(bool flag) override
    {
        return record(std::string("logoutPressed ") + (flag ? "true" : "false"));
    }
    ErrorCode sendShutdownForInstallationCancelled() override { return record("shutdownForInstallationCancelled"); }

private:
    // Every override funnels through here, so `sent` holds one string per send in call order, and
    // each send returns the same `result`.
    ErrorCode record(std::string what)
    {
        sent.push_back(std::move(what));
        return result;
    }
};

// Keeps each URL handed to openUrl and always reports success; accountPagesByEnvironment compares
// the whole list.
class RecordingLauncher : public ApplicationLauncher {
public:
    std::vector<std::string> opened;
    ErrorCode openUrl(const std::string& url) override
    {
        opened.push_back(url);
        return {};
    }
};

// Sets only the three warning flags; every other field of the state keeps its default.
NotificationsState flags(bool minimumVersion, bool shutdown, bool noInternet)
{
    NotificationsState state;
    state.showMinimumVersionWarning = minimumVersion;
    state.shutdownWarning = shutdown;
    state.nointernetwarning = noInternet;
    return state;
}

// The page kinds as plain ints, because lastPage() and dismissNotificationPage() both work with
// ints.
constexpr int kNoInternet = static_cast<int>(NotificationPageKind::NoInternet);
constexpr int kShutdown = static_cast<int>(NotificationPageKind::Shutdown);
constexpr int kMinimumVersion = static_cast<int>(NotificationPageKind::MinimumVersion);
constexpr int kNone = static_cast<int>(NotificationPageKind::None);
constexpr int kTokenExpired = static_cast<int>(NotificationPageKind::TokenExpiredWarning);

}  // namespace

class GuiClientTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<IPCThreadContext> context;
    std::shared_ptr<RecordingConnector> connector;
    std::shared_ptr<RecordingLauncher> launcher;
    std::unique_ptr<RecordingCallback> callback;
    std::unique_ptr<GuiClient> client;

    // A connect response carrying only this notifications state; it gives the client its cached
    // state and, as aConnectResponseReportsTheConnectionThenItsPage shows, reports the connection
    // and then a page.
    void seed(const NotificationsState& state)
    {
        LicenseEngineUIState ui;
        ui.notificationsState = state;
        client->onConnectResponse(ui);
    }

private slots:
    void init()
    {
        context = std::make_unique<IPCThreadContext>();
        connector = std::make_shared<RecordingConnector>(*context);
        launcher = std::make_shared<RecordingLauncher>();
        callback = std::make_unique<RecordingCallback>();
        client = std::make_unique<GuiClient>(*callback, *connector, launcher);
    }
    // The client goes first because it holds references to the connector and the callback; the
    // connector goes before the context it was built on. The callback and launcher are not reset
    // here because init replaces them.
    void cleanup()
    {
        client.reset();
        connector.reset();
        context.reset();
    }

    // Minimum version outranks shutdown, and shutdown outranks no internet. For example,
    // flags(false, true, true) must give kShutdown, and all three flags off gives kNone.
    void thePageDecision()
    {
        struct Row {
            const char* name;
            NotificationsState state;
            int kind;
        };
        const std::vector<Row> rows{
            {"minimum version and shutdown", flags(true, true, false), kMinimumVersion},
            {"shutdown and no internet", flags(false, true, true), kShutdown},
            {"no internet alone", flags(false, false, true), kNoInternet},
            {"everything", flags(true, true, true), kMinimumVersion},
            {"nothing", flags(false, false, false), kNone},
        };
        // Needed first: as nothingIsDecidedBeforeTheFirstUIState shows, onNotificationsState does
        // nothing until a UI state is cached.
        seed({});
        for (const Row& row : rows) {
            client->onNotificationsState(row.state);
            QVERIFY2(callback->lastPage() == row.kind, row.name);
            // Each call replaces the cached notifications state as a whole, not just the flags
            // that changed.
            QVERIFY2(client->cachedState()->notificationsState == row.state, row.name);
        }
    }

    // Before any connect response, no page is chosen, a dismissal sends nothing and still reports
    // ok, and there is no cached state.
    void nothingIsDecidedBeforeTheFirstUIState()
    {
        client->onNotificationsState(flags(true, false, false));
        QVERIFY(client->dismissNotificationPage(kMinimumVersion).ok());
        QVERIFY(callback->pages.empty());
        QVERIFY(connector->sent.empty());
        QVERIFY(!client->cachedState());
    }

    void aConnectResponseReportsTheConnectionThenItsPage()
    {
        seed(flags(false, false, true));
        QCOMPARE(callback->connected.size(), size_t(1));
        QCOMPARE(callback->pages.size(), size_t(1));
        QCOMPARE(callback->lastPage(), kNoInternet);
    }

    // Each row seeds a state, dismisses one page and checks the single code sent and the page
    // shown next. Dismissing the minimum-version page over a shutdown sends 1 and shows shutdown.
    // Dismissing token-expired sends 10 and leaves the state untouched, so shutdown stays. Both
    // the none page and an unknown kind such as 99 send 11.
    void theDismissalMap()
    {
        struct Row {
            const char* name;
            int pageKind;
            NotificationsState before;
            std::string sent;
            int next;
        };
        const std::vector<Row> rows{
            {"minimum version over a shutdown", kMinimumVersion, flags(true, true, false), "dismissNotification 1",
             kShutdown},
            {"shutdown over no internet", kShutdown, flags(false, true, true), "dismissNotification 0", kNoInternet},
            {"no internet", kNoInternet, flags(false, false, true), "dismissNotification 2", kNone},
            {"token expired leaves the state", kTokenExpired, flags(false, true, false), "dismissNotification 10",
             kShutdown},
            {"the none page", kNone, flags(false, false, false), "dismissNotification 11", kNone},
            {"a kind outside the table", 99, flags(true, false, false), "dismissNotification 11", kMinimumVersion},
        };
        for (const Row& row : rows) {
            seed(row.before);
            // Cleared and counted after seeding, because the seed's connect response has already
            // reported a page of its own.
            connector->sent.clear();
            const size_t pagesBefore = callback->pages.size();
            QVERIFY2(client->dismissNotificationPage(row.pageKind).ok(), row.name);
            QVERIFY2(connector->sent == std::vector<std::string>{row.sent}, row.name);
            QVERIFY2(callback->pages.size() == pagesBefore + 1, row.name);
            QVERIFY2(callback->lastPage() == row.next, row.name);
        }
    }

    // The cached warning is cleared and hasInternet is set, and the callback hears true once, but
    // no new page is pushed.
    void internetBackClearsTheCachedWarningButNotTheShownPage()
    {
        seed(flags(false, false, true));
        const size_t pages = callback->pages.size();
        client->onInternetStatus(true);
        QVERIFY(!client->cachedState()->notificationsState.nointernetwarning);
        QVERIFY(client->cachedState()->coreState.hasInternet);
        QCOMPARE(callback->internet, std::vector<bool>{true});
        QCOMPARE(callback->pages.size(), pages);
    }

    // Each request must send exactly one message and hand back the connector's result unchanged.
    void requestsReachTheConnectorAndReturnItsResult()
    {
        connector->result = makeZelkError(ZelkErrorCode::IpcFailure);
        struct Row {
            const char* name;
            std::function<ErrorCode()> request;
            std::string sent;
        };
        const std::vector<Row> rows{
            {"disconnect", [&] { return client->disconnect(); }, "disconnect"},
            {"computer name", [&] { return client->setComputerName("Studio"); }, "setComputerName Studio"},
            {"login", [&] { return client->login(); }, "loginPressed"},
            {"logout", [&] { return client->logout(false); }, "logoutPressed false"},
            {"cancel installation", [&] { return client->cancelInstallation(); }, "shutdownForInstallationCancelled"},
        };
        for (const Row& row : rows) {
            connector->sent.clear();
            QVERIFY2(row.request().is(ZelkErrorCode::IpcFailure), row.name);
            QVERIFY2(connector->sent == std::vector<std::string>{row.sent}, row.name);
        }
    }

    // A real connector on a context that was never started has no socket worker, so every request
    // fails with IpcFailure. The client here is built without a launcher.
    void withoutASocketEveryRequestIsAnIpcFailure()
    {
        IPCThreadContext idle;
        auto real = std::make_shared<LicenseEngineConnector>(idle);
        GuiClient plain(*callback, *real);
        for (const ErrorCode& result : {plain.login(), plain.logout(false), plain.setComputerName("x"),
                                        plain.cancelInstallation(), plain.disconnect()})
            QVERIFY(result.is(ZelkErrorCode::IpcFailure));
    }

    // Indices 0, 1 and 2 open the development, staging and production pages, while 5 and -1 open
    // nothing. Together with the info page, that gives four URLs from six calls.
    void accountPagesByEnvironment()
    {
        client->openAccountPage(0);
        client->openAccountPage(1);
        client->openAccountPage(2);
        client->openAccountPage(5);
        client->openAccountPage(-1);
        QVERIFY(client->openAccountInfoPage().ok());
        QCOMPARE(launcher->opened, (std::vector<std::string>{kAccountPageDevelopment, kAccountPageStaging,
                                                             kAccountPageProduction, kAccountInfoPage}));
    }
};

QTEST_GUILESS_MAIN(GuiClientTest)
#include "gui_client_qtest.moc"

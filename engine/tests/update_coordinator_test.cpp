#include "engine/EngineState.h"
#include "engine/NotificationPresenter.h"
#include "engine/ServiceListeners.h"
#include "engine/UIStateAccessor.h"
#include "engine/UpdateCoordinator.h"

#include "test-support/LogCapture.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

class RecordingNotificationPresenter : public INotificationPresenter {
public:
    std::vector<NotificationsState> shown;
    ErrorCode showNotifications(const NotificationsState& notifications) override
    {
        shown.push_back(notifications);
        return {};
    }
};

class AnswerCountingUpdateHelper : public IUpdateHelperNotifier {
public:
    int cancelled = 0;
    void notifyShutdownForInstallationCancelled() override { ++cancelled; }
};

// The coordinator on its own: the engine state it reads, the UI state it writes, and fakes of
// the presenter and the update helper. No module: only the host clients block.
class UpdateCoordinatorTest : public ::testing::Test {
protected:
    void connectHost(const std::string& senderID, const std::string& name)
    {
        ClientEntry entry;
        entry.senderID = senderID;
        entry.applicationName = name;
        state.clientSessions[senderID] = entry;
        state.clientsConnected = true;
    }
    void disconnectHosts()
    {
        state.clientSessions.clear();
        state.clientsConnected = false;
    }
    static RequestShutdownForInstallationMessage request(const std::string& title)
    {
        RequestShutdownForInstallationMessage message;
        message.title = title;
        message.shutdownZelkClients = true;
        return message;
    }

    EngineState state;
    UIStateAccessor uiState;
    RecordingNotificationPresenter presenter;
    AnswerCountingUpdateHelper updateHelper;
    UpdateCoordinator coordinator{state, uiState, presenter, updateHelper};
    int done = 0;
    std::function<void()> doneNotice = [this] { ++done; };
};

TEST_F(UpdateCoordinatorTest, ARequestShowsTheHostsToQuitThroughThePresenterOnce)
{
    connectHost("a", "Host");
    connectHost("b", "Host");
    coordinator.onShutdownForInstallationRequested(request("Update"));
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_TRUE(presenter.shown[0].shutdownWarning);
    EXPECT_EQ(presenter.shown[0].shutdownRequest.title, "Update");
    EXPECT_EQ(presenter.shown[0].shutdownRequest.processes, std::vector<std::string>{"Host"});

    coordinator.onShutdownForInstallationCancelled();
    coordinator.onShutdownForInstallationCancelled();
    EXPECT_EQ(updateHelper.cancelled, 1);
    EXPECT_FALSE(uiState.uiState().notificationsState.shutdownWarning);
}

// A helper that went away while its request was pending: the request goes with it, and no
// answer (done or cancelled) is given for it, since only another helper could receive it.
TEST_F(UpdateCoordinatorTest, ARequestWhoseHelperHasGoneIsForgottenAndAnsweredToNobody)
{
    connectHost("a", "Host");
    coordinator.onShutdownForInstallationRequested(request("One"));
    LogCapture log;
    coordinator.onRequesterGone();
    EXPECT_NE(log.text().find("The update helper that asked for the shutdown has gone; forgetting its request"),
              std::string::npos)
        << log.text();
    EXPECT_FALSE(coordinator.shutdownRequestPending());
    EXPECT_FALSE(uiState.uiState().notificationsState.shutdownWarning);

    disconnectHosts();
    coordinator.advance(doneNotice);
    coordinator.onShutdownForInstallationCancelled();
    EXPECT_EQ(done, 0);
    EXPECT_EQ(updateHelper.cancelled, 0);
    EXPECT_EQ(log.text().find("Shutdown request done."), std::string::npos) << log.text();

    // The next helper's request is answered for itself, once.
    coordinator.onShutdownForInstallationRequested(request("Two"));
    coordinator.onRequesterGone();
    coordinator.onShutdownForInstallationRequested(request("Three"));
    coordinator.advance(doneNotice);
    coordinator.advance(doneNotice);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(updateHelper.cancelled, 0);
}

std::string repeated(const std::string& piece, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// What the GUI is shown stays within what every message carrying the UI state can hold: the
// title and each listed name cut to whole characters, the list to its bound; the log says so
// once per request however often the list is rebuilt.
TEST_F(UpdateCoordinatorTest, TheShownRequestIsCutToWholeCharactersAndTheLogSaysSoOncePerRequest)
{
    const std::string euro = "\xe2\x82\xac";  // three bytes
    const std::string piano = "\xf0\x9f\x8e\xb9";  // four bytes
    ASSERT_EQ(kMaxShownNameBytes % euro.size(), 1u) << "the name bound must fall inside a character";
    // Two names alike in the part that is shown, then more names than the list takes.
    connectHost("a1", repeated(euro, kMaxShownNameBytes) + "x");
    connectHost("a2", repeated(euro, kMaxShownNameBytes) + "y");
    for (size_t i = 0; i < kMaxShownNames + 5; ++i) {
        char senderID[8];
        std::snprintf(senderID, sizeof senderID, "b%03zu", i);
        connectHost(senderID, "Host " + std::to_string(i));
    }
    const std::string keptOfTitle(kMaxShownTitleBytes - 2, 't');  // the bound falls inside the first emoji
    LogCapture log;
    coordinator.onShutdownForInstallationRequested(request(keptOfTitle + repeated(piano, 1000)));
    coordinator.onClientsChanged();
    coordinator.onGuiConnected();

    ASSERT_FALSE(presenter.shown.empty());
    for (const NotificationsState& shown : {presenter.shown.front(), uiState.uiState().notificationsState}) {
        const ShutdownRequest& r = shown.shutdownRequest;
        EXPECT_EQ(r.title, keptOfTitle);
        ASSERT_EQ(r.processes.size(), kMaxShownNames);
        EXPECT_EQ(r.processes[0], repeated(euro, kMaxShownNameBytes / euro.size()));
        EXPECT_EQ(r.processes[1], "Host 0");
        EXPECT_EQ(r.processes.back(), "Host " + std::to_string(kMaxShownNames - 2));
    }
    const std::string line = "Shortened the shutdown request for the GUI: its title to at most ";
    EXPECT_EQ(occurrences(log.text(), line), 1) << log.text();

    // A request that fits is shown whole and logs nothing; the next one that does not, once.
    disconnectHosts();
    connectHost("c", "Host");
    coordinator.onShutdownForInstallationRequested(request("Update " + piano));
    EXPECT_EQ(presenter.shown.back().shutdownRequest.title, "Update " + piano);
    EXPECT_EQ(occurrences(log.text(), line), 1) << log.text();
    coordinator.onShutdownForInstallationRequested(request(std::string(kMaxShownTitleBytes + 1, 'u')));
    coordinator.onClientsChanged();
    EXPECT_EQ(presenter.shown.back().shutdownRequest.title, std::string(kMaxShownTitleBytes, 'u'));
    EXPECT_EQ(occurrences(log.text(), line), 2) << log.text();
}

}  // namespace

#include "engine/EngineState.h"
#include "engine/NotificationPresenter.h"
#include "engine/ServiceListeners.h"
#include "engine/UIStateAccessor.h"
#include "engine/UpdateCoordinator.h"

#include "test-support/LogCapture.h"

#include <gtest/gtest.h>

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

}  // namespace

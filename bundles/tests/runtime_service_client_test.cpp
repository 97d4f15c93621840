// The runtime bundle's request client over a connection double: request ids, promises and
// their answers, failed sends, an engine that went away and the session notice.

#include "RuntimeServiceClient.h"
#include "test-support/LogCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

// Records every request; sends fail while `failing` is set.
class ConnectionDouble : public IRuntimeConnection {
public:
    ErrorCode connect(const ClientRecord& client) override
    {
        connected = client;
        return {};
    }
    void disconnect(const std::string&) override { ++disconnects; }
    int32_t environmentType() const override { return 1; }
    // Maps the variant index to a short kind name, which relies on RuntimeRequest's alternatives
    // following the order of these seven names; every alternative has requestID and senderID.
    ErrorCode send(const RuntimeRequest& request) override
    {
        static const char* const kinds[] = {"hub", "midi", "version", "ticket", "profile", "signin", "link"};
        return std::visit([&](const auto& m) { return sent(kinds[request.index()], m.requestID, m.senderID); },
                          request);
    }
    ErrorCode pollClientChannel() override { return {}; }
    int wakeupFd() override { return -1; }
    bool engineStillRunning() override { return true; }

    struct Sent {
        std::string kind;
        int32_t requestID;
        std::string senderID;
    };
    std::mutex mutex;
    std::vector<Sent> requests;
    bool failing = false;
    ClientRecord connected;
    int disconnects = 0;

private:
    // Locked because one test sends from four threads at once; while failing is set, the double
    // returns IpcFailure and records nothing.
    ErrorCode sent(const std::string& kind, int32_t requestID, const std::string& senderID)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (failing)
            return makeZelkError(ZelkErrorCode::IpcFailure, kind, "the double refuses");
        requests.push_back({kind, requestID, senderID});
        return {};
    }
};

class RuntimeServiceClientTest : public ::testing::Test {
protected:
    // Each test starts connected through a fresh double; the connection's id numbering is checked
    // from here on.
    void SetUp() override
    {
        connection = std::make_shared<ConnectionDouble>();
        ASSERT_TRUE(client.connect(connection, identity, &keys).ok());
    }

    // A zero wait checks readiness without blocking.
    static bool ready(std::future<RuntimeResponse>& future) { return future.wait_for(0s) == std::future_status::ready; }

    // "Host" and "1.2" become the client app id "Host1.2", as the first test checks.
    BundleClientIdentity identity{"Host", "1.2", false, "rt",
                                  [](const std::string& text) { return "ipc:///tmp/" + text; }};
    TicketKeyConfiguration keys;
    std::shared_ptr<ConnectionDouble> connection;
    RuntimeServiceClient client;
};

TEST_F(RuntimeServiceClientTest, ConnectsWithTheIdentityAndNumbersRequestsOneByOneWithTheSenderId)
{
    EXPECT_EQ(connection->connected.clientAppID, "Host1.2");
    EXPECT_EQ(connection->connected.senderID, identity.senderID);
    auto first = client.send(DownloadMidiRemoteScriptsMessage{});
    auto second = client.send(GetUserProfileInfoMessage{});
    auto third = client.send(TriggerSignInMessage{});
    // Ids are consecutive in send order: first, first + 1, first + 2.
    EXPECT_EQ(second.requestID, first.requestID + 1);
    EXPECT_EQ(third.requestID, first.requestID + 2);
    ASSERT_EQ(connection->requests.size(), 3u);
    EXPECT_EQ(connection->requests[1].kind, "profile");
    EXPECT_EQ(connection->requests[1].requestID, second.requestID);
    EXPECT_EQ(connection->requests[1].senderID, identity.senderID);
    // pendingCount is 3 because no answer has arrived, so every promise is still waiting.
    EXPECT_FALSE(ready(first.future));
    EXPECT_EQ(client.pendingCount(), 3u);
}

TEST_F(RuntimeServiceClientTest, RequestIdsFromManyThreadsNeverRepeat)
{
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::set<int32_t> ids;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                int32_t id = client.send(TriggerSignInMessage{}).requestID;
                std::lock_guard<std::mutex> lock(mutex);
                ids.insert(id);
            }
        });
    for (auto& thread : threads)
        thread.join();
    // 4 threads × 50 sends = 200 distinct ids, and a span of 199 means they form one run with no
    // gaps.
    EXPECT_EQ(ids.size(), 200u);
    EXPECT_EQ(*ids.rbegin() - *ids.begin(), 199);
}

TEST_F(RuntimeServiceClientTest, AnAnswerFulfilsItsRequestsPromiseAndStaysUntilRemoved)
{
    auto started = client.send(DownloadHubContentMessage{});
    client.onAnswer(DownloadHubContentResponseMessage{started.requestID, true, "/doc.json"});
    ASSERT_TRUE(ready(started.future));
    const auto answer = std::get<DownloadHubContentResponseMessage>(started.future.get());
    EXPECT_EQ(answer.value, "/doc.json");
    // A fulfilled entry still counts as pending until removePendingResult takes it out.
    EXPECT_EQ(client.pendingCount(), 1u);
    client.removePendingResult(started.requestID);
    EXPECT_EQ(client.pendingCount(), 0u);
}

TEST_F(RuntimeServiceClientTest, StrayAnswersAreLoggedAndDropped)
{
    LogCapture log;
    auto started = client.send(TriggerSignInMessage{});
    struct Case {
        const char* name;
        std::function<void()> deliver;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"unknown id",
         [&] {
             // An id 1000 past the request's id matches no entry.
             client.onAnswer(TriggerSignInResponseMessage{started.requestID + 1000, true, false});
         },
         "No promise found for trigger sign in request "},
        {"another kind under the id",
         [&] {
             // The right id with the wrong kind finds the entry but fails to set its promise, so
             // it logs the "Error setting" line instead.
             client.onAnswer(TriggerLinkWithThirdPartyResponseMessage{started.requestID, true});
         },
         "Error setting trigger link with third party result promise: "},
        {"consent answer",
         [&] {
             // Consent answers are looked up separately and find no promise under a request id.
             client.onGetUsageLoggingConsentResponse({started.requestID, false});
         },
         "No promise found for get usage logging consent request "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = log.count(c.line);
        c.deliver();
        EXPECT_EQ(log.count(c.line), before + 1) << log.text();
        // No stray answer may make the request's future ready.
        EXPECT_FALSE(ready(started.future));
    }
    client.onAnswer(TriggerSignInResponseMessage{started.requestID, true, true});
    // The second answer for the same id fails to set the already-set promise and is logged once;
    // the first answer (alreadyLoggedIn true) stands.
    client.onAnswer(TriggerSignInResponseMessage{started.requestID, false, false});
    EXPECT_EQ(log.count("Error setting trigger sign in result promise: "), 1) << log.text();
    // The first answer stands.
    EXPECT_TRUE(std::get<TriggerSignInResponseMessage>(started.future.get()).alreadyLoggedIn);
    client.removePendingResult(started.requestID);
    // Once the entry is removed, the same answer counts as one with no promise.
    client.onAnswer(TriggerSignInResponseMessage{started.requestID, true, true});
    EXPECT_EQ(log.count("No promise found for trigger sign in request " + std::to_string(started.requestID)), 1);
}

TEST_F(RuntimeServiceClientTest, AFailedSendGivesTheKindsFailedAnswerAtOnce)
{
    LogCapture log;
    connection->failing = true;
    // With the double failing, each future is ready at once, holding its kind's failed answer.
    auto version = client.send(CheckUpdateAvailableMessage{"LINUX", "1.0.0", "g", -1, ""});
    auto hub = client.send(DownloadHubContentMessage{});
    ASSERT_TRUE(ready(version.future));
    ASSERT_TRUE(ready(hub.future));
    const auto versionAnswer = std::get<CheckUpdateAvailableResponseMessage>(version.future.get());
    // Joining the three strings checks that all of them are empty at once.
    EXPECT_EQ(versionAnswer.maintenanceVersion + versionAnswer.majorVersion + versionAnswer.majorVersionData, "");
    EXPECT_FALSE(std::get<DownloadHubContentResponseMessage>(hub.future.get()).success);
    EXPECT_EQ(log.count("Failed to submit version check request for requestID " + std::to_string(version.requestID)), 1)
        << log.text();
}

TEST_F(RuntimeServiceClientTest, AnEngineThatWentAwayFailsEveryRequestStillWaitingOnce)
{
    auto answered = client.send(TriggerLinkWithThirdPartyMessage{});
    auto waiting = client.send(GetUserProfileInfoMessage{});
    client.onAnswer(TriggerLinkWithThirdPartyResponseMessage{answered.requestID, true});
    // Called twice: the waiting request gets one failure, and the already-answered request keeps
    // its success.
    client.failPendingRequests();
    client.failPendingRequests();
    ASSERT_TRUE(ready(waiting.future));
    EXPECT_FALSE(std::get<GetUserProfileInfoResponseMessage>(waiting.future.get()).success);
    EXPECT_TRUE(std::get<TriggerLinkWithThirdPartyResponseMessage>(answered.future.get()).success);
}

TEST_F(RuntimeServiceClientTest, SessionNoticesReachTheHandlerOnceItIsSet)
{
    std::vector<bool> seen;
    // This notice arrives before any handler is set and is dropped, so seen holds only the two
    // later values.
    client.onSessionChanged({true});
    client.setSessionChangedHandler([&](bool loggedIn) { seen.push_back(loggedIn); });
    client.onSessionChanged({false});
    client.onSessionChanged({true});
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    // disconnect reaches the connection exactly once.
    client.disconnect();
    EXPECT_EQ(connection->disconnects, 1);
}

}  // namespace

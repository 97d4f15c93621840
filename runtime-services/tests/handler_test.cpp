/*
 * Unit tests, run inside one process against fakes, for the runtime-service handler and the pieces
 * it builds on. The DeferredTaskQueue cases check three things: runReady runs only the tasks whose
 * predicate holds, in posting order; it keeps the rest for a later pass; and it leaves tasks
 * posted during a pass for the next one. The Signal cases fix connection ids, disconnection during
 * an emission, and connections that outlive their signal. The handler fixture builds a fake engine
 * context and registers clients whose recording connections append "sender: kind" lines to one
 * shared journal. The last suite pushes oversized answers through a size-bounded channel.
 */
#include "runtime-services/RuntimeServiceHandler.h"
#include "runtime-services/Signal.h"

#include "EngineFakes.h"
#include "engine/ClientConnections.h"
#include "foundation/DeferredTaskQueue.h"
#include "test-support/LogCapture.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {
namespace {

using TestSupport::LogCapture;

// --- DeferredTaskQueue::runReady --------------------------------------------------------

struct RunReadyCase {
    const char* name;
    // Each entry becomes one queued task whose predicate reads this flag by its index, so the
    // expectations below are indexes into this vector.
    std::vector<bool> ready;  // readiness of the queued tasks, in posting order
    std::vector<int> expectedRun;  // indexes run by one pass, in order
    std::vector<int> expectedWaiting;  // indexes still queued, in order
};

// gtest prints a parameter through PrintTo. Printing only the name keeps failure messages to the
// case name instead of dumping three vectors.
void PrintTo(const RunReadyCase& c, std::ostream* os) { *os << c.name; }

class RunReadyTable : public ::testing::TestWithParam<RunReadyCase> { };

TEST_P(RunReadyTable, RunsOnlyReadyTasksInQueueOrderAndKeepsTheOthers)
{
    const RunReadyCase& c = GetParam();
    DeferredTaskQueue queue;
    // A mutable copy is needed because the predicates capture it by reference and the second pass
    // flips every entry, while GetParam returns a const case.
    std::vector<bool> ready = c.ready;
    std::vector<int> ran;
    // Each task captures its own index by value and the shared vectors by reference, so ran
    // records the execution order as indexes.
    for (int i = 0; i < static_cast<int>(ready.size()); ++i)
        queue.post([&ready, i] { return static_cast<bool>(ready[i]); }, [&ran, i] { ran.push_back(i); });
    // For "OnlyTheMiddleReady" ({false, true, false}) only task 1 runs: ran becomes {1}, and two
    // tasks stay queued.
    queue.runReady();
    EXPECT_EQ(ran, c.expectedRun);
    EXPECT_EQ(queue.size(), c.expectedWaiting.size());

    // What waited runs on a later pass, in its old order, once it is ready.
    ran.clear();
    // With every task now ready, the second pass must run exactly the waiting indexes in their
    // posting order, for example {0, 2} in the middle case.
    ready.assign(ready.size(), true);
    queue.runReady();
    EXPECT_EQ(ran, c.expectedWaiting);
    EXPECT_TRUE(queue.empty());
}

// The last argument turns each case's name into the instance suffix, so a failure reads as
// …/AllReady or …/Alternating.
INSTANTIATE_TEST_SUITE_P(Cases, RunReadyTable,
                         ::testing::Values(RunReadyCase{"Empty", {}, {}, {}},
                                           RunReadyCase{"AllReady", {true, true, true}, {0, 1, 2}, {}},
                                           RunReadyCase{"NoneReady", {false, false}, {}, {0, 1}},
                                           RunReadyCase{"OnlyTheMiddleReady", {false, true, false}, {1}, {0, 2}},
                                           RunReadyCase{"Alternating", {true, false, true, false}, {0, 2}, {1, 3}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunReady, WaitingTasksKeepTheirOrderBeforeNewOnes)
{
    DeferredTaskQueue queue;
    std::vector<std::string> ran;
    // The first and third tasks share this flag, so both stay queued on the first pass while the
    // second runs.
    bool firstReady = false;
    queue.post([&] { return firstReady; }, [&] { ran.push_back("first"); });
    queue.post([] { return true; }, [&] { ran.push_back("second"); });
    queue.post([&] { return firstReady; }, [&] { ran.push_back("third"); });
    // After this pass ran is {"second"}, and first and third wait in that order.
    queue.runReady();
    // This task is posted after the waiting ones, so on the next pass it runs after them even
    // though it is ready from the start.
    queue.post([] { return true; }, [&] { ran.push_back("fourth"); });
    firstReady = true;
    queue.runReady();
    // "second" comes from pass one. Pass two keeps queue order: first, third, then the newer
    // fourth.
    EXPECT_EQ(ran, (std::vector<std::string>{"second", "first", "third", "fourth"}));
    EXPECT_TRUE(queue.empty());
}

TEST(RunReady, ATaskPostedByARunWaitsForTheNextPassEvenWhenReady)
{
    DeferredTaskQueue queue;
    std::vector<std::string> ran;
    // The outer task posts inner while runReady is iterating. The expectations show that a pass
    // does not pick up tasks posted during it.
    queue.post([] { return true; },
               [&] {
                   ran.push_back("outer");
                   queue.post([] { return true; }, [&] { ran.push_back("inner"); });
               });
    queue.post([] { return true; }, [&] { ran.push_back("sibling"); });
    queue.runReady();
    // inner is ready from the start but did not run in this pass, while sibling, posted before the
    // pass, did.
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "sibling"}));
    // The one task left is inner, and it runs on the next pass.
    EXPECT_EQ(queue.size(), 1u);
    queue.runReady();
    EXPECT_EQ(ran.back(), "inner");
    EXPECT_TRUE(queue.empty());
}

// --- Signal --------------------------------------------------------------------------------

TEST(SignalTest, FirstConnectionGetsIdOneAndIdsCountUp)
{
    Signal signal;
    SignalConnection a = signal.connect([](bool) {});
    SignalConnection b = signal.connect([](bool) {});
    // Ids start at 1. The tests below use 0 as the id of a connection that is not, or no longer,
    // connected.
    EXPECT_EQ(a.id(), 1u);
    EXPECT_EQ(b.id(), 2u);
}

TEST(SignalTest, SlotDisconnectedDuringAnEmissionIsSkipped)
{
    Signal signal;
    std::vector<std::string> calls;
    // Declared before first so that first's slot can capture it by reference and disconnect it in
    // the middle of the emission.
    SignalConnection second;
    SignalConnection first = signal.connect([&](bool value) {
        calls.push_back(std::string("first ") + (value ? "true" : "false"));
        // This runs while emit is iterating. second was connected after first, so this checks that
        // a slot disconnected mid-emission is not called later in the same emission.
        second.disconnect();
    });
    second = signal.connect([&](bool) { calls.push_back("second"); });
    SignalConnection third = signal.connect([&](bool) { calls.push_back("third"); });
    signal.emit(true);
    // third is still called: removing one slot during emission does not cut off the slots after
    // it.
    EXPECT_EQ(calls, (std::vector<std::string>{"first true", "third"}));
    // A disconnected connection reports id 0.
    EXPECT_EQ(second.id(), 0u);
}

TEST(SignalTest, SlotConnectedDuringAnEmissionWaitsForTheNext)
{
    Signal signal;
    int late = 0;
    SignalConnection lateConnection;
    SignalConnection first = signal.connect([&](bool) {
        // The id check makes the slot connect only once. Without it, every emission would add one
        // more counting slot.
        if (lateConnection.id() == 0)
            lateConnection = signal.connect([&](bool) { ++late; });
    });
    // The slot connected during this emission is not called by it, so late stays 0.
    signal.emit(false);
    EXPECT_EQ(late, 0);
    // The second emission reaches the late slot exactly once.
    signal.emit(false);
    EXPECT_EQ(late, 1);
}

TEST(SignalTest, DestroyingAConnectionDisconnectsAndOutlivingTheSignalIsHarmless)
{
    auto signal = std::make_unique<Signal>();
    int calls = 0;
    {
        // The connection is destroyed at the end of this scope, and its destructor disconnects it,
        // as the zero calls and zero slotCount below show.
        SignalConnection scoped = signal->connect([&](bool) { ++calls; });
    }
    signal->emit(true);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(signal->slotCount(), 0u);

    SignalConnection survivor = signal->connect([&](bool) { ++calls; });
    // The signal is destroyed while survivor still exists. Disconnecting afterwards, even twice,
    // must be harmless and leave id 0.
    signal.reset();
    survivor.disconnect();
    survivor.disconnect();
    EXPECT_EQ(survivor.id(), 0u);
}

// --- Handler -------------------------------------------------------------------------------

// A runtime client's channel that records what the handler sends; a send may be set to fail.
class RecordingRuntimeConnection : public IRuntimeClientConnection {
public:
    // The journal is held by reference, so it must outlive the connection; in the fixture it is a
    // member. Every journal line is prefixed with name.
    RecordingRuntimeConnection(std::string name, std::vector<std::string>& journal, bool failSends = false)
        : name_(std::move(name)), journal_(journal), failSends_(failSends)
    {
    }
    // Answers of these two kinds are decoded and kept so tests can check fields such as requestID.
    // They still fall through to the name table for their journal line.
    std::vector<GetUsageLoggingConsentResponseMessage> consentAnswers;
    std::vector<CheckUpdateAvailableResponseMessage> versionAnswers;

    // Each send becomes one journal line "name: kind". Session-changed notices carry their flag,
    // for example "a: sessionChanged true".
    ErrorCode sendPayload(const char* messageType, const nlohmann::json& payload) override
    {
        const std::string type = messageType;
        if (type == kMsgCheckUpdateAvailableResponse)
            versionAnswers.push_back(*CheckUpdateAvailableResponseMessage::fromJson(payload));
        if (type == kMsgGetUsageLoggingConsentResponse)
            consentAnswers.push_back(*GetUsageLoggingConsentResponseMessage::fromJson(payload));
        // Returns early, so session-changed notices never reach the name table below.
        if (type == kMsgSessionChanged)
            return record(std::string("sessionChanged ") +
                          (SessionChangedMessage::fromJson(payload)->isLoggedIn ? "true" : "false"));
        // The map is built once for all instances. names.at throws std::out_of_range for an
        // unlisted kind, which fails the test rather than going unrecorded.
        static const std::map<std::string, std::string> names = {
            {kMsgDownloadHubContentResponse, "hub"},
            {kMsgDownloadMidiRemoteScriptsResponse, "midi"},
            {kMsgCheckUpdateAvailableResponse, "version"},
            {kMsgRequestAuthorizationTicketResponse, "ticket"},
            {kMsgGetUserProfileInfoResponse, "profile"},
            {kMsgTriggerSignInResponse, "signin"},
            {kMsgTriggerLinkWithThirdPartyResponse, "link"},
            {kMsgGetUsageLoggingConsentResponse, "consent"},
            {kMsgUsageLoggingConsentChanged, "consentChanged"},
        };
        return record(names.at(type));
    }

private:
    // The line is recorded before the failure is returned, so a failing send still appears in the
    // journal and the journal keeps the order of every attempt.
    ErrorCode record(const std::string& what)
    {
        journal_.push_back(name_ + ": " + what);
        return failSends_ ? makeZelkError(ZelkErrorCode::IpcFailure) : ErrorCode{};
    }
    std::string name_;
    std::vector<std::string>& journal_;
    bool failSends_;
};

// Keeps the session-changed listener it is given, as the engine core does.
class ListenerKeepingSessionControl : public ISessionControl {
public:
    // Public so that tests can call it as the engine core would, even after the handler is gone.
    std::function<void(bool)> listener;
    void onOAuthScopeChanged() override { }
    void setSessionChangedListener(std::function<void(bool)> l) override { listener = std::move(l); }
    // Completes synchronously, reporting success with an empty ErrorCode.
    void startSignIn(std::function<void(const ErrorCode&)> done) override { done(ErrorCode()); }
};

class HandlerTest : public ::testing::Test {
protected:
    // The session control is attached before the handler is created. The listener test expects the
    // handler to have given it a listener by the time clients are added.
    HandlerTest()
    {
        // oauth starts as null, and tests dereference it after this call, so the factory is
        // expected to set it.
        context = TestSupport::makeFakeEngineContext(clock, crypto, oauth);
        context->setSessionControl(&sessionControl);
        handler = std::make_unique<RuntimeServiceHandler>(*context);
    }

    // Each call makes a fresh recording connection that shares the fixture's journal. The returned
    // pointer lets a test read that connection's decoded answers.
    std::shared_ptr<RecordingRuntimeConnection> addSession(const std::string& senderID, bool failSends = false)
    {
        auto connection = std::make_shared<RecordingRuntimeConnection>(senderID, journal, failSends);
        ClientEntry entry;
        entry.connection = connection;
        entry.senderID = senderID;
        entry.clientAppID = "com.example.host";
        handler->addClient(entry);
        return connection;
    }

    // Members are destroyed in reverse order, so handler and context go before the clock, crypto
    // provider and session control they were built from.
    TestSupport::TestEnvironment env;
    TestSupport::ManualClock clock;
    TestSupport::CountingCryptoProvider crypto;
    TestSupport::ScriptedOAuthService* oauth = nullptr;
    ListenerKeepingSessionControl sessionControl;
    std::unique_ptr<EngineContext> context;
    std::unique_ptr<RuntimeServiceHandler> handler;
    std::vector<std::string> journal;
};

TEST_F(HandlerTest, BroadcastReachesEverySessionInAscendingSenderIdOrderDespiteAFailingFirstSend)
{
    // Sessions are added in the order c, a, b, and only "a" fails its sends. The journal must
    // still read a, b, c: delivery is sorted by sender id, and one failed send does not stop the
    // broadcast.
    addSession("c");
    addSession("a", /*failSends=*/true);
    addSession("b");
    LogCapture log;
    handler->broadcastSessionChanged(true);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"a: sessionChanged true", "b: sessionChanged true", "c: sessionChanged true"}));
    EXPECT_EQ(log.count("Notifying all clients of session change | isLoggedIn: true"), 1);
}

TEST_F(HandlerTest, ConsentIsAnsweredFalseWithinTheCall)
{
    auto a = addSession("a");
    GetUsageLoggingConsentMessage request;
    request.requestID = 7;
    request.senderID = "a";
    // Even with a signed-in user, the answer must be false.
    oauth->signInWith("token");
    handler->getUsageLoggingConsent(request);
    ASSERT_EQ(a->consentAnswers.size(), 1u);
    EXPECT_EQ(a->consentAnswers[0].requestID, 7);
    EXPECT_FALSE(a->consentAnswers[0].consentGiven);
    // The answer goes out inside getUsageLoggingConsent, so nothing is left queued.
    EXPECT_TRUE(handler->hasNoPendingRequests());
}

TEST_F(HandlerTest, ResultOfAnUnknownClientIsDroppedWithTwoLines)
{
    auto a = addSession("a");
    LogCapture log;
    GetUsageLoggingConsentMessage request;
    request.requestID = 3;
    // No session has this sender id. Two log lines are expected, and nothing reaches client "a".
    request.senderID = "ghost";
    handler->getUsageLoggingConsent(request);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(log.count("Notifying client with senderID ghost of usage logging consent result"), 1);
    EXPECT_EQ(log.count("Client ghost disconnected, dropping usage logging consent result"), 1);
}

TEST_F(HandlerTest, SecondAddClientReplacesTheConnectionAndRemoveUnknownOnlyWarns)
{
    auto first = addSession("a");
    // The same senderID replaces the first entry, so the count stays 1 and answers go to the
    // second connection only.
    auto second = addSession("a");
    EXPECT_EQ(handler->sessionCount(), 1u);
    GetUsageLoggingConsentMessage request;
    // requestID keeps its default here, because only which connection receives the answer is
    // checked.
    request.senderID = "a";
    handler->getUsageLoggingConsent(request);
    EXPECT_TRUE(first->consentAnswers.empty());
    EXPECT_EQ(second->consentAnswers.size(), 1u);

    LogCapture log;
    // Removing an unknown id only logs. The later count of 0 shows it removed nothing else.
    handler->removeClient("nobody");
    EXPECT_EQ(log.count("Can't find session for client nobody"), 1);
    handler->removeClient("a");
    EXPECT_EQ(log.count("Client successfully removed"), 1);
    EXPECT_EQ(handler->sessionCount(), 0u);
}

TEST_F(HandlerTest, PendingRequestsFollowTheQueueAndQueuedTasksDieUnrunWithTheHandler)
{
    EXPECT_TRUE(handler->hasNoPendingRequests());
    // token counts owners: the queued task's captured copy raises use_count to 2 while the task
    // exists.
    auto ran = std::make_shared<int>(0);
    auto token = std::make_shared<int>(0);
    // This predicate never becomes true, so the task can leave the queue only by being destroyed.
    handler->taskQueue().post([] { return false; }, [ran, token] { ++*ran; });
    EXPECT_FALSE(handler->hasNoPendingRequests());
    // A processing pass leaves the unready task queued, so requests are still pending.
    handler->processCompletedRequests();
    EXPECT_FALSE(handler->hasNoPendingRequests());
    EXPECT_EQ(token.use_count(), 2);
    // Destroying the handler destroys its queued task without running it. That drops the captured
    // token (use_count back to 1) and leaves ran at 0.
    handler.reset();
    EXPECT_EQ(*ran, 0);
    EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace Tarvoline::Zelk

namespace Tarvoline::Zelk {
namespace {

TEST_F(HandlerTest, SessionChangesFromTheEngineCoreReachEveryClientUntilTheHandlerGoes)
{
    // Added b then a. The journal expects each notice in ascending id order, every notice reaching
    // both clients.
    addSession("b");
    addSession("a");
    ASSERT_TRUE(sessionControl.listener);
    // Calls the listener the handler gave the session control, just as the engine core would.
    sessionControl.listener(true);
    sessionControl.listener(false);
    EXPECT_EQ(journal, (std::vector<std::string>{"a: sessionChanged true", "b: sessionChanged true",
                                                 "a: sessionChanged false", "b: sessionChanged false"}));
    handler.reset();
    // The engine core keeps the listener; once the handler is gone it does nothing.
    sessionControl.listener(true);
    // Still four entries: the call made after the reset reached no client.
    EXPECT_EQ(journal.size(), 4u);
}

}  // namespace
}  // namespace Tarvoline::Zelk

namespace Tarvoline::Zelk {
namespace {

// A channel that takes payloads up to a size, as nng takes texts up to its bound, and keeps
// what it took.
class BoundedRuntimeConnection : public IRuntimeClientConnection {
public:
    // The bound applies to the compact serialized JSON. Any payload whose text exceeds 200
    // characters is refused.
    static constexpr size_t kLongest = 200;
    std::vector<std::pair<std::string, nlohmann::json>> sent;

    // A refused payload is not stored, so sent holds only what fit, and its size shows how many
    // attempts got through.
    ErrorCode sendPayload(const char* messageType, const nlohmann::json& payload) override
    {
        // A payload that holds a 200-character field always exceeds this once its key, quotes and
        // braces are added.
        if (payload.dump().size() > kLongest)
            return makeNngError(NngResult::MessageTooLarge);
        sent.emplace_back(messageType, payload);
        return {};
    }
};

// Every kind's answer longer than the channel takes goes out once, as that kind's failed answer
// for the same request: none of the long texts, and the session's state as it was.
TEST(RuntimeAnswerTooLong, GoesOutOnceAsTheKindsFailedAnswer)
{
    LogCapture log;
    // Exactly kLongest characters, so every answer carrying it is refused on its first attempt.
    const std::string longText(BoundedRuntimeConnection::kLongest, 'x');
    // An answer of the kind for request 7 with the long text in one of its fields.
    const auto longAnswer = [&](auto answer, auto field) {
        answer.requestID = 7;
        answer.*field = longText;
        return answer;
    };
    using Hub = DownloadHubContentResponseMessage;
    using Scripts = DownloadMidiRemoteScriptsResponseMessage;
    using Version = CheckUpdateAvailableResponseMessage;
    using Ticket = RequestAuthorizationTicketResponseMessage;
    using Profile = GetUserProfileInfoResponseMessage;
    using SignIn = TriggerSignInResponseMessage;
    using Link = TriggerLinkWithThirdPartyResponseMessage;
    Ticket ticket = longAnswer(Ticket(), &Ticket::jwt);
    // success is set true so that each expected row can show the fallback turning it into false.
    ticket.success = true;
    Profile profile;
    profile.requestID = 7;
    profile.success = true;
    // isLoggedIn stays true in the expected failed answer, while every profile field is emptied.
    profile.isLoggedIn = true;
    profile.profile.email = longText;
    SignIn signIn = longAnswer(SignIn(), &SignIn::error);
    signIn.success = true;
    // alreadyLoggedIn survives into the failed answer, as the sign-in row expects.
    signIn.alreadyLoggedIn = true;
    // These are the fields every failed answer carries. with() merges them over the kind's other
    // fields, and update overwrites keys already present.
    const nlohmann::json failed = {{"requestID", 7}, {"success", false}, {"error", "too large"}};
    const auto with = [&](nlohmann::json more) {
        more.update(failed);
        return more;
    };
    // Each row sends through the typed send of one answer kind, not through sendPayload itself.
    // expected is the one payload that got through. The version-check row expects no success or
    // error field, only its four strings emptied.
    const struct {
        const char* name;
        std::function<ErrorCode(IRuntimeClientConnection&)> send;
        nlohmann::json expected;
    } rows[] = {
        {"hub content", [&](auto& c) { return c.send(longAnswer(Hub(), &Hub::value)); }, with({{"value", ""}})},
        {"MIDI remote scripts", [&](auto& c) { return c.send(longAnswer(Scripts(), &Scripts::value)); },
         with({{"value", ""}})},
        {"version check",
         [&](auto& c) { return c.send(longAnswer(Version(), &Version::maintenanceVersion)); },
         {{"requestID", 7},
          {"maintenanceVersion", ""},
          {"maintenanceVersionData", ""},
          {"majorVersion", ""},
          {"majorVersionData", ""}}},
        {"authorization ticket", [&](auto& c) { return c.send(ticket); },
         with({{"value", ""}, {"url", ""}, {"jwt", ""}})},
        {"user profile", [&](auto& c) { return c.send(profile); },
         with({{"isLoggedIn", true},
               {"value",
                {{"userId", ""},
                 {"email", ""},
                 {"givenName", ""},
                 {"surname", ""},
                 {"linkedAccounts", nlohmann::json::array()}}}})},
        {"sign-in", [&](auto& c) { return c.send(signIn); }, with({{"alreadyLoggedIn", true}})},
        {"link with third party", [&](auto& c) { return c.send(longAnswer(Link(), &Link::error)); }, failed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BoundedRuntimeConnection connection;
        // The caller still receives the too-large error, even though the failed answer was
        // delivered.
        EXPECT_TRUE(isMessageTooLarge(row.send(connection)));
        // Exactly one payload got through: the long answer was refused, and its failed form fit.
        ASSERT_EQ(connection.sent.size(), 1u);
        EXPECT_EQ(connection.sent[0].second, row.expected);
    }
    // One log line per row, seven in all.
    EXPECT_EQ(log.count("answer is longer than the channel takes; answering the request as failed (too large)"),
              std::size(rows));
}

TEST(RuntimeAnswerTooLong, ANoticeThatFitsGoesOutAsItIs)
{
    BoundedRuntimeConnection connection;
    SessionChangedMessage notice;
    notice.isLoggedIn = true;
    // A short notice fits under the bound and goes out once, unchanged, with an ok status.
    EXPECT_TRUE(connection.send(notice).ok());
    ASSERT_EQ(connection.sent.size(), 1u);
    EXPECT_EQ(connection.sent[0].first, kMsgSessionChanged);
}

}  // namespace
}  // namespace Tarvoline::Zelk

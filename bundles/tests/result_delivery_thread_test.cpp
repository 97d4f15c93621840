// The runtime bundle's delivery thread with futures the test fulfils, and a C++ host.

#include "ResultDeliveryThread.h"
#include "RuntimeTestHost.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::BundleTests;
using namespace std::chrono_literals;

namespace {

// Pairs a promise with the pending entry that carries its future, so the test decides when each
// result becomes ready; std::promise hands out its future only once, so entry is called once per
// Promised.
struct Promised {
    std::promise<RuntimeResponse> promise;
    PendingResult entry(int32_t id, RuntimeRequestKind kind) { return {id, kind, promise.get_future()}; }
};

class ResultDeliveryThreadTest : public ::testing::Test {
protected:
    // The hooks count polls and record each delivered id under the mutex, because they run on the
    // delivery thread while the test reads the list from its own thread.
    ResultDeliveryHooks hooks()
    {
        ResultDeliveryHooks h;
        h.pollConnection = [this] { ++polls; };
        h.onResultDelivered = [this](int32_t id) {
            std::lock_guard<std::mutex> lock(mutex);
            delivered.push_back(id);
        };
        return h;
    }
    // Returns a copy taken under the lock, so the test reads a list the delivery thread is not
    // changing.
    std::vector<int32_t> deliveredIds()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered;
    }

    // The host behind every test's context, apart from the tests that build their own host.
    RuntimeHost host;
    std::atomic<int> polls{0};
    std::mutex mutex;
    std::vector<int32_t> delivered;
};

// Entry 1 is added first but entry 2's promise is set first, so the host sees the midi answer
// before the hub answer and onResultDelivered reports ids {2, 1}.
TEST_F(ResultDeliveryThreadTest, TheLaterRequestsAnswerComesFirstWhenItIsReadyFirst)
{
    ResultDeliveryThread thread(host.context(), hooks());
    Promised a, b;
    thread.addPendingResult(a.entry(1, RuntimeRequestKind::HubContent));
    thread.addPendingResult(b.entry(2, RuntimeRequestKind::MidiRemoteScripts));
    b.promise.set_value(DownloadMidiRemoteScriptsResponseMessage{2, true, "/scripts"});
    // Each wake follows a set_value, so the thread looks at the entries again once a result is
    // ready.
    thread.wake();
    ASSERT_TRUE(host.waitForDeliveries(1));
    a.promise.set_value(DownloadHubContentResponseMessage{1, true, "/hub.json"});
    thread.wake();
    ASSERT_TRUE(host.waitForDeliveries(2));
    const auto seen = host.deliveries();
    EXPECT_EQ(seen[0].kind, "midi");
    EXPECT_EQ(seen[0].value, "/scripts");
    EXPECT_EQ(seen[1].kind, "hub");
    // Both deliveries come from one thread, and it is not the test's thread.
    EXPECT_EQ(seen[0].thread, seen[1].thread);
    EXPECT_NE(seen[0].thread, std::this_thread::get_id());
    thread.stop();
    EXPECT_EQ(deliveredIds(), (std::vector<int32_t>{2, 1}));
}

TEST_F(ResultDeliveryThreadTest, EachKindReachesItsCallbackWithTheAnswersValues)
{
    ResultDeliveryThread thread(host.context(), hooks());
    GetUserProfileInfoResponseMessage profile{4, true, true, {}};
    profile.profile.userId = "u1";
    profile.profile.email = "e@x";
    profile.profile.givenName = "Ada";
    profile.profile.surname = "L";
    profile.profile.linkedAccounts = {{"a1", "acme"}};
    // Each answer is paired with the Delivery the host should record for it; the version row's
    // value is its four strings joined by '|', with the two empty ones leaving empty slots.
    const std::vector<std::pair<RuntimeResponse, Delivery>> table = {
        {CheckUpdateAvailableResponseMessage{1, "1.0.1", "{}", "", ""}, {"version", {}, true, "1.0.1|{}||"}},
        {RequestAuthorizationTicketResponseMessage{2, "t1", "https://t", "jwt", false},
         {"ticket", {}, false, "t1|https://t"}},
        {profile, {"profile", {}, true, "in|u1|e@x|Ada|L|:|acme:a1|:"}},
        {TriggerSignInResponseMessage{5, true, true}, {"signin", {}, true, "already"}},
        {TriggerLinkWithThirdPartyResponseMessage{6, true}, {"link", {}, true, ""}},
    };
    std::vector<Promised> promised(table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        // The kind is taken from the answer's variant index, so this relies on RuntimeRequestKind
        // listing kinds in the same order as RuntimeResponse's alternatives.
        thread.addPendingResult(
            promised[i].entry(static_cast<int32_t>(i), static_cast<RuntimeRequestKind>(table[i].first.index())));
        promised[i].promise.set_value(table[i].first);
    }
    // Every promise is set before this single wake, and seen[i] is then compared with table[i], so
    // deliveries are expected in the order the entries were added.
    thread.wake();
    ASSERT_TRUE(host.waitForDeliveries(table.size()));
    const auto seen = host.deliveries();
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].second.kind);
        EXPECT_EQ(seen[i].kind, table[i].second.kind);
        EXPECT_EQ(seen[i].success, table[i].second.success);
        EXPECT_EQ(seen[i].value, table[i].second.value);
    }
}

TEST_F(ResultDeliveryThreadTest, AHostThatRefusesOrAnswersNullGetsNothingAndTheEntriesStillGo)
{
    // One pass per answer mode, each with a fresh host and a cleared id list, so the second pass
    // does not see the first pass's id.
    for (RuntimeHost::Answer answer : {RuntimeHost::Answer::Refuse, RuntimeHost::Answer::ZeroWithNull}) {
        SCOPED_TRACE(static_cast<int>(answer));
        RuntimeHost refusing;
        refusing.answer = answer;
        delivered.clear();
        ResultDeliveryThread thread(refusing.context(), hooks());
        Promised p;
        thread.addPendingResult(p.entry(9, RuntimeRequestKind::SignIn));
        p.promise.set_value(TriggerSignInResponseMessage{9, true, false});
        thread.wake();
        // The refusing host records no delivery to wait on, so the test polls for the id instead,
        // for at most 2000 × 5 ms = 10 s.
        for (int i = 0; i < 2000 && deliveredIds().empty(); ++i)
            std::this_thread::sleep_for(5ms);
        thread.stop();
        // Id 9 is still reported as delivered, so the entry is consumed even though the host took
        // nothing.
        EXPECT_EQ(deliveredIds(), std::vector<int32_t>{9});
        EXPECT_TRUE(refusing.deliveries().empty());
    }
}

TEST_F(ResultDeliveryThreadTest, StopDropsWhatIsPendingAndRefusesWhatComesAfter)
{
    // Held through a unique_ptr so the test can stop it twice and then destroy it at a point it
    // chooses.
    auto thread = std::make_unique<ResultDeliveryThread>(host.context(), hooks());
    std::vector<Promised> held(3);
    for (int i = 0; i < 3; ++i)
        thread->addPendingResult(held[static_cast<size_t>(i)].entry(i, RuntimeRequestKind::LinkWithThirdParty));
    // Stopping while all three entries still wait; the promises are fulfilled only afterwards, so
    // none of them may be delivered.
    thread->stop();
    for (auto& p : held)
        p.promise.set_value(TriggerLinkWithThirdPartyResponseMessage{0, true});
    Promised late;
    // After stop, addPendingResult returns false for a new entry.
    EXPECT_FALSE(thread->addPendingResult(late.entry(7, RuntimeRequestKind::SignIn)));
    // A second stop is expected to do no harm.
    thread->stop();
    thread.reset();
    EXPECT_TRUE(host.deliveries().empty());
    EXPECT_TRUE(deliveredIds().empty());
}

TEST_F(ResultDeliveryThreadTest, StopFromInsideACallbackEndsTheThreadAfterThatCallback)
{
    auto thread = std::make_unique<ResultDeliveryThread>(host.context(), hooks());
    std::atomic<bool> stopped{false};
    // The host's callback stops the thread from inside a delivery, that is, on the delivery thread
    // itself.
    host.duringCallback = [&](const Delivery&) {
        thread->stop();
        stopped = true;
    };
    Promised first, second;
    thread->addPendingResult(first.entry(1, RuntimeRequestKind::SignIn));
    thread->addPendingResult(second.entry(2, RuntimeRequestKind::SignIn));
    first.promise.set_value(TriggerSignInResponseMessage{1, true, false});
    // Both answers are ready before the wake, yet only the first may reach the host, because the
    // stop inside its callback ends the thread.
    second.promise.set_value(TriggerSignInResponseMessage{2, true, false});
    thread->wake();
    ASSERT_TRUE(host.waitForDeliveries(1));
    // Waits up to 10 s for the callback to finish its stop before joining.
    for (int i = 0; i < 2000 && !stopped; ++i)
        std::this_thread::sleep_for(5ms);
    // The parked thread ends by itself; joining it here must not hang.
    joinParkedDeliveryThreads();
    thread.reset();
    // Exactly one delivery, although the second entry's answer was ready.
    EXPECT_EQ(host.deliveries().size(), 1u);
}

TEST_F(ResultDeliveryThreadTest, AnEngineThatIsGoneFailsTheWaitingRequests)
{
    std::atomic<int> failures{0};
    Promised waiting;
    ResultDeliveryHooks h = hooks();
    // The engine is always reported gone, so the thread calls failPendingRequests with no answer
    // from the engine.
    h.engineStillRunning = [] { return false; };
    h.failPendingRequests = [&] {
        // Only the first call sets the promise, because setting a std::promise a second time
        // throws.
        if (failures++ == 0)
            waiting.promise.set_value(GetUserProfileInfoResponseMessage{-1, false, false, {}});
    };
    // No wake follows, so the failed answer reaches the host only through the thread's own engine
    // check.
    ResultDeliveryThread thread(host.context(), std::move(h), 20ms);
    thread.addPendingResult(waiting.entry(3, RuntimeRequestKind::UserProfile));
    ASSERT_TRUE(host.waitForDeliveries(1));
    // The failure answer is delivered as a profile answer with success false.
    EXPECT_FALSE(host.deliveries()[0].success);
    EXPECT_EQ(host.deliveries()[0].kind, "profile");
}

TEST_F(ResultDeliveryThreadTest, ANullHostContextConsumesResultsWithoutACall)
{
    // With a null context no host is called, yet the result is still taken and id 5 is reported
    // through onResultDelivered.
    ResultDeliveryThread thread(nullptr, hooks());
    Promised p;
    thread.addPendingResult(p.entry(5, RuntimeRequestKind::HubContent));
    p.promise.set_value(DownloadHubContentResponseMessage{5, true, "x"});
    thread.wake();
    for (int i = 0; i < 2000 && deliveredIds().empty(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(deliveredIds(), std::vector<int32_t>{5});
}

}  // namespace

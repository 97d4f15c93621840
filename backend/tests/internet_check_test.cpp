/*
 * Tests the transport's internet check against a fake backend that serves the probe URL, with the
 * transport's steady clock read from an atomic that the fixture moves by hand. Each test calls
 * checkInternetConnection, which returns a shared future of a boolean. It then counts the GET
 * requests the fake recorded on the probe path to learn how many probes really ran. Members are
 * built in declaration order, so the clock exists before the transfer's clock lambda can read it.
 * SetUp points the probe at the fake only after init.
 */
#include "BackendTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::BackendTest;

namespace {

// A transport whose steady clock the test moves. Its probe's bound (seconds) is one that no load
// of the machine reaches, but where the bound itself is tested.
class InternetCheck : public ::testing::Test {
protected:
    // The bound in seconds goes to init in SetUp; 120 serves tests that must never reach it.
    explicit InternetCheck(int32_t probeLimitSeconds = 120) : probeLimitSeconds_(probeLimitSeconds) { }
    void SetUp() override
    {
        ASSERT_TRUE(fake_.running());
        ASSERT_TRUE(transfer_.init("TarvolineLicenseEngine", probeLimitSeconds_).ok());
        transfer_.setInternetProbeUrl(fake_.baseUrl() + "/.well-known/jwks.json");
    }
    // The only thing that moves the transfer's clock, so a stored answer ages only through these
    // calls.
    void advance(std::chrono::nanoseconds step) { now_ += step.count(); }
    // A cached answer or a shared pending future adds no request, so this counts real probes only.
    size_t probes() const { return fake_.requestsTo("GET", "/.well-known/jwks.json").size(); }

    const int32_t probeLimitSeconds_;
    TestSupport::TestEnvironment environment_;
    // The comma operator clears the proxy variables before the fake backend and the transfer are
    // constructed.
    TestSupport::FakeBackendProcess fake_{(unsetProxies(), TestSupport::FakeBackendProcess::Options())};
    // Starts at 1000 seconds in nanoseconds.
    std::atomic<int64_t> now_{1'000'000'000'000};
    LibCurlTransfer transfer_{
        [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_.load())); }};
};

TEST_F(InternetCheck, ConcurrentCallersShareOneProbe)
{
    // Holds the first probe for 300 ms, so all eight callers arrive while it is still pending.
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /.well-known/jwks.json"}, {"delayMs", 300}, {"times", 1}}}));
    LogCapture log;
    std::vector<std::shared_future<bool>> answers(8);
    std::vector<std::thread> callers;
    // Each thread writes its own element; the vector is sized up front, so these references stay
    // valid.
    for (auto& answer : answers)
        callers.emplace_back([&] { answer = transfer_.checkInternetConnection(); });
    for (auto& caller : callers)
        caller.join();
    for (auto& answer : answers)
        EXPECT_TRUE(answer.get());
    EXPECT_EQ(probes(), 1u);
    EXPECT_EQ(log.count("Checking internet connection"), 8);
    // One caller starts the probe and the other seven find it pending.
    EXPECT_EQ(log.count("Internet check already in progress, reusing pending future"), 7);
}

TEST_F(InternetCheck, AnswerServesUntilTwoSecondsAfterTheProbeStarted)
{
    LogCapture log;
    EXPECT_TRUE(transfer_.checkInternetConnection().get());
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(transfer_.checkInternetConnection().get());
    // Together with the earlier second, this lands one nanosecond short of two seconds after the
    // probe started, the last instant still served from the stored answer.
    advance(std::chrono::nanoseconds(999'999'999));  // 1.999999999 s after the start
    EXPECT_TRUE(transfer_.checkInternetConnection().get());
    EXPECT_EQ(probes(), 1u);
    EXPECT_EQ(log.count("Using cached internet connection result: true"), 2);
    // The clock now reads 2.000000001 s after the start, past the two seconds, so a second probe
    // runs.
    advance(std::chrono::nanoseconds(2));
    EXPECT_TRUE(transfer_.checkInternetConnection().get());
    EXPECT_EQ(probes(), 2u);
}

class InternetCheckWithAShortBound : public InternetCheck {
protected:
    // A one-second bound, so a hung probe must give up well within the twenty seconds the test
    // waits.
    InternetCheckWithAShortBound() : InternetCheck(1) { }
};

TEST_F(InternetCheckWithAShortBound, HeldProbeAnswersFalseAfterItsTimeout)
{
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /.well-known/jwks.json"}, {"hang", true}}}));
    auto answer = transfer_.checkInternetConnection();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    fake_.release();
}

TEST_F(InternetCheck, AnswerFollowsTheBodyRules)
{
    struct Case {
        int status;
        std::string body;
        bool online;
    };
    const Case cases[] = {
        {200, R"({"keys":[]})", true},
        {200, R"({"keys":null})", true},
        {200, R"({"keys":5})", true},
        {200, R"({"other":[]})", false},
        {200, "[1,2]", false},
        {200, "not json", false},
        {200, "", false},
        {503, R"({"keys":[]})", false},
        {404, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body + " / " + std::to_string(c.status));
        ASSERT_TRUE(fake_.clearFaults());
        ASSERT_TRUE(
            fake_.addFaults({{{"match", "GET /.well-known/jwks.json"}, {"status", c.status}, {"body", c.body}}}));
        // Three seconds per case keep every check past the two-second reuse, so each case probes
        // afresh against its own fault.
        advance(std::chrono::seconds(3));
        EXPECT_EQ(transfer_.checkInternetConnection().get(), c.online);
    }
}

TEST_F(InternetCheck, MarkerFileAnswersFalseWithoutTouchingTheStoredProbe)
{
    EXPECT_TRUE(transfer_.checkInternetConnection().get());
    std::string folder = environment_.makerFolder() + "/Rirovivoza Vadedar";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::string marker = folder + "/nointernet";
    ASSERT_TRUE(TestSupport::writeFileText(marker, ""));
    EXPECT_FALSE(transfer_.checkInternetConnection().get());
    ASSERT_EQ(::unlink(marker.c_str()), 0);
    EXPECT_TRUE(transfer_.checkInternetConnection().get());
    // The false answer came from the marker and not from a probe. Since the clock never moved, the
    // first stored answer is served again once the marker is gone.
    EXPECT_EQ(probes(), 1u);
}

}  // namespace

// tarvoline-runtime-access.so in a host application written in C, against the real engine,
// the fake backend and the browser stand-in.

#include "BundleHost.h"
#include "ClientPeers.h"
#include "E2eSystem.h"
#include "../../runtime-services/tests/MidiScriptsTestSupport.h"
#include "ipc/IPCMessage.h"
#include "ipc/NNSocket.h"
#include "ipc/RuntimePayloads.h"
#include "ipc/Vocabulary.h"

#include <boost/filesystem.hpp>

#include <csignal>
#include <iterator>
#include <set>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::E2e;
using namespace Tarvoline::Zelk::ScriptsTest;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// Each test starts with the engine files written; TearDown stops the installed engine before the
// base class tears the environment down.
class RuntimeBundleE2eTest : public E2eTest {
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        // A skipped test gets no engine files.
        if (IsSkipped())
            return;
        writeEngineFiles();
    }

    void TearDown() override
    {
        InstalledEngine::stopRunning();
        E2eTest::TearDown();
    }

    // A runtime object of the host; its number (0 when none was made).
    static int create(TestHost& host, const std::string& arguments = "")
    {
        const nlohmann::json created = host.command("rt_create " + arguments, 60000);
        EXPECT_TRUE(created.is_object() && created.value("ok", false)) << created.dump();
        // Yields 0 whenever the answer is not an object or has no numeric "object", so callers can
        // compare against 0 or "0".
        return created.is_object() && created["object"].is_number() ? created["object"].get<int>() : 0;
    }

    // Sends a request; its answer must be 0 at once. The host thread that made it.
    static int request(TestHost& host, const std::string& line)
    {
        const nlohmann::json answer = host.command(line);
        // The default of -99 makes an answer without "result" fail the check; the thread id
        // defaults to 0 when the host reports none.
        EXPECT_EQ(answer.value("result", -99), 0) << line << " " << answer.dump();
        return answer.value("tid", 0);
    }

    // The callback that follows (the n-th one of the host), checked for its kind.
    static nlohmann::json nextCallback(TestHost& host, size_t n, const std::string& kind, int timeoutMs = 60000)
    {
        // waitForCallbacks returns every callback seen so far, so the n-th is at index n-1; when
        // fewer came, an empty object is returned and the caller's value() lookups fall back to
        // their defaults and fail.
        const auto seen = host.waitForCallbacks(n, timeoutMs);
        EXPECT_GE(seen.size(), n) << "no callback " << kind;
        if (seen.size() < n)
            return nlohmann::json::object();
        EXPECT_EQ(seen[n - 1].value("kind", ""), kind) << seen[n - 1].dump();
        return seen[n - 1];
    }

    std::vector<std::string> runtimeLogFiles() const
    {
        std::vector<std::string> files;
        // The runtime bundle's own log folder under the data home; an absent folder yields an
        // empty list.
        const std::string folder = env_.dataHome() + "/Tarvoline/Tarvoline Runtime/Logs";
        if (boost::filesystem::is_directory(folder))
            for (const auto& entry : boost::filesystem::directory_iterator(folder))
                files.push_back(entry.path().string());
        return files;
    }

    std::string runtimeLog() const
    {
        // All log files joined in directory order, so a search finds a line in any of them.
        std::string text;
        for (const std::string& file : runtimeLogFiles())
            text += readFileText(file);
        return text;
    }
};

}  // namespace

TEST_F(RuntimeBundleE2eTest, ViewsAndTheConsentAnsweredOnTheCallersThread)
{
    EngineProcess& engine = startEngine();
    TestHost host;
    host.loadRuntimeService();
    const int object = create(host);
    ASSERT_GT(object, 0) << engine.logText();
    const std::string o = std::to_string(object);

    // Per view: the result code expected, whether the host reports it as the same object, and
    // whether it reports it as null.
    const struct {
        const char* which;
        int result;
        bool same;
        bool null;
    } rows[] = {
        {"base", 0, true, false},     {"service", 0, true, false},  {"hub", 0, false, false},
        {"midi", 0, false, false},    {"consent", 0, false, false}, {"version", 0, false, false},
        {"ticket", 0, false, false},  {"session", 0, false, false}, {"unknown", -1, false, true},
        {"nullout", 2, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.which);
        const nlohmann::json answer = host.command("rt_query " + o + " " + row.which);
        EXPECT_EQ(answer.value("result", -99), row.result);
        // Each default is the opposite of the expected value, so an answer that lacks the field
        // fails.
        EXPECT_EQ(answer.value("same", !row.same), row.same);
        EXPECT_EQ(answer.value("null", !row.null), row.null);
        // Every view obtained successfully, except the base one, must report that it answers for
        // itself.
        if (row.result == 0 && std::string(row.which) != "base") {
            EXPECT_TRUE(answer.value("selfAnswer", false)) << answer.dump();
        }
    }

    // Consent is asked once while the object is alive and once after it was terminated; both times
    // it must be answered.
    for (const char* when : {"before terminate", "after terminate"}) {
        SCOPED_TRACE(when);
        const size_t before = host.callbacks().size();
        const int tid = request(host, "rt_consent " + o);
        // Printed before the command's own answer: it ran inside the call.
        const auto seen = host.callbacks();
        // The callback is already recorded when the command returns, so it was delivered inside
        // the call itself.
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().value("kind", ""), "consent");
        EXPECT_EQ(seen.back().value("consentGiven", true), false);
        // Unlike every other kind, consent comes back on the requesting thread, with consent not
        // given.
        EXPECT_EQ(seen.back().value("tid", 0), tid);
        if (std::string(when) == "before terminate") {
            EXPECT_EQ(host.command("rt_terminate " + o).value("result", -99), 0);
        }
    }
    // The engine never logs a consent request: the bundle answers it without asking the engine.
    EXPECT_EQ(engine.logText().find("Get usage logging consent requested"), std::string::npos);
}

TEST_F(RuntimeBundleE2eTest, EveryKindGivesOneCallbackOnTheDeliveryThread)
{
    boost::filesystem::create_directories(fake_->dir() + "/fixtures");
    ASSERT_TRUE(writeFileText(fake_->dir() + "/fixtures/banner.png", "BANNER"));
    ASSERT_TRUE(writeFileText(fake_->dir() + "/fixtures/tile.jpg", "TILE"));
    ASSERT_TRUE(fake_->setHubDocument(
        {{"title", "Hub"}, {"banner", {{"image", "banner.png"}}}, {"tiles", {{{"image", "tile.jpg"}}}}}));
    const Tree scripts = {{"__init__.py", "# MIDI remote scripts 1.2.0\n"}};
    const std::string archive = makeZip(env_.tmpDir(), scripts);
    writeBytes(fake_->dir() + "/fixtures/scripts.zip", archive);
    ASSERT_TRUE(fake_->setMidiRemoteScriptsProduct(productFor(fake_->baseUrl() + "/fixtures/scripts.zip", "1.2.0",
                                                              toUpper(sha256Hex(archive)),
                                                              static_cast<int64_t>(archive.size()))));
    // A 200 fault replaces the backend's version answer: a minor version 1.0.1 with link "L",
    // which the callback shows as maintenance "1.0.1" and maintenanceData holding only the link,
    // with major empty.
    ASSERT_TRUE(fake_->addFaults({{{"match", "GET /version/"},
                                   {"status", 200},
                                   {"body", R"({"minor":{"version":"1.0.1","more-info-link":"L"}})"}}}));
    EngineProcess& engine = startEngine();
    TestHost host;
    host.loadRuntimeService();
    const std::string o = std::to_string(create(host));
    // Threads that issued requests versus threads that delivered callbacks; the test ends by
    // requiring one delivery thread that issued nothing.
    std::set<int> hostThreads, deliveryThreads;
    // n is the number of callbacks expected so far; each nextCallback(++n) checks the next one in
    // arrival order.
    size_t n = 0;

    hostThreads.insert(request(host, "rt_hub " + o));
    nlohmann::json hub = nextCallback(host, ++n, "hub");
    EXPECT_TRUE(hub.value("success", false)) << hub.dump() << engine.logText();
    const auto document = nlohmann::json::parse(readFileText(hub.value("value", "")), nullptr, false);
    ASSERT_TRUE(document.is_object()) << hub.dump();
    EXPECT_EQ(readFileText(document["banner"].value("image", "")), "BANNER");
    EXPECT_EQ(readFileText(document["tiles"][0].value("image", "")), "TILE");
    deliveryThreads.insert(hub.value("tid", 0));

    hostThreads.insert(request(host, "rt_midi " + o));
    nlohmann::json midi = nextCallback(host, ++n, "midi");
    EXPECT_TRUE(midi.value("success", false)) << midi.dump() << engine.logText();
    EXPECT_EQ(readFileText(midi.value("value", "") + "/__init__.py"), "# MIDI remote scripts 1.2.0\n") << midi.dump();
    deliveryThreads.insert(midi.value("tid", 0));

    hostThreads.insert(request(host, "rt_version " + o + " LINUX 1.0.0 g"));
    nlohmann::json version = nextCallback(host, ++n, "version");
    EXPECT_EQ(version.value("maintenance", ""), "1.0.1") << version.dump();
    EXPECT_EQ(version.value("maintenanceData", ""), R"({"more-info-link":"L"})");
    EXPECT_EQ(version.value("major", "x"), "");
    // The platform named in the request reaches the engine's log unchanged.
    EXPECT_NE(engine.logText().find("platform: LINUX"), std::string::npos);
    deliveryThreads.insert(version.value("tid", 0));

    hostThreads.insert(request(host, "rt_profile " + o));
    nlohmann::json signedOut = nextCallback(host, ++n, "profile");
    EXPECT_FALSE(signedOut.value("loggedIn", true)) << signedOut.dump();

    // Signed out: the stand-in completes the sign-in the request started.
    hostThreads.insert(request(host, "rt_signin " + o));
    // A sign-in gives two callbacks, "signin" and "session", in either order, so they are keyed by
    // kind rather than position.
    const auto afterSignIn = host.waitForCallbacks(n + 2);
    ASSERT_GE(afterSignIn.size(), n + 2) << engine.logText();
    std::map<std::string, nlohmann::json> byKind = {{afterSignIn[n].value("kind", ""), afterSignIn[n]},
                                                    {afterSignIn[n + 1].value("kind", ""), afterSignIn[n + 1]}};
    n += 2;
    EXPECT_TRUE(byKind["signin"].value("success", false)) << byKind["signin"].dump();
    // The first sign-in is not "already"; the second one, below, is.
    EXPECT_FALSE(byKind["signin"].value("already", true));
    EXPECT_TRUE(byKind["session"].value("loggedIn", false)) << byKind["session"].dump();

    hostThreads.insert(request(host, "rt_signin " + o));
    nlohmann::json again = nextCallback(host, ++n, "signin");
    EXPECT_TRUE(again.value("already", false)) << again.dump();

    hostThreads.insert(request(host, "rt_ticket " + o + " account"));
    nlohmann::json ticket = nextCallback(host, ++n, "ticket");
    EXPECT_TRUE(ticket.value("success", false)) << ticket.dump() << runtimeLog();
    // The ticket's URL is the backend's ticket path for the purpose, ending in the ticket value
    // itself.
    EXPECT_EQ(ticket.value("url", ""), fake_->baseUrl() + "/tickets/account/" + ticket.value("value", "?"));

    hostThreads.insert(request(host, "rt_profile " + o));
    nlohmann::json signedIn = nextCallback(host, ++n, "profile");
    EXPECT_TRUE(signedIn.value("loggedIn", false)) << signedIn.dump();
    EXPECT_EQ(signedIn.value("email", ""), "fay.kebach@example.com");
    const auto& accounts = signedIn["accounts"];
    ASSERT_TRUE(accounts.is_array() && accounts.size() >= 2) << signedIn.dump();
    EXPECT_EQ(accounts.front(), nlohmann::json::array({"", ""}));
    EXPECT_EQ(accounts.back(), nlohmann::json::array({"", ""}));

    hostThreads.insert(request(host, "rt_link " + o + " acme"));
    nlohmann::json link = nextCallback(host, ++n, "link");
    EXPECT_TRUE(link.value("success", false)) << link.dump();

    // Signing out through the command-line client pushes a "session" callback with loggedIn false
    // to this host too.
    ASSERT_TRUE(client({"signout"}).ok());
    nlohmann::json signedOff = nextCallback(host, ++n, "session");
    EXPECT_FALSE(signedOff.value("loggedIn", true));

    // All callbacks, including the profile, sign-in and session ones not collected above, count
    // toward the delivery threads.
    for (const auto& callback : host.callbacks())
        deliveryThreads.insert(callback.value("tid", 0));
    EXPECT_EQ(deliveryThreads.size(), 1u);
    EXPECT_EQ(hostThreads.count(*deliveryThreads.begin()), 0u);
    // Exactly the counted callbacks arrived: none twice and none unasked.
    EXPECT_EQ(host.callbacks().size(), n);
    EXPECT_NE(runtimeLog().find("Starting version check for requestID "), std::string::npos);
}

TEST_F(RuntimeBundleE2eTest, BurstsFromFourThreadsGiveEachCallbackOnce)
{
    EngineProcess& engine = startEngine();
    TestHost host;
    host.loadRuntimeService();
    const std::string o = std::to_string(create(host));
    // 4 threads of 50 calls each give 200 calls, and exactly 200 callbacks must follow.
    EXPECT_EQ(host.command("rt_burst " + o + " 4 50", 120000).value("calls", 0), 200);
    const auto seen = host.waitForCallbacks(200, 120000);
    EXPECT_EQ(seen.size(), 200u) << engine.logText();
    std::set<int> threads;
    for (const auto& callback : seen)
        threads.insert(callback.value("tid", 0));
    EXPECT_EQ(threads.size(), 1u);
    const std::string log = engine.logText();
    // The engine receives every one of the 200 version checks, and the runtime log's request ids
    // run from 0 to 199.
    EXPECT_EQ(occurrences(log, "Version check requested for: guid: g platform: LINUX"), 200);
    EXPECT_NE(runtimeLog().find("Starting version check for requestID 0\n"), std::string::npos);
    EXPECT_NE(runtimeLog().find("Starting version check for requestID 199\n"), std::string::npos);
}

TEST_F(RuntimeBundleE2eTest, TerminateWithHeldRequestsDeliversNothingMore)
{
    // The hang fault holds every version answer at the backend until release().
    ASSERT_TRUE(fake_->addFaults({{{"match", "GET /version/"}, {"hang", true}}}));
    EngineProcess& engine = startEngine();
    TestHost host;
    host.loadRuntimeService();
    const std::string o = std::to_string(create(host));
    for (int i = 0; i < 3; ++i)
        request(host, "rt_version " + o + " LINUX 1.0.0 g");
    // Terminating only after the engine has logged all three requests makes sure the answers are
    // truly owed when the object goes.
    ASSERT_TRUE(waitUntil([&] { return occurrences(engine.logText(), "Version check requested") == 3; }, 20000));
    EXPECT_EQ(host.command("rt_terminate " + o).value("result", -99), 0);
    // A second terminate of the same object still returns 0.
    EXPECT_EQ(host.command("rt_terminate " + o).value("result", -99), 0);
    ASSERT_TRUE(fake_->release());
    request(host, "rt_profile " + o);
    // After terminate a request is still accepted with 0, yet no callback comes within 3 s and the
    // engine never sees a profile request.
    EXPECT_TRUE(host.waitForCallbacks(1, 3000).empty());
    EXPECT_EQ(engine.logText().find("Get user profile info requested"), std::string::npos);
}

TEST_F(RuntimeBundleE2eTest, TerminateOrReleaseFromInsideACallbackEndsDeliveryAndTheHostGoesOn)
{
    EngineProcess& engine = startEngine();
    TestHost host;
    host.loadRuntimeService();
    for (const char* action : {"terminate", "release"}) {
        SCOPED_TRACE(action);
        const size_t before = host.callbacks().size();
        const std::string o = std::to_string(create(host));
        // Arranges for the host to terminate or release the object from within its profile
        // callback.
        host.command(std::string("rt_inside profile ") + action + " " + o);
        request(host, "rt_profile " + o);
        request(host, "rt_profile " + o);
        // Two profile requests were made, but only the first callback may come.
        ASSERT_GE(host.waitForCallbacks(before + 1).size(), before + 1) << engine.logText();
        // Reads on for a while: a second callback would have come by then.
        EXPECT_EQ(host.waitForCallbacks(before + 2, 3000).size(), before + 1);
        bool inside = false;
        // The host logs an "inside" event for the action; its result must be 0.
        for (const auto& event : host.logs())
            inside = inside || (event.value("event", "") == "inside" && event.value("action", "") == action &&
                                event.value("result", -1) == 0);
        EXPECT_TRUE(inside);
    }
    // The host goes on: a new object works.
    const std::string o = std::to_string(create(host));
    const size_t before = host.callbacks().size();
    request(host, "rt_version " + o + " LINUX 1.0.0 g");
    EXPECT_EQ(host.waitForCallbacks(before + 1).size(), before + 1);
    // The host can still exit in an orderly way after these calls made from inside callbacks.
    EXPECT_EQ(host.command("rt_exit").value("ok", false), true);
}

TEST_F(RuntimeBundleE2eTest, WithoutAnEngineEveryRequestFailsAtOnce)
{
    TestHost host;
    host.loadRuntimeService();
    const std::string o = std::to_string(create(host));
    ASSERT_NE(o, "0");
    // Without an engine each request is still accepted with 0 and then fails by callback, in
    // request order.
    request(host, "rt_version " + o + " LINUX 1.0.0 g");
    request(host, "rt_ticket " + o + " account");
    request(host, "rt_hub " + o + " null");
    const auto seen = host.waitForCallbacks(3, 20000);
    ASSERT_EQ(seen.size(), 3u);
    // A failed version check shows up as an empty maintenance text.
    EXPECT_EQ(seen[0].value("maintenance", "x"), "");
    EXPECT_FALSE(seen[1].value("success", true));
    EXPECT_FALSE(seen[2].value("success", true));
}

TEST_F(RuntimeBundleE2eTest, AnEngineKilledWhileARequestIsHeldFailsItWithinSeconds)
{
    ASSERT_TRUE(fake_->addFaults({{{"match", "GET /version/"}, {"hang", true}}}));
    EngineProcess& engine = startEngine();
    TestHost host;
    host.loadRuntimeService();
    const std::string o = std::to_string(create(host));
    request(host, "rt_version " + o + " LINUX 1.0.0 g");
    ASSERT_TRUE(waitUntil([&] { return occurrences(engine.logText(), "Version check requested") == 1; }, 20000));
    // SIGKILL gives the engine no chance to answer, so the failed answer has to come from the
    // bundle itself within 10 s.
    engine.signal(SIGKILL);
    const auto seen = host.waitForCallbacks(1, 10000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].value("maintenance", "x"), "");
    // Releasing the hang ends the backend's held request.
    ASSERT_TRUE(fake_->release());
}

TEST_F(RuntimeBundleE2eTest, HostsThatRefuseEveryCallbackOrHaveNoContextGetNothing)
{
    EngineProcess& engine = startEngine();
    TestHost host;
    host.loadRuntimeService();
    for (const char* context : {"refuse", "nullanswer", "null"}) {
        SCOPED_TRACE(context);
        // Each context makes the host refuse its callbacks or give no usable context.
        const std::string o = std::to_string(create(host, std::string("context=") + context));
        ASSERT_NE(o, "0");
        const int before = occurrences(engine.logText(), "Get user profile info requested");
        request(host, "rt_profile " + o);
        request(host, "rt_consent " + o);
        // Waiting until the engine has logged the profile request gives its answer time to come
        // back before the object goes.
        ASSERT_TRUE(
            waitUntil([&] { return occurrences(engine.logText(), "Get user profile info requested") == before + 1; },
                      20000));
        EXPECT_EQ(host.command("rt_terminate " + o).value("result", -99), 0);
    }
    // None of the three objects produced any callback, for either profile or consent.
    EXPECT_TRUE(host.waitForCallbacks(1, 2000).empty());
}

TEST_F(RuntimeBundleE2eTest, BothBundlesInOneHostKeepTheirLogsApartAndTheEngineEndsAfterBoth)
{
    EngineProcess& engine = startEngine();
    TestHost host;
    // The client bundle is loaded too; "create" and "terminate" are its commands, while the rt_
    // ones are the runtime bundle's.
    host.loadClientService();
    host.loadRuntimeService();
    const nlohmann::json client = host.command("create name=Both version=3.0");
    ASSERT_TRUE(client["object"].is_number()) << client.dump();
    const std::string o = std::to_string(create(host, "name=Both version=3.0"));
    request(host, "rt_version " + o + " LINUX 1.0.0 g");
    ASSERT_EQ(host.waitForCallbacks(1).size(), 1u);
    for (const std::string& text : host.logTexts())
        EXPECT_EQ(text.find("version check"), std::string::npos) << text;
    const std::string runtime = runtimeLog();
    EXPECT_NE(runtime.find("Starting version check for requestID "), std::string::npos);
    for (const std::string& file : runtimeLogFiles())
        EXPECT_NE(boost::filesystem::path(file).filename().string().find("Both3.0_"), std::string::npos) << file;
    for (const std::string& file : filesContaining(logFolder() + "/Clients", "Starting version check"))
        ADD_FAILURE() << "a runtime line in " << file;

    EXPECT_EQ(host.command("terminate 1").value("result", -99), 0);
    EXPECT_EQ(host.command("rt_terminate " + o).value("result", -99), 0);
    // With both objects gone the engine starts its idle countdown of 10 s and then exits.
    EXPECT_TRUE(engine.waitForLog("No clients or GUI connected - will exit in 10s")) << engine.logText();
    EXPECT_GE(engine.waitExit(std::chrono::seconds(30)), 0);
}

TEST_F(RuntimeBundleE2eTest, ATicketSignedWithAnotherKeyThanTheBundlesIsRefused)
{
    EngineProcess& engine = startEngine();
    // The engine signs in while it still holds the backend's key.
    signIn();
    // The engine keeps the fake's key; the bundle, made now, reads another one.
    const std::string otherKey = env_.tmpDir() + "/other.pem";
    ASSERT_TRUE(writeFileText(otherKey, "-----BEGIN PUBLIC KEY-----\n"
                                        "MCowBQYDK2VwAyEANaP+08mB9XwAFQoR4OT27AJ5MVu1GWA4HkyMZz6IZxY=\n"
                                        "-----END PUBLIC KEY-----\n"));
    nlohmann::json overrides = developerOverridesFor(*fake_);
    // The bundle, created after this file is written, reads the other key, so the engine's ticket
    // fails the bundle's signature check.
    overrides["signedAnswerPublicKeyFile"] = otherKey;
    ASSERT_TRUE(writeFileText(appFolder() + "/diagsettings.json", overrides.dump(4)));
    TestHost host;
    host.loadRuntimeService();
    const std::string o = std::to_string(create(host));
    request(host, "rt_ticket " + o + " account");
    const nlohmann::json ticket = nextCallback(host, 1, "ticket");
    EXPECT_FALSE(ticket.value("success", true)) << ticket.dump() << engine.logText();
    // Even a refused ticket still carries its value and URL in the callback.
    EXPECT_FALSE(ticket.value("value", "").empty());
    EXPECT_FALSE(ticket.value("url", "").empty());
    EXPECT_NE(runtimeLog().find("ResultsDispatcher: JWT signature verification failed after IPC: "), std::string::npos)
        << runtimeLog();
}

TEST_F(RuntimeBundleE2eTest, NullTextsCountAsEmptyAndASecondTerminateLeavesTheOtherObjectsLog)
{
    EngineProcess& engine = startEngine();
    TestHost host;
    host.loadRuntimeService();
    const std::string first = std::to_string(create(host));
    const std::string second = std::to_string(create(host));
    // NULL texts reach the engine as empty strings, as the log line checked below shows.
    request(host, "rt_version " + first + " NULL NULL NULL");
    request(host, "rt_hub " + first + " nulltexts");
    request(host, "rt_hub " + first + " null");
    request(host, "rt_ticket " + first + " NULL");
    request(host, "rt_link " + first + " NULL");
    // Each of the five requests is answered, the null ones included.
    EXPECT_EQ(host.waitForCallbacks(5).size(), 5u) << engine.logText();
    EXPECT_NE(engine.logText().find("Version check requested for: guid:  platform:  installedVersion: "),
              std::string::npos);

    // The first object terminates twice; the second still writes its lines.
    EXPECT_EQ(host.command("rt_terminate " + first).value("result", -99), 0);
    // The second terminate of the first object must not stop the second object's logging.
    EXPECT_EQ(host.command("rt_terminate " + first).value("result", -99), 0);
    request(host, "rt_midi " + second);
    EXPECT_EQ(host.waitForCallbacks(6).size(), 6u);
    EXPECT_TRUE(waitUntil(
        [&] { return runtimeLog().find("Starting MIDI remote scripts download for requestID") != std::string::npos; },
        5000))
        << runtimeLog();

    // After the last object has gone, a new one logs and is answered again.
    EXPECT_EQ(host.command("rt_terminate " + second).value("result", -99), 0);
    const std::string third = std::to_string(create(host));
    request(host, "rt_profile " + third);
    // A third object made after the others have all gone is answered, and its lines reach the
    // runtime log again.
    EXPECT_EQ(host.waitForCallbacks(7).size(), 7u);
    EXPECT_TRUE(waitUntil(
        [&] { return runtimeLog().find("Starting Get user profile info for requestID") != std::string::npos; }, 5000))
        << runtimeLog();
}

// A request whose message is longer than the engine takes (any one text argument of 1.2 MB, of
// every kind that has one) never leaves the bundle: the host gets that kind's failed answer once,
// on the delivery thread, the bundle's log says why, the engine sees nothing of it, and the
// object's next request is answered.
TEST_F(RuntimeBundleE2eTest, ARequestTooLongForTheEngineFailsOnceAndTheNextIsAnswered)
{
    EngineProcess& engine = startEngine();
    TestHost host;
    host.loadRuntimeService();
    const std::string o = std::to_string(create(host));
    const std::string longText = "*1200000";  // the host's notation for 1,200,000 letters
    // Each row makes one text argument of one kind 1.2 MB long, using the host's "*" notation.
    const struct {
        std::string command;
        const char* kind;
    } rows[] = {
        {"rt_hub " + o + " company=" + longText, "hub"},
        {"rt_hub " + o + " name=" + longText, "hub"},
        {"rt_hub " + o + " derivate=" + longText, "hub"},
        {"rt_hub " + o + " version=" + longText, "hub"},
        {"rt_hub " + o + " language=" + longText, "hub"},
        {"rt_hub " + o + " license=" + longText, "hub"},
        {"rt_hub " + o + " value=" + longText, "hub"},
        {"rt_version " + o + " " + longText + " 1.0.0 g", "version"},
        {"rt_version " + o + " LINUX " + longText + " g", "version"},
        {"rt_version " + o + " LINUX 1.0.0 " + longText, "version"},
        {"rt_ticket " + o + " " + longText, "ticket"},
        {"rt_link " + o + " " + longText, "link"},
    };
    size_t n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        const int hostThread = request(host, row.command);
        const nlohmann::json failed = nextCallback(host, ++n, row.kind);
        if (std::string(row.kind) == "version") {
            for (const char* text : {"maintenance", "maintenanceData", "major", "majorData"})
                EXPECT_EQ(failed.value(text, "x"), "") << failed.dump();
        } else {
            EXPECT_FALSE(failed.value("success", true)) << failed.dump();
        }
        // The failed answer arrives on the delivery thread, not on the host thread that made the
        // request.
        EXPECT_NE(failed.value("tid", hostThread), hostThread);
        // Right after each failure the same object's next request must be answered.
        request(host, "rt_profile " + o);
        const nlohmann::json answered = nextCallback(host, ++n, "profile");
        EXPECT_FALSE(answered.value("loggedIn", true)) << answered.dump() << engine.logText();
    }
    // Reads on for a while: a second answer to any of them would have come by then.
    EXPECT_EQ(host.waitForCallbacks(n + 1, 3000).size(), n);

    const std::string log = runtimeLog();
    const int count = static_cast<int>(std::size(rows));
    // For every row the bundle logs both the socket's "Message too large" error and "Failed to
    // submit" exactly once.
    EXPECT_EQ(occurrences(log, "NNSocket: ERROR: 17: Message too large send a text of "), count) << log;
    EXPECT_EQ(occurrences(log, "Failed to submit "), count) << log;
    const std::string engineLog = engine.logText();
    // The engine sees only the profile requests, one per row, and never any of the oversized
    // kinds.
    EXPECT_EQ(occurrences(engineLog, "Get user profile info requested"), count);
    for (const char* line : {"Download hub content requested", "Version check requested",
                             "Request Authorization Ticket for purpose", "Trigger link with third party requested"})
        EXPECT_EQ(engineLog.find(line), std::string::npos) << line;
}

// A version check whose request fits the channel while its answer, which names the installed
// version again, does not: sizes around both edges. Every request gets exactly one answer: the
// installed version when it fits, the kind's failed answer (every text empty) when it does not,
// and the object's next request is answered.
TEST_F(RuntimeBundleE2eTest, AVersionCheckWhoseAnswerIsTooLongGetsTheFailedAnswerOnce)
{
    EngineProcess& engine = startEngine();
    TestHost host;
    host.loadRuntimeService();
    const int object = create(host, "name=Big version=1.0");
    ASSERT_GT(object, 0) << engine.logText();
    const std::string o = std::to_string(object);

    // The channel's address, as the engine names the client, sizes both texts exactly.
    const std::string log = engine.logText();
    // The engine logs the client's address in brackets after its name and version ("Big" and
    // "1.0"); that address is needed to size the messages exactly.
    const std::string heading = "Client connected: Big1.0 [";
    const size_t at = log.find(heading);
    ASSERT_NE(at, std::string::npos) << log;
    const size_t from = at + heading.size();
    const std::string senderID = log.substr(from, log.find(']', from) - from);
    // The limit is the largest text a Pair socket with this address accepts.
    const size_t limit = NNSocket(NNSocketProtocol::Pair, senderID).maxTextSize();
    // Encoded size of a version-check request whose installed version has the given length and
    // whose id is the one given.
    const auto requestSize = [&](size_t installed, int32_t id) {
        CheckUpdateAvailableMessage request;
        request.platform = "LINUX";
        request.version = std::string(installed, 'x');
        request.value = "g";
        request.requestID = id;
        request.senderID = senderID;
        return encodeIPCMessage(IPCMessageData(senderID, "", kMsgCheckUpdateAvailable,
                                               *CheckUpdateAvailableMessage::toJson(request)))
            ->size();
    };
    // Encoded size of the answer, which repeats the installed version as its maintenance version.
    const auto answerSize = [&](size_t installed, int32_t id) {
        CheckUpdateAvailableResponseMessage answer;
        answer.requestID = id;
        answer.maintenanceVersion = std::string(installed, 'x');
        return encodeIPCMessage(IPCMessageData(senderID, senderID, kMsgCheckUpdateAvailableResponse,
                                               *CheckUpdateAvailableResponseMessage::toJson(answer)))
            ->size();
    };
    // Request ids 0 to 9 have one digit: the room the installed version has at the request's edge.
    const size_t room = limit - requestSize(0, 0);
    const size_t growth = answerSize(0, 0) - requestSize(0, 0);
    ASSERT_GT(growth, 0u);
    const struct {
        const char* name;
        size_t installed;
    } rows[] = {
        {"the request at the channel's edge", room},
        {"one byte under it", room - 1},
        {"its answer one byte over", room - growth + 1},
        {"its answer at the edge", room - growth},
        {"well under", room - growth - 100},
    };
    // Five rows with two requests each use ids 0 to 9, all one digit, as the room computation
    // assumes.
    int32_t id = 0;
    size_t n = 0;
    size_t failedAnswers = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The request itself must always fit; whether the answer fits decides what the host should
        // see.
        ASSERT_LE(requestSize(row.installed, id), limit);
        const bool fits = answerSize(row.installed, id) <= limit;
        failedAnswers += fits ? 0 : 1;
        request(host, "rt_version " + o + " LINUX *" + std::to_string(row.installed) + " g");
        ++id;
        const nlohmann::json answer = nextCallback(host, ++n, "version");
        const std::string maintenance = answer.value("maintenance", "?");
        // Maintenance is the full installed text when the answer fits, and empty otherwise.
        EXPECT_EQ(maintenance.size(), fits ? row.installed : 0u) << maintenance.substr(0, 100);
        for (const char* text : {"maintenanceData", "major", "majorData"})
            EXPECT_EQ(answer.value(text, "?"), "") << text;
        request(host, "rt_profile " + o);
        ++id;
        EXPECT_FALSE(nextCallback(host, ++n, "profile").value("loggedIn", true));
    }
    // At least one row must overflow, or the test would show nothing about overlong answers.
    ASSERT_GT(failedAnswers, 0u);
    // Reads on for a while: a second answer to any of them would have come by then.
    EXPECT_EQ(host.waitForCallbacks(n + 1, 3000).size(), n);
    // No request was refused by the bundle; the engine logs one overlong-answer line per
    // overflowing row.
    EXPECT_EQ(occurrences(runtimeLog(), "Failed to submit "), 0);
    const std::string engineLog = engine.logText();
    EXPECT_EQ(occurrences(engineLog, "the checkUpdateAvailableResponse answer is longer than the channel takes"),
              static_cast<int>(failedAnswers));
}

// Many hosts that die at once with answers owed to them, as when a host with many plug-in
// instances crashes: their channels close without waiting for sends nobody will read, one close
// never holds the others, and meanwhile the engine answers every ping before a host's keep-alive
// gives up on it; a host that stays is served after.
TEST_F(RuntimeBundleE2eTest, ManyHostsDyingAtOnceLeaveTheEngineAnsweringPings)
{
    EngineProcess& engine = startEngine();
    TestHost survivor;
    survivor.loadRuntimeService();
    const std::string kept = std::to_string(create(survivor, "name=Survivor"));
    // 20 hosts, each with one object, that will be killed.
    constexpr int kHosts = 20;
    std::vector<std::unique_ptr<TestHost>> doomed;
    std::vector<std::string> objects;
    for (int i = 0; i < kHosts; ++i) {
        doomed.push_back(std::make_unique<TestHost>());
        doomed.back()->loadRuntimeService();
        objects.push_back(std::to_string(create(*doomed.back(), "name=Doomed" + std::to_string(i))));
    }
    // The requests wait unread while the hosts die, so the answers are owed to peers that have gone.
    engine.signal(SIGSTOP);
    // 20 hosts times 3 requests queue 60 requests while the engine is stopped.
    for (int i = 0; i < kHosts; ++i)
        for (int k = 0; k < 3; ++k)
            request(*doomed[i], "rt_profile " + objects[i]);
    for (auto& host : doomed) {
        ::kill(host->pid(), SIGKILL);
        // A shell-style status of 128 + SIGKILL, that is 137, shows each host died of the signal.
        EXPECT_EQ(host->waitExit(), 128 + SIGKILL);
    }
    doomed.clear();
    // Resumed, the engine finds 60 requests whose senders have all gone.
    engine.signal(SIGCONT);

    // Pings as a host's keep-alive does: one that gets no answer within the 5 s a host waits
    // makes that host take the engine for dead.
    ServiceClient pinger(engine.pid(), makeClientAddress("Pinger_1.0.rt."));
    pinger.setReplyWait(5s);
    int pings = 0;
    int unanswered = 0;
    // The loop runs until the engine logs this line or 60 s pass.
    const std::string allGone = "0 zelk, 1 runtime clients remaining\n";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (engine.logText().find(allGone) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const std::optional<IPCMessageData> reply = pinger.request(kMsgPing);
        ++pings;
        // A ping counts as answered only when a reply came within 5 s and is a ping response.
        unanswered += reply && reply->messageType == kMsgPingRsp ? 0 : 1;
    }
    ASSERT_NE(engine.logText().find(allGone), std::string::npos) << engine.logText();
    EXPECT_GT(pings, 0);
    EXPECT_EQ(unanswered, 0) << engine.logText();

    request(survivor, "rt_profile " + kept);
    // The survivor's first callback shows it is still served.
    EXPECT_FALSE(nextCallback(survivor, 1, "profile").value("loggedIn", true));
}

// A host whose name is longer than the engine takes in a connect gets no object, at once, from
// either bundle, and says why in its log; a host named as usual is served after it.
TEST_F(RuntimeBundleE2eTest, AHostNameTooLongForTheEngineGetsNoObjectAndTheNextHostIsServed)
{
    EngineProcess& engine = startEngine();
    TestHost host;
    host.loadClientService();
    host.loadRuntimeService();
    for (const char* create : {"create", "rt_create"}) {
        SCOPED_TRACE(create);
        // "*1200000" names 1.2 million letters: the command succeeds, but neither bundle gives an
        // object.
        const nlohmann::json refused = host.command(std::string(create) + " name=*1200000");
        EXPECT_TRUE(refused.value("ok", false)) << refused.dump();
        EXPECT_TRUE(refused["object"].is_null()) << refused.dump();
    }
    // On failure the lambda prints only the first 300 characters of each log text.
    EXPECT_TRUE(host.waitForLog("NNSocket: ERROR: 17: Message too large send a text of ")) << [&] {
        std::string all;
        for (const std::string& text : host.logTexts())
            all += text.substr(0, 300) + "\n";  // the long name left out
        return all;
    }();
    // A host with a usual name still gets an object from both bundles.
    const nlohmann::json served = host.command("create name=Host");
    EXPECT_TRUE(served["object"].is_number()) << served.dump() << engine.logText();
    const std::string o = std::to_string(create(host));
    request(host, "rt_profile " + o);
    // It is the host's first callback, because the refused creates gave none.
    EXPECT_EQ(nextCallback(host, 1, "profile").value("loggedIn", true), false);
}

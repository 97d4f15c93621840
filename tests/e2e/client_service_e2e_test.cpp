// ZelkClientService.so in a host application written in C, against the real engine program
// (and, where the real engine cannot show a case, against tools/fault-engine).

#include "BundleHost.h"
#include "E2eSystem.h"
#include "foundation/ApplicationLauncher.h"
#include "foundation/PlatformServices.h"

#include <boost/filesystem.hpp>

#include <regex>
#include <thread>

namespace Tarvoline::Zelk::E2e {

using namespace Tarvoline::Zelk::TestSupport;

namespace {

// Placed between the host's name-and-version and "with senderID" wherever the tests rebuild the
// bundle's "Initialising client" and "Disconnecting client" texts, so those comparisons look for
// this sequence and not a plain blank.
const char kNbsp[] = "\xC2\xA0";
// Used with regex_match, so the whole ID must fit: the fixed ipc path prefix with the host's name
// and version, then exactly 32 uppercase hexadecimal digits and nothing after them.
const std::regex kSenderId(R"(ipc:///tmp/Host1\.2\.lic\.[0-9A-F]{32})");

// Read fresh on every call and reduced by logMessages to message texts, so polling callers see
// lines the engine wrote since the last read.
std::string engineLog(const TestEnvironment& env) { return logMessages(readFileText(engineLogPath(env))); }

bool waitForEngineLog(const TestEnvironment& env, const std::string& text, int timeoutMs = 20000)
{
    // The engine writes its log independently of the host's answers, so checks on it poll for up
    // to timeoutMs; a timeout returns false and leaves the failure to the caller's EXPECT.
    return waitUntil([&] { return engineLog(env).find(text) != std::string::npos; }, timeoutMs);
}

// The senderID the host was told about, from "Initialising client ... with senderID X allows ...".
std::string senderIdIn(const std::vector<std::string>& texts)
{
    // Compiled once. \S+ stops at the next blank, and the first text that matches wins. With no
    // match the empty string comes back, and every check built from it, such as the regex_match
    // against kSenderId, then fails.
    static const std::regex pattern(R"(with senderID (\S+) allows multiple)");
    for (const std::string& text : texts) {
        std::smatch match;
        if (std::regex_search(text, match, pattern))
            return match[1];
    }
    return {};
}

// Counts whole-text equality, not substrings: a longer message that merely contains the text is
// not counted, which lets tests require a message exactly once or never.
int countOf(const std::vector<std::string>& texts, const std::string& text)
{
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

// Depth-first: an object's own key is found before any nested one, and members are searched in
// iteration order. Arrays are not entered, so a key that sits only inside an array gives nullptr.
// The pointer points into value and is valid only while value lives unchanged.
const nlohmann::json* findKey(const nlohmann::json& value, const std::string& key)
{
    if (value.is_object()) {
        if (value.contains(key))
            return &value[key];
        for (const auto& item : value.items())
            if (const nlohmann::json* found = findKey(item.value(), key))
                return found;
    }
    return nullptr;
}

// Every test here writes the engine's settings files in SetUp. The bundle, rather than
// startEngine, may launch the engine, so TearDown stops whatever runs from the installed location
// before the base teardown.
class ClientServiceE2eTest : public E2eTest {
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        // A skip in the base SetUp leaves nothing to prepare; writing files for a skipped test
        // would be wasted.
        if (IsSkipped())
            return;
        // An engine that the bundle launches reads these from the application folder, so they must
        // exist before any host creates an object.
        writeEngineFiles();
    }

    void TearDown() override
    {
        // Runs before the base teardown so that an engine the bundle launched has ended before the
        // base class's end-of-test work.
        InstalledEngine::stopRunning();
        E2eTest::TearDown();
    }

    std::string clientsFolder() const { return logFolder() + "/Clients"; }

    // Only the file names, sorted so that files[0] is stable. The result is empty when no host has
    // logged yet and the folder does not exist.
    std::vector<std::string> clientLogFiles() const
    {
        std::vector<std::string> names;
        if (boost::filesystem::is_directory(clientsFolder())) {
            for (const auto& entry : boost::filesystem::directory_iterator(clientsFolder()))
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // An object of a loaded host; its number.
    int create(TestHost& host, const std::string& arguments = "")
    {
        // 60 s because a create on a cold start launches the engine and waits for its connect
        // response. A failed create records a non-fatal failure and returns 0, which callers then
        // reject with ASSERT_NE.
        const nlohmann::json created = host.command("create " + arguments, 60000);
        EXPECT_TRUE(created.is_object() && created.value("ok", false)) << created.dump();
        return created.is_object() && created["object"].is_number() ? created["object"].get<int>() : 0;
    }

    // A joined thread leaves /proc/self/task a moment after its join returned, and nng closes a
    // pipe's descriptor on its own reaper thread: the counts settle shortly after a call, and
    // only ever from above. The lowest of a second's readings is where they settled, or, on a
    // busy machine, above it: what comes back below them later has settled further.
    static nlohmann::json settledCounts(TestHost& host)
    {
        // The first reading is the baseline, including its "names" and "descriptors" lists, which
        // are never replaced, so they can disagree with the lowered counts. Readings roughly every
        // 10 ms for a second each lower a count to its minimum; a missing count reads as 1000 and
        // so never lowers it. Example: threads read 12, 11, 12 give 11.
        nlohmann::json settled = host.command("counts");
        const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < quiet) {
            const nlohmann::json reading = host.command("counts");
            for (const char* count : {"threads", "fds"})
                settled[count] = std::min(settled.value(count, 1000), reading.value(count, 1000));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return settled;
    }

    // The counts once they are back at the settled ones or below, or the last reading after a
    // minute (a busy machine reaps threads and descriptors late).
    static nlohmann::json countsBackAt(TestHost& host, const nlohmann::json& settled)
    {
        nlohmann::json reading;
        // waitUntil's own result is ignored: the last reading comes back either way and the
        // caller's EXPECT_LE decides. A missing count reads as 1000 in the reading and -1 in
        // settled, so a missing value never passes the test.
        waitUntil(
            [&] {
                reading = host.command("counts");
                return reading.value("threads", 1000) <= settled.value("threads", -1) &&
                       reading.value("fds", 1000) <= settled.value("fds", -1);
            },
            60000);
        return reading;
    }

    int result(TestHost& host, const std::string& line)
    {
        const nlohmann::json answer = host.command(line);
        // -99 stands for "no answer" or "no result field", distinct from the 2, 1, 0 and -1
        // results the tests expect.
        return answer.is_object() ? answer.value("result", -99) : -99;
    }
};

}  // namespace

TEST_F(ClientServiceE2eTest, ColdStartThenRunningEngine)
{
    // Makes the engine binary available for the bundle to launch; the test without it,
    // EngineNeitherRunningNorInstalled, shows create failing instead.
    InstalledEngine installed(engineBinaryPath());
    TestHost host;
    host.loadClientService();
    const int object = create(host);
    ASSERT_NE(object, 0);

    const std::vector<std::string> texts = host.logTexts();
    const std::string senderId = senderIdIn(texts);
    EXPECT_TRUE(std::regex_match(senderId, kSenderId)) << senderId;
    std::string joined;
    for (const std::string& text : texts)
        joined += text + "\n";
    std::string missing;
    // inOrder requires these lines in this order and writes the first one it could not find into
    // missing. The trailing "\n" makes each one end a line: launch, ping, a ping response naming
    // this sender ID, then the connect response.
    EXPECT_TRUE(
        inOrder(joined,
                {"Dudever Aduriz isn't running. Launching\n", "Sending ping to Dudever Aduriz\n",
                 "ping response received in " + senderId + ": from zelk service\n", "Got client connect response\n"},
                &missing))
        << missing << "\n"
        << joined;
    EXPECT_NE(joined.find(std::string("Initialising client Host1.2") + kNbsp + "with senderID " + senderId),
              std::string::npos)
        << joined;
    // Every record of a cold start is at level 1; a warning or error raised along the way would
    // fail here.
    for (const nlohmann::json& event : host.logs())
        EXPECT_EQ(event.value("level", -1), 1) << event.dump();
    EXPECT_TRUE(waitForEngineLog(env_, "Client connected: Host1.2 [" + senderId + "]\n")) << engineLog(env_);

    // The per-run file holds the same records, "[date] [info] text", nothing below info.
    const std::vector<std::string> files = clientLogFiles();
    // One host process means exactly one per-run file.
    ASSERT_EQ(files.size(), 1u);
    // The file name is the host's name and version, a compact date and time, then the host's pid.
    EXPECT_TRUE(
        std::regex_match(files[0], std::regex("Host1\\.2_[0-9]{8}T[0-9]{6}_" + std::to_string(host.pid()) + "\\.txt")))
        << files[0];
    const std::string fileText = readFileText(clientsFolder() + "/" + files[0]);
    // Each text the host received must appear in the file as a whole info record ending its line.
    for (const std::string& text : texts)
        EXPECT_NE(fileText.find("] [info] " + text + "\n"), std::string::npos) << text << "\n" << fileText;
    EXPECT_EQ(fileText.find("[debug]"), std::string::npos);
    // At least one line starts with a bracketed date and time with a UTC offset, written with or
    // without a colon.
    EXPECT_TRUE(
        std::regex_search(fileText, std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:?\d\d\] \[info\] )")))
        << fileText;

    // A second host finds the engine running.
    TestHost second;
    second.loadClientService();
    ASSERT_NE(create(second), 0);
    const std::vector<std::string> secondTexts = second.logTexts();
    // The second host reports a running engine and pings it once, and never logs a launch.
    EXPECT_EQ(countOf(secondTexts, "Dudever Aduriz is running"), 1);
    EXPECT_EQ(countOf(secondTexts, "Sending ping to Dudever Aduriz"), 1);
    EXPECT_EQ(countOf(secondTexts, "Dudever Aduriz isn't running. Launching"), 0);
}

TEST_F(ClientServiceE2eTest, EngineNeitherRunningNorInstalled)
{
    TestHost host;
    host.loadClientService();
    // With nothing installed, the launch fails and create answers with a null object.
    const nlohmann::json created = host.command("create");
    ASSERT_TRUE(created.is_object());
    EXPECT_TRUE(created["object"].is_null()) << created.dump();

    const std::vector<nlohmann::json> logs = host.logs();
    const std::vector<std::string> texts = host.logTexts();
    const std::string senderId = senderIdIn(texts);
    bool sawError = false;
    std::string joined;
    for (const nlohmann::json& event : logs) {
        const std::string text = event.value("text", "");
        joined += text + "\n";
        // The error's text form, its detail on a line of its own.
        if (text == "ERROR: Error starting Dudever Aduriz\nlaunchApplicationAtURL failed") {
            // The error arrives as one record at level 3, its detail on a second line of the same
            // text.
            EXPECT_EQ(event.value("level", -1), 3);
            sawError = true;
        }
    }
    EXPECT_TRUE(sawError) << joined;
    // After the failed start, the bundle still disconnects and reports the client gone, in that
    // order.
    EXPECT_TRUE(inOrder(joined, {"ERROR: Error starting Dudever Aduriz",
                                 std::string("Disconnecting client Host1.2") + kNbsp + "with senderID " + senderId,
                                 "Client " + senderId + " disconnected"}))
        << joined;
    // No engine was left running by the failed attempt.
    EXPECT_EQ(InstalledEngine::runningPid(), 0);
}

TEST_F(ClientServiceE2eTest, ObjectOperations)
{
    InstalledEngine installed(engineBinaryPath());
    // The desktop application is a recording stand-in.
    const std::string record = env_.home() + "/tam-arguments.jsonl";
    ScopedVariable recordVariable("ZELK_ARGS_RECORD", record);
    // A desktop entry named after the activation manager's bundle id under the data home's
    // applications folder makes a launch by that id run args_recorder with the URL in place of %u.
    boost::filesystem::create_directories(env_.dataHome() + "/applications");
    ASSERT_TRUE(writeFileText(env_.dataHome() + "/applications/" + kActivationManagerBundleId + ".desktop",
                              "[Desktop Entry]\nType=Application\nName=TAM\nExec=\"" +
                                  std::string(ZELK_TEST_PROGRAM_DIR) + "/args_recorder\" %u\n"));

    TestHost host;
    host.loadClientService();
    const int object = create(host);
    ASSERT_NE(object, 0);
    const std::string senderId = senderIdIn(host.logTexts());
    const std::string id = std::to_string(object);

    // Each case queries the object for an interface and gives the expected result, whether the
    // answer is the object itself, whether it is null, and the reference count afterwards.
    // Successful queries add a reference (own 2, base 3); the failing ones leave the count at 3.
    struct QueryCase {
        const char* which;
        int result;
        bool same;
        bool null;
        int count;
    } queries[] = {
        {"own", 0, true, false, 2},
        {"base", 0, true, false, 3},
        {"context", -1, false, true, 3},
        {"nullout", 2, false, false, 3},
    };
    for (const QueryCase& c : queries) {
        SCOPED_TRACE(c.which);
        const nlohmann::json answer = host.command("query " + id + " " + c.which);
        ASSERT_TRUE(answer.is_object()) << answer;
        EXPECT_EQ(answer.value("result", -99), c.result);
        EXPECT_EQ(answer.value("same", false), c.same);
        EXPECT_EQ(answer.value("null", false), c.null);
        EXPECT_EQ(answer.value("count", 0), c.count);
    }
    // release answers with the remaining count: 3 becomes 2, then 1, leaving only the creation's
    // reference.
    EXPECT_EQ(result(host, "release " + id), 2);
    EXPECT_EQ(result(host, "release " + id), 1);

    EXPECT_EQ(result(host, "openTAM " + id), 0);
    EXPECT_TRUE(waitForEngineLog(env_, "Launching TAM\n")) << engineLog(env_);
    EXPECT_TRUE(
        waitUntil([&] { return readFileText(record).find("\"--fromlicenseengine\"") != std::string::npos; }, 20000))
        << readFileText(record);

    // A second terminate also answers 0, but the counts below show that it disconnects only once.
    EXPECT_EQ(result(host, "terminate " + id), 0);
    EXPECT_EQ(result(host, "terminate " + id), 0);
    const std::vector<std::string> texts = host.logTexts();
    EXPECT_EQ(countOf(texts, std::string("Disconnecting client Host1.2") + kNbsp + "with senderID " + senderId), 1);
    EXPECT_EQ(countOf(texts, "Client " + senderId + " disconnected"), 1);
    EXPECT_TRUE(waitForEngineLog(env_, "Client disconnect received: " + senderId + "\n")) << engineLog(env_);
    // After terminate, openTAM answers 1, and the last release answers 0 as the count reaches
    // zero.
    EXPECT_EQ(result(host, "openTAM " + id), 1);
    EXPECT_EQ(result(host, "release " + id), 0);
}

TEST_F(ClientServiceE2eTest, LastReleaseWithoutTerminateDisconnects)
{
    InstalledEngine installed(engineBinaryPath());
    TestHost host;
    host.loadClientService();
    const int object = create(host);
    ASSERT_NE(object, 0);
    const std::string senderId = senderIdIn(host.logTexts());
    // The object's only reference ends here without terminate, yet exactly one disconnect follows
    // on both sides.
    EXPECT_EQ(result(host, "release " + std::to_string(object)), 0);
    const std::vector<std::string> texts = host.logTexts();
    EXPECT_EQ(countOf(texts, std::string("Disconnecting client Host1.2") + kNbsp + "with senderID " + senderId), 1);
    EXPECT_EQ(countOf(texts, "Client " + senderId + " disconnected"), 1);
    EXPECT_TRUE(waitForEngineLog(env_, "Client disconnect received: " + senderId + "\n")) << engineLog(env_);
}

// After a warm-up cycle (nng starts its threads once; the launcher's reaper stays while the
// engine runs) every cycle leaves the host's threads and descriptors as it found them.
TEST_F(ClientServiceE2eTest, CyclesLeaveThreadAndDescriptorCounts)
{
    InstalledEngine installed(engineBinaryPath());
    TestHost host;
    host.loadClientService();
    auto cycle = [&] {
        const int object = create(host);
        // ASSERT_NE inside the lambda returns only from the lambda, so a failed create skips that
        // cycle's calls, not the test.
        ASSERT_NE(object, 0);
        const std::string id = std::to_string(object);
        EXPECT_EQ(result(host, "openTAM " + id), 0);
        EXPECT_EQ(result(host, "terminate " + id), 0);
        EXPECT_EQ(result(host, "release " + id), 0);
    };
    // The warm-up cycle lets threads that start once and stay do so before any count is taken.
    cycle();
    // A cycle that leaks leaves more than it found; a thread of the cycle before that was still
    // ending when the counts were first read leaves fewer, once: the lower counts hold from then
    // on, so that a leak of one shows in the next cycle at the latest.
    nlohmann::json before = settledCounts(host);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        cycle();
        // Carrying the reading forward as the next baseline lets a count that fell once stay the
        // bar for later cycles.
        const nlohmann::json after = countsBackAt(host, before);
        EXPECT_LE(after.value("threads", 1000), before.value("threads", -1)) << before["names"] << "\n"
                                                                             << after["names"];
        EXPECT_LE(after.value("fds", 1000), before.value("fds", -1)) << before["descriptors"] << "\n"
                                                                     << after["descriptors"];
        before = after;
    }
}

// Objects of both bundles that a host ends as soon as it made them leave neither a thread nor a
// descriptor behind: their channels' connections are never left in the making.
TEST_F(ClientServiceE2eTest, ObjectsEndedAsSoonAsMadeLeaveNothingInTheHost)
{
    InstalledEngine installed(engineBinaryPath());
    TestHost host;
    host.loadClientService();
    // Both bundles are loaded into one host so that the cycle exercises the client and runtime
    // objects side by side.
    host.loadRuntimeService();
    // Per bundle: the create command, then the terminate and release commands, which each take the
    // object's number appended.
    const struct {
        const char* create;
        const char* terminate;
        const char* release;
    } bundles[] = {{"create name=Quick", "terminate ", "release "},
                   {"rt_create name=Quick", "rt_terminate ", "rt_release "}};
    auto cycle = [&] {
        for (const auto& bundle : bundles) {
            SCOPED_TRACE(bundle.create);
            const nlohmann::json created = host.command(bundle.create);
            ASSERT_TRUE(created.is_object() && created["object"].is_number()) << created;
            // dump() of a JSON number gives its decimal text, the form the host's commands take.
            const std::string id = created["object"].dump();
            EXPECT_EQ(result(host, bundle.terminate + id), 0);
            EXPECT_EQ(result(host, bundle.release + id), 0);
        }
    };
    cycle();
    const nlohmann::json before = settledCounts(host);
    // Forty quick cycles before one comparison let even one thread or descriptor per cycle
    // accumulate past the settled counts.
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        cycle();
    }
    const nlohmann::json after = countsBackAt(host, before);
    EXPECT_LE(after.value("threads", 1000), before.value("threads", -1)) << before["names"] << "\n" << after["names"];
    EXPECT_LE(after.value("fds", 1000), before.value("fds", -1)) << before["descriptors"] << "\n"
                                                                 << after["descriptors"];
}

TEST_F(ClientServiceE2eTest, MinimumVersionGetsNoObjectAndTheWarning)
{
    InstalledEngine installed(engineBinaryPath());
    TestHost host;
    host.loadClientService();
    // level=8 asks for a version the engine refuses: no object comes back, although the engine
    // still logs a connect and then a disconnect.
    const nlohmann::json created = host.command("create level=8");
    ASSERT_TRUE(created.is_object());
    EXPECT_TRUE(created["object"].is_null()) << created.dump();
    const std::string senderId = senderIdIn(host.logTexts());
    EXPECT_TRUE(inOrder(engineLog(env_), {"Client connected: Host1.2 [" + senderId + "]"})) << engineLog(env_);
    EXPECT_TRUE(waitForEngineLog(env_, "Client disconnect received: " + senderId + "\n")) << engineLog(env_);

    const ClientRun status = client({"status"});
    ASSERT_TRUE(status.ok()) << status.describe();
    // findKey searches the whole status answer, so the test does not depend on how deeply these
    // keys are nested.
    const nlohmann::json* name = findKey(status.result, "clientAppName");
    const nlohmann::json* warning = findKey(status.result, "showMinimumVersionWarning");
    ASSERT_TRUE(name && warning) << status.describe();
    // The engine records the host's name without its version, and raises the minimum-version
    // warning.
    EXPECT_EQ(*name, "Host");
    EXPECT_EQ(*warning, true);
}

// Several objects of one host process share one log: one file, named after the first host.
TEST_F(ClientServiceE2eTest, LoggingTable)
{
    InstalledEngine installed(engineBinaryPath());
    TestHost host;
    host.loadClientService();
    // Both objects use a fresh context, so each query the bundle makes hands out a new context
    // number.
    const nlohmann::json a = host.command("create name=HostA context=fresh");
    const nlohmann::json b = host.command("create name=HostB context=fresh");
    ASSERT_TRUE(a["object"].is_number() && b["object"].is_number()) << a << b;
    const int contextA = a.value("context", 0);
    const int contextB = b.value("context", 0);
    // A fresh host hands out a new context object on every query: the listener is the one the
    // bundle received first, the next number.
    const int listenerA = contextA + 1;
    std::vector<std::string> files = clientLogFiles();
    ASSERT_EQ(files.size(), 1u);
    // rfind(prefix, 0) == 0 tests for a prefix: the one shared file is named after HostA, the
    // first object.
    EXPECT_EQ(files[0].rfind("HostA1.2_", 0), 0u) << files[0];

    const int objectB = b["object"].get<int>();
    EXPECT_EQ(result(host, "openTAM " + std::to_string(objectB)), 0);  // a record from B's object...
    EXPECT_EQ(result(host, "terminate " + a["object"].dump()), 0);
    // Log records from this index on arrived after A's object was terminated.
    const size_t afterA = host.logs().size();
    EXPECT_EQ(result(host, "terminate " + std::to_string(objectB)), 0);
    // ...after A left, B's records reach B only.
    const std::vector<nlohmann::json> logs = host.logs();
    bool bSawAfterA = false;
    for (size_t i = afterA; i < logs.size(); ++i) {
        // None of them may reach A's listener, and at least one must reach a context numbered
        // above contextB, which is B's.
        EXPECT_NE(logs[i].value("context", 0), listenerA) << logs[i];
        bSawAfterA = bSawAfterA || logs[i].value("context", 0) > contextB;
    }
    EXPECT_TRUE(bSawAfterA);
    const size_t afterB = host.logs().size();

    // Nobody listens now; a third object writes a new file without a crash.
    const nlohmann::json c = host.command("create name=HostC context=refuse");
    ASSERT_TRUE(c["object"].is_number()) << c;
    EXPECT_EQ(host.logs().size(), afterB);
    EXPECT_EQ(clientLogFiles().size(), 2u);
    EXPECT_EQ(result(host, "terminate " + c["object"].dump()), 0);

    const nlohmann::json d = host.command("create name=HostD context=null");
    ASSERT_TRUE(d["object"].is_number()) << d;
    // context=null also writes a new file; the release that follows without terminate delivers no
    // records either.
    EXPECT_EQ(clientLogFiles().size(), 3u);
    EXPECT_EQ(result(host, "release " + d["object"].dump()), 0);
    EXPECT_EQ(host.logs().size(), afterB);
}

TEST_F(ClientServiceE2eTest, NullClientInfoMakesNothing)
{
    InstalledEngine installed(engineBinaryPath());
    TestHost host;
    host.loadClientService();
    // Without client info, create makes no object, writes no file, launches no engine and logs
    // nothing.
    const nlohmann::json created = host.command("create info=null");
    ASSERT_TRUE(created.is_object());
    EXPECT_TRUE(created["object"].is_null());
    EXPECT_TRUE(clientLogFiles().empty());
    EXPECT_EQ(InstalledEngine::runningPid(), 0);
    EXPECT_TRUE(host.logs().empty());
}

TEST_F(ClientServiceE2eTest, HostExitingWhileConnectedEndsCleanly)
{
    InstalledEngine installed(engineBinaryPath());
    TestHost host;
    host.loadClientService();
    ASSERT_NE(create(host), 0);
    // The answer is ignored: the host may exit before replying. Its exit code must be 0 while it
    // is still connected.
    host.command("quit 0", 2000);
    EXPECT_EQ(host.waitExit(), 0);
}

TEST_F(ClientServiceE2eTest, BundleEntryAndExit)
{
    TestHost host;
    host.loadClientService();
    struct Case {
        const char* command;
        bool result;
    } cases[] = {
        {"exit", false}, {"entry null", true}, {"exit", false}, {"entry handle", true}, {"entry handle", true},
        {"exit", true},  {"exit", true},       {"exit", false}, {"entry handle", true}, {"exit", true},
    };
    // Sequence traced: exit before any entry fails; entry with a null handle succeeds but adds
    // nothing, so the next exit fails; two entries with a handle allow exactly two exits, and a
    // third fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const nlohmann::json answer = host.command(c.command);
        ASSERT_TRUE(answer.is_object());
        // The default is the opposite of the expected value, so a missing result fails the case.
        EXPECT_EQ(answer.value("result", !c.result), c.result);
    }
}

// The host answers a command that needs a bundle before one is loaded with an error and goes on;
// a bundle's path is the rest of the line, as the installed runtime bundle's folder holds a blank.
TEST_F(ClientServiceE2eTest, TheHostWantsABundleBeforeItsCallsAndTakesPathsWithBlanks)
{
    TestHost host;
    // The folder's name holds a blank, like the installed runtime bundle's folder.
    const std::string folder = env_.home() + "/Tarvoline Runtime";
    struct Case {
        std::string command;
        std::string error;  // "" for an answer with ok true
    } cases[] = {
        {"entry null", "no bundle loaded"},
        {"entry handle", "no bundle loaded"},
        {"exit", "no bundle loaded"},
        {"create name=Early", "no bundle loaded"},
        {"rt_entry handle", "no runtime bundle loaded"},
        {"rt_exit", "no runtime bundle loaded"},
        {"rt_create name=Early", "no runtime bundle loaded"},
        {"load", "no path"},
        {"rt_load   ", "no path"},
        {"load " + folder + "/missing bundle.so", folder + "/missing bundle.so"},
        {"load " + folder + "/Zelk Client Service.so  ", ""},
        {"rt_load " + folder + "/tarvoline-runtime-access.so", ""},
        {"entry handle", ""},
        {"rt_entry handle", ""},
        {"exit", ""},
        {"rt_exit", ""},
    };
    // The copies are made after the table is built and before the commands run, so the early "no
    // bundle" cases see nothing loaded.
    boost::filesystem::create_directories(folder);
    copyFile(clientServiceBundlePath(), folder + "/Zelk Client Service.so");
    copyFile(runtimeBundlePath(), folder + "/tarvoline-runtime-access.so");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const nlohmann::json answer = host.command(c.command);
        ASSERT_TRUE(answer.is_object()) << "no answer: the host ended";
        // An answer with an error must say ok false, and its error text must contain the expected
        // part; for the missing file, that is the whole path with its blanks.
        EXPECT_EQ(answer.value("ok", !c.error.empty()), c.error.empty()) << answer.dump();
        if (!c.error.empty()) {
            EXPECT_NE(answer.value("error", "").find(c.error), std::string::npos) << answer.dump();
        }
    }
    // /proc/PID/maps lists the files mapped into the host, proving both copies were loaded from
    // the folder with the blank.
    const std::string maps = readFileText("/proc/" + std::to_string(host.pid()) + "/maps");
    EXPECT_NE(maps.find(folder + "/Zelk Client Service.so"), std::string::npos);
    EXPECT_NE(maps.find(folder + "/tarvoline-runtime-access.so"), std::string::npos);
}

// Engines that misbehave in ways the real one cannot show.
TEST_F(ClientServiceE2eTest, FaultEngineTable)
{
    // Each case names the fault engine's mode, the prefix of the error the host must log, a bound
    // in seconds on create, and whether that engine still runs afterwards.
    struct Case {
        const char* mode;
        std::string text;
        int maxSeconds;
        bool stillRuns;
    } cases[] = {
        {"silent", "ERROR: IPC failure", 20, true},
        {"refuse", "ERROR: connecting ", 10, true},
        {"foreign-ping", "ERROR: Error connecting to Dudever Aduriz", 20, true},
        {"die-on-ping", "ERROR: Error connecting to Dudever Aduriz", 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Started by the test: the bundle must not launch an engine of its own.
        ::unlink(licenseEnginePath().c_str());
        ChildProcess engine(faultEnginePath(), {c.mode});
        // The fault engine prints "ready" once it is listening; create must not run before that.
        ASSERT_EQ(engine.readLine(10000), "ready");

        TestHost host;
        host.loadClientService();
        // In refuse mode the first create starts threads that stay, so it runs before the
        // baseline; otherwise they would count against the refused create.
        if (std::string(c.mode) == "refuse") {
            // A first refusal starts nng's threads, which stay.
            ASSERT_TRUE(host.command("create", 60000)["object"].is_null());
        }
        const nlohmann::json before = settledCounts(host);
        const auto start = std::chrono::steady_clock::now();
        const nlohmann::json created = host.command("create", 60000);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(created.is_object());
        EXPECT_TRUE(created["object"].is_null()) << created.dump();
        // duration_cast truncates, so 20.9 s still passes a bound of 20.
        EXPECT_LE(seconds.count(), c.maxSeconds);
        bool found = false;
        std::string joined;
        for (const std::string& text : host.logTexts()) {
            joined += text + "\n";
            // A prefix match, as the error text may continue, for example with the sender ID.
            found = found || text.rfind(c.text, 0) == 0;
        }
        EXPECT_TRUE(found) << joined;
        EXPECT_EQ(joined.find("isn't running. Launching"), std::string::npos) << joined;
        if (std::string(c.mode) == "refuse") {
            const std::string senderId = senderIdIn(host.logTexts());
            EXPECT_NE(joined.find("ERROR: connecting " + senderId + " to dudever aduriz\n"), std::string::npos);
            // Only the refusal case checks that the host's threads return to the baseline.
            const nlohmann::json after = countsBackAt(host, before);
            EXPECT_LE(after.value("threads", 1000), before.value("threads", -1)) << before["names"] << "\n"
                                                                                 << after["names"];
        }
        // The test's own fault engine must still exist (kill with signal 0) and be the one
        // reported as running; die-on-ping expects it gone.
        EXPECT_EQ(::kill(engine.pid(), 0) == 0 && InstalledEngine::runningPid() == engine.pid(), c.stillRuns);
    }
}

}  // namespace Tarvoline::Zelk::E2e

// The MIDI remote scripts request against the real engine program, a runtime client on its
// sockets and the fake backend.

#include "MidiScriptsTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::ScriptsTest;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

// Runs the MIDI remote scripts download against the real engine process, a scripts client over its
// sockets and the fake backend, which serves product answers and archives. Each test offers a
// version's archive on the fake, asks the engine through the client and then checks the answer,
// the files under the scripts base, the version file and the requests the fake logged. The failure
// cases install 1.2.0 first, then offer a broken 1.3.0 and expect the 1.2.0 folder handed out
// unchanged. The last test kills the engine mid-update and checks that a later run still finishes
// the update.
const Tree kVersion120 = {{"__init__.py", "# MIDI remote scripts 1.2.0\n"},
                          {"Device/map.py", "CONTROLS = ['knob', 'fader']\n"},
                          {"Device/consts.py", "VERSION = (1, 2, 0)\n"}};
// Differs from 1.2.0 in one file's content and in one added file, so a snapshot tells the two
// versions apart.
const Tree kVersion130 = {{"__init__.py", "# MIDI remote scripts 1.3.0\n"},
                          {"Device/map.py", "CONTROLS = ['knob', 'fader', 'pad']\n"},
                          {"Device/consts.py", "VERSION = (1, 3, 0)\n"},
                          {"Device/pads.py", "PADS = 16\n"}};

// Returns an empty string when the version file is missing, is not JSON or is not an object.
// Parsing with exceptions off yields a discarded value rather than throwing, and `value` gives ""
// when the key is absent.
std::string versionInFile(const TestEnvironment& env)
{
    auto document = nlohmann::json::parse(readBytes(scriptsBase(env) + "/midi-remote-scripts-version.json"), nullptr,
                                          false);
    return document.is_object() ? document.value("version", "") : "";
}

// Only what the service keeps may lie in its folder and above it.
void expectNothingElseCreated(const TestEnvironment& env)
{
    // Inside the scripts base only the extracted folder, the version file and the archive may
    // appear; a stray `scripts.new`, `scripts.old` or escaped entry fails here.
    for (const auto& entry : fs::directory_iterator(scriptsBase(env))) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "scripts" || name == "midi-remote-scripts-version.json" || name == "archive.zip")
            << "unexpected " << name;
    }
    // The parent of the scripts base must hold nothing but the base itself, which catches an
    // archive entry written one level up.
    for (const auto& entry : fs::directory_iterator(fs::path(scriptsBase(env)).parent_path()))
        EXPECT_EQ(entry.path().filename(), "MIDI Remote Scripts");
}

class MidiRemoteScriptsProcessTest : public ::testing::Test {
protected:
    // Every test depends on the fake backend, so nothing runs if it did not start.
    void SetUp() override { ASSERT_TRUE(backend.fake().running()); }

    // Installs 1.2.0 through the engine and returns the scripts folder's path.
    std::string install120(ScriptsClient& client)
    {
        // The checks below are EXPECTs rather than ASSERTs, so a failed install still returns,
        // with "" as the folder when no answer came back.
        backend.offer("scripts-1.2.0.zip", makeZip(env.tmpDir(), kVersion120), "1.2.0");
        auto answer = client.download(1);
        EXPECT_TRUE(answer && answer->success);
        EXPECT_EQ(snapshot(scriptsBase(env) + "/scripts"), kVersion120);
        return answer ? answer->value : "";
    }

    TestEnvironment env;
    // Built from `env` and so declared after it, since members are initialised in declaration
    // order.
    ScriptsBackend backend{env};
};

TEST_F(MidiRemoteScriptsProcessTest, DownloadsUnpacksAndRecordsThenAnswersFromDisk)
{
    // The offer is in place before the engine starts, so the first request already sees 1.2.0.
    backend.offer("scripts-1.2.0.zip", makeZip(env.tmpDir(), kVersion120), "1.2.0");
    ScriptsEngine setup(env);
    ASSERT_TRUE(setup.connected);

    auto answer = setup.client->download(7);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->requestID, 7);
    EXPECT_TRUE(answer->success);
    EXPECT_EQ(answer->value, scriptsBase(env) + "/scripts");
    EXPECT_EQ(snapshot(answer->value), kVersion120);
    EXPECT_EQ(versionInFile(env), "1.2.0");
    // After a successful install no temporary archive or swap folder may remain.
    for (const char* leftover : {"archive.zip", "scripts.new", "scripts.old"})
        EXPECT_FALSE(fs::exists(scriptsBase(env) + "/" + leftover)) << leftover;
    // The base folder is private to the owner (0700) and the version file is owner read/write
    // (0600).
    EXPECT_EQ(permissionBits(scriptsBase(env)), 0700);
    EXPECT_EQ(permissionBits(scriptsBase(env) + "/midi-remote-scripts-version.json"), 0600);

    auto& fake = backend.fake();
    // A single request makes one discovery lookup, one product GET and one archive GET. The
    // archive GET carries no Authorization header.
    EXPECT_EQ(fake.requestsTo("GET", "/rest/zelk-midi-remote-scripts").size(), 1u);
    EXPECT_EQ(fake.requestsTo("GET", "/midi-remote-scripts").size(), 1u);
    auto archiveGets = fake.requestsTo("GET", "/fixtures/scripts-1.2.0.zip");
    ASSERT_EQ(archiveGets.size(), 1u);
    EXPECT_FALSE(archiveGets[0]["headers"].contains("Authorization"));

    // The second request fetches the product again (two product GETs) but not the archive, because
    // 1.2.0 is already on disk; the log line confirms that skip.
    auto again = setup.client->download(8);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->success);
    EXPECT_EQ(again->value, answer->value);
    EXPECT_EQ(backend.archiveGets(), 1u);
    EXPECT_EQ(fake.requestsTo("GET", "/midi-remote-scripts").size(), 2u);
    EXPECT_NE(setup.engine->logText().find(
                  "MidiRemoteScriptsService: version 1.2.0 already downloaded, skipping download"),
              std::string::npos);
}

// One way the 1.3.0 update fails: `offer` sets up the fake with the given work folder, and `log`
// is the line the engine must write for that failure.
struct FailureCase {
    const char* name;
    std::function<void(ScriptsBackend& backend, const std::string& work)> offer;
    const char* log;  // a line the engine logs
};

// gtest prints the case by its name rather than dumping the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

std::string archive130(const std::string& work) { return makeZip(work, kVersion130); }

class MidiRemoteScriptsFailureTest : public MidiRemoteScriptsProcessTest,
                                     public ::testing::WithParamInterface<FailureCase> { };

// Whatever the failure, the answer is unsuccessful but still names the 1.2.0 folder, and the disk
// keeps 1.2.0 with nothing extra.
TEST_P(MidiRemoteScriptsFailureTest, CurrentScriptsStayAndAreHandedOut)
{
    const FailureCase& c = GetParam();
    ScriptsEngine setup(env);
    ASSERT_TRUE(setup.connected);
    std::string folder = install120(*setup.client);
    // Archive GETs are counted from here, so the GET made by the 1.2.0 install is left out.
    size_t getsBefore = backend.archiveGets();

    c.offer(backend, env.tmpDir());
    auto answer = setup.client->download(2);

    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->success);
    EXPECT_EQ(answer->value, folder);
    EXPECT_EQ(snapshot(folder), kVersion120);
    EXPECT_EQ(versionInFile(env), "1.2.0");
    EXPECT_FALSE(fs::exists(scriptsBase(env) + "/scripts.new"));
    expectNothingElseCreated(env);
    // The `../x` entry of the EntryClimbingOut case would land here if the unpack escaped the
    // folder.
    EXPECT_FALSE(fs::exists(fs::path(scriptsBase(env)) / "x"));
    EXPECT_TRUE(setup.engine->waitForLog(c.log)) << setup.engine->logText();
    EXPECT_TRUE(setup.engine->waitForLog("MidiRemoteScriptsService: falling back to previously downloaded scripts at " +
                                         folder));
    // Each failure costs exactly one archive GET; the failures are not retried within one request.
    EXPECT_EQ(backend.archiveGets(), getsBefore + 1);

    // Not recorded as installed: the next request tries again.
    auto next = setup.client->download(3);
    // Because the version file still says 1.2.0, the next request fetches the archive again
    // (getsBefore + 2).
    ASSERT_TRUE(next);
    EXPECT_EQ(backend.archiveGets(), getsBefore + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MidiRemoteScriptsFailureTest,
    ::testing::Values(
        FailureCase{"BodyOneByteShort",
                    [](ScriptsBackend& backend, const std::string& work) {
                        // The product announces one byte more than the body holds, so the size
                        // check fails before the checksum is compared.
                        std::string bytes = archive130(work);
                        backend.offer("s.zip", bytes, "1.3.0",
                                      productFor(backend.archiveUrl("s.zip"), "1.3.0", sha256Hex(bytes),
                                                 static_cast<int64_t>(bytes.size()) + 1));
                    },
                    "Size mismatch"},
        FailureCase{"WrongChecksum",
                    [](ScriptsBackend& backend, const std::string& work) {
                        // The declared digest is that of the body with "x" appended, so the size
                        // matches and only the checksum fails.
                        std::string bytes = archive130(work);
                        backend.offer("s.zip", bytes, "1.3.0",
                                      productFor(backend.archiveUrl("s.zip"), "1.3.0", sha256Hex(bytes + "x"),
                                                 static_cast<int64_t>(bytes.size())));
                    },
                    "Checksum mismatch"},
        FailureCase{"CorruptZip",
                    [](ScriptsBackend& backend, const std::string&) {
                        // The second entry's data does not match its CRC: the first is written.
                        ZipEntry bad{"Device/map.py", "CONTROLS = []\n"};
                        // The first occurrence of "CONTROLS" is the second entry's data, so
                        // replacing its first letter breaks that entry's CRC and tar reports exit
                        // code 1.
                        std::string bytes = writeZip({{"__init__.py", "# 1.3.0\n"}, bad});
                        bytes[bytes.find("CONTROLS")] = 'X';
                        backend.offer("s.zip", bytes, "1.3.0");
                    },
                    "TarArchiveExtractor: tar exited with code 1"},
        FailureCase{
            "EntryClimbingOut",
            [](ScriptsBackend& backend, const std::string&) {
                // An entry named `../x` points above the extract folder, and tar rejects it with
                // exit code 1.
                backend.offer("s.zip", writeZip({{"__init__.py", "# 1.3.0\n"}, {"../x", "outside\n"}}), "1.3.0");
            },
            "TarArchiveExtractor: tar exited with code 1"},
        FailureCase{"LinkToTmp",
                    [](ScriptsBackend& backend, const std::string&) {
                        // A symbolic link entry whose target is `/tmp`, an absolute path outside
                        // the folder. The engine refuses it with its own log line that names the
                        // link.
                        backend.offer("s.zip",
                                      writeZip({{"__init__.py", "# 1.3.0\n"}, {"tmp", "/tmp", S_IFLNK | 0777}}),
                                      "1.3.0");
                    },
                    "link leads outside the folder: tmp"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(MidiRemoteScriptsProcessTest, OverlappingRequestsAreServedOneAfterTheOther)
{
    // Both requests must end up with 1.3.0 from a single archive GET, which shows the second is
    // served after the first rather than as a parallel download.
    backend.offer("scripts-1.3.0.zip", makeZip(env.tmpDir(), kVersion130), "1.3.0");
    // The archive takes a while, so the second request arrives during the first.
    backend.fake().addFaults({{{"match", "GET /fixtures/"}, {"delayMs", 300}}});
    ScriptsEngine setup(env);
    ASSERT_TRUE(setup.connected);

    // `request` only sends, so both requests are in flight before either answer is awaited.
    ASSERT_TRUE(setup.client->request(11));
    ASSERT_TRUE(setup.client->request(12));
    auto first = setup.client->waitForResponse(11);
    auto second = setup.client->waitForResponse(12);

    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->success);
    EXPECT_TRUE(second->success);
    // The second request is answered from what the first installed, so both answers name the same
    // folder.
    EXPECT_EQ(first->value, second->value);
    EXPECT_EQ(backend.archiveGets(), 1u);
    EXPECT_EQ(snapshot(first->value), kVersion130);
    EXPECT_EQ(versionInFile(env), "1.3.0");
}

// The engine killed at random moments of a download and unpack of a large archive: the scripts
// folder always holds one whole version, the version file never names a newer one, and the next
// request completes the update.
TEST_F(MidiRemoteScriptsProcessTest, KilledEngineNeverLeavesBrokenScripts)
{
    // A random seed per run, so the kill moments differ between runs.
    std::mt19937 random(std::random_device{}());
    // 20 MiB (20 × 1,048,576 = 20,971,520 bytes) of random data that compression cannot shrink, so
    // downloading, hashing and unpacking take long enough to be interrupted.
    std::string noise(20u << 20, '\0');
    for (char& byte : noise)
        byte = static_cast<char>(random());
    Tree large = kVersion130;
    large["Device/samples.bin"] = noise;
    std::string bytes = makeZip(env.tmpDir(), large);
    // Checks that the zip did not shrink the noise below 20 MiB, so the timing assumption above
    // holds.
    ASSERT_GT(bytes.size(), 20u << 20);
    {
        ScriptsEngine setup(env);
        ASSERT_TRUE(setup.connected);
        // The scope ends the engine before the kill rounds, so each round starts its own engine
        // with 1.2.0 installed.
        install120(*setup.client);
    }
    backend.offer("scripts-1.3.0.zip", bytes, "1.3.0");

    int killsDuringUnpack = 0;
    // Twenty rounds, alternating a random delay of 0–999 ms with a kill 0–59 ms after
    // `scripts.new` appears.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ScriptsEngine setup(env);
        ASSERT_TRUE(setup.connected);
        ASSERT_TRUE(setup.client->request(100 + round));
        if (round % 2 == 0) {
            // Anywhere in the download, hash and unpack.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1000));
        } else {
            // Once the unpacking has begun, a little later.
            EngineProcess::waitFor([&] { return fs::exists(scriptsBase(env) + "/scripts.new"); }, 10s);
            // If `scripts.new` never appears within 10 s, `waitFor` returns and the kill still
            // happens at that point.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
        }
        // Counts the rounds killed while the unpack folder existed; it is reported only as a test
        // property, not asserted.
        killsDuringUnpack += fs::exists(scriptsBase(env) + "/scripts.new") ? 1 : 0;
        setup.kill();

        // A swap cut short is put back by the next run; what a client would see then:
        std::string scripts = scriptsBase(env) + "/scripts";
        // With `scripts` gone, a swap was cut between its two renames, and `scripts.old` holds the
        // version the next run restores.
        if (!fs::exists(scripts))
            scripts = scriptsBase(env) + "/scripts.old";
        Tree content = snapshot(scripts);
        std::string version = versionInFile(env);
        // Content that is not 1.3.0 must be 1.2.0, and the version file must then still say 1.2.0,
        // so it never names a version newer than the folder.
        if (content != large) {
            EXPECT_TRUE(content == kVersion120) << "the scripts folder is neither version";
            EXPECT_EQ(version, "1.2.0");
        }
        EXPECT_TRUE(version == "1.2.0" || version == "1.3.0") << version;
        // Rewriting the file to 1.2.0 makes the next round start a full download again instead of
        // skipping it.
        if (version == "1.3.0") {
            // Killed too late: pretend 1.3.0 is not recorded yet, so the next round downloads it.
            writeBytes(scriptsBase(env) + "/midi-remote-scripts-version.json", R"({"version": "1.2.0"})");
        }
    }
    // `RecordProperty` writes the count into the test's XML output for inspection.
    RecordProperty("kills_during_unpack", killsDuringUnpack);

    // A fresh engine after all the kills must repair any cut swap and finish 1.3.0, leaving no
    // `scripts.new`.
    ScriptsEngine setup(env);
    ASSERT_TRUE(setup.connected);
    auto answer = setup.client->download(999);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->success);
    EXPECT_TRUE(snapshot(answer->value) == large);
    EXPECT_EQ(versionInFile(env), "1.3.0");
    EXPECT_FALSE(fs::exists(scriptsBase(env) + "/scripts.new"));
}

}  // namespace

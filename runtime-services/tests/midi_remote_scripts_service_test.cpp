// The MIDI remote scripts service in-process, on the engine context with the real transport and
// extractor, against the fake backend.

#include "runtime-services/MidiRemoteScriptsService.h"

#include "PipelineTestSupport.h"
#include "MidiScriptsTestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::ScriptsTest;

namespace {

// Runs the MIDI remote scripts service in-process, on the engine context with the real transport
// and extractor, against the fake backend. The fixture builds the service on the context and its
// queue, serves an archive from the fake's fixtures folder and sends one request. It waits until
// the callback ran and the queue is empty, then checks the single answer, the files and the
// captured log. Parameterised suites cover product answers the service cannot use and which
// installed states trigger a download. The free functions for parsing and comparing versions and
// for checking checksums are tested directly at the end.
const Tree kScripts = {{"__init__.py", "# scripts\n"}, {"Device/map.py", "MAP = 1\n"}};

class MidiRemoteScriptsServiceTest : public PipelineTest::WithFakeBackendContext {
protected:
    void SetUp() override
    {
        WithFakeBackendContext::SetUp();
        // The service holds references to the context and the queue, so it is created after the
        // base set-up.
        service_ = std::make_unique<MidiRemoteScriptsService>(*context_, queue_);
        // The fake serves files under this folder at `/fixtures/`, which is where `offer` writes
        // the archive.
        fs::create_directories(fake_.dir() + "/fixtures");
    }
    void TearDown() override
    {
        // The service is destroyed before the base tear-down, so its worker ends while the context
        // and the fake still exist.
        service_.reset();
        WithFakeBackendContext::TearDown();
    }

    // `scriptsFolder` is read again on each call, so the path follows the current environment, as
    // the folders test shows.
    std::string base() const { return fs::path(service_->scriptsFolder()).string(); }

    // Serves the archive and offers it as the version.
    void offer(const std::string& bytes, const std::string& version, const std::string& href = "")
    {
        writeBytes(fake_.dir() + "/fixtures/s.zip", bytes);
        // With no `href` the archive's address is the fake's own fixtures URL. The declared
        // checksum and size always match the bytes written, so these offers are valid unless a
        // test adds a fault.
        fake_.setMidiRemoteScriptsProduct(productFor(href.empty() ? fake_.baseUrl() + "/fixtures/s.zip" : href, version,
                                                     sha256Hex(bytes), static_cast<int64_t>(bytes.size())));
    }

    DownloadMidiRemoteScriptsResponseMessage request(int32_t requestID = 1)
    {
        // The callback captures these locals by reference. That works only because `pollUntil`
        // waits here until it has run.
        bool done = false;
        DownloadMidiRemoteScriptsResponseMessage answer;
        DownloadMidiRemoteScriptsMessage message;
        message.requestID = requestID;
        message.senderID = "sender";
        service_->downloadMidiRemoteScripts(message, [&](const DownloadMidiRemoteScriptsResponseMessage& response) {
            // Fails the test if the service calls back a second time for one request.
            EXPECT_FALSE(done) << "answered twice";
            answer = response;
            done = true;
        });
        EXPECT_TRUE(pollUntil(done));
        // The answer must leave nothing queued on the context.
        EXPECT_TRUE(queue_.empty());
        return answer;
    }

    static std::set<std::string> entriesOf(const std::string& folder)
    {
        std::set<std::string> names;
        std::error_code ec;
        // The error_code overloads make a missing folder yield an empty set instead of throwing,
        // and the loop stops at the first error.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            names.insert(it->path().filename().string());
        return names;
    }

    size_t archiveGets() const { return fake_.requestsTo("GET", "/fixtures/s.zip").size(); }

    TestSupport::LogCapture log_;
    std::unique_ptr<MidiRemoteScriptsService> service_;
};

TEST_F(MidiRemoteScriptsServiceTest, FoldersFollowTheEnvironment)
{
    // In the default environment the folder sits under `Data`. Switching to Staging moves it under
    // `Data_staging`, and the extract folder, archive and version file follow the new folder.
    EXPECT_EQ(service_->scriptsFolder(), environment_.makerFolder() + "/Tarvoline Runtime/Data/MIDI Remote Scripts");
    EXPECT_EQ(service_->extractFolder(), service_->scriptsFolder() + "/scripts");
    EXPECT_EQ(service_->archivePath(), service_->scriptsFolder() + "/archive.zip");
    EXPECT_EQ(service_->versionFilePath(), service_->scriptsFolder() + "/midi-remote-scripts-version.json");
    context_->authConfiguration().setEnvironment(EnvironmentType::Staging);
    EXPECT_EQ(service_->scriptsFolder(),
              environment_.makerFolder() + "/Tarvoline Runtime/Data_staging/MIDI Remote Scripts");
}

// A product answer the service cannot use, and the error line it must log exactly once.
struct ProductCase {
    const char* name;
    nlohmann::json content;
    const char* log;
};

void PrintTo(const ProductCase& c, std::ostream* out) { *out << c.name; }

// Every field has the right type, so the product parses and only the platform decides the match.
// The address points at port 1 and is never fetched.
nlohmann::json artifact(const std::string& platform)
{
    return {{"href", "http://127.0.0.1:1/none"},
            {"version", "9.0"},
            {"checksum", "00"},
            {"platform", platform},
            {"fileSize", 1}};
}

nlohmann::json choice(const std::string& name, nlohmann::json artifacts)
{
    return {{"downloadChoiceId", "c"}, {"name", name}, {"artifacts", std::move(artifacts)}};
}

nlohmann::json product(nlohmann::json choices)
{
    return {{"productId", "p"}, {"name", "n"}, {"downloadChoices", std::move(choices)}};
}

class MidiRemoteScriptsProductTest : public MidiRemoteScriptsServiceTest,
                                     public ::testing::WithParamInterface<ProductCase> { };

// No scripts exist, so after the error the answer is an unsuccessful empty value and a fallback
// warning is logged.
TEST_P(MidiRemoteScriptsProductTest, UnusableProductFallsBack)
{
    const ProductCase& c = GetParam();
    fake_.setMidiRemoteScriptsProduct(c.content);

    auto answer = request(4);

    EXPECT_EQ(answer.requestID, 4);
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.value, "");
    EXPECT_EQ(log_.count(c.log), 1) << log_.text();
    EXPECT_EQ(log_.count("[warning] MidiRemoteScriptsService: no previously downloaded scripts available for fallback"),
              1);
}

// The first three cases fail while parsing: a missing `downloadChoices`, an array, and a text
// `fileSize`. The choice name must match case for case. Only the first choice named
// `midi-remote-script` is searched, so a MAC artifact in a second choice with that name is not
// found.
INSTANTIATE_TEST_SUITE_P(
    Cases, MidiRemoteScriptsProductTest,
    ::testing::Values(ProductCase{"ChoicesMissing",
                                  {{"productId", "p"}, {"name", "n"}},
                                  "[error] MidiRemoteScriptsService: Failed to parse PDP product: "},
                      ProductCase{"NotAnObject", nlohmann::json::array({1, 2}),
                                  "[error] MidiRemoteScriptsService: Failed to parse PDP product: "},
                      ProductCase{"FileSizeAsText",
                                  product({choice("midi-remote-script", {{{"href", "h"},
                                                                          {"version", "1"},
                                                                          {"checksum", "c"},
                                                                          {"platform", "MAC"},
                                                                          {"fileSize", "12"}}})}),
                                  "[error] MidiRemoteScriptsService: Failed to parse PDP product: "},
                      ProductCase{"NoChoices", product(nlohmann::json::array()),
                                  "[error] MidiRemoteScriptsService: downloadChoice not found"},
                      ProductCase{"ChoiceNameDiffersInCase", product({choice("MIDI-remote-script", {artifact("MAC")})}),
                                  "[error] MidiRemoteScriptsService: downloadChoice not found"},
                      ProductCase{"FirstChoiceLacksMac",
                                  product({choice("midi-remote-script", {artifact("WIN")}),
                                           choice("midi-remote-script", {artifact("MAC")})}),
                                  "[error] MidiRemoteScriptsService: artifact not found"}),
    [](const ::testing::TestParamInfo<ProductCase>& info) { return std::string(info.param.name); });

// An installed state and an offered version. `downloads` says whether the archive must be fetched.
struct InstalledCase {
    const char* name;
    const char* versionFile;  // nullptr: none
    bool scriptsPresent;
    const char* offered;
    bool downloads;
};

void PrintTo(const InstalledCase& c, std::ostream* out) { *out << c.name; }

class MidiRemoteScriptsInstalledTest : public MidiRemoteScriptsServiceTest,
                                       public ::testing::WithParamInterface<InstalledCase> { };

TEST_P(MidiRemoteScriptsInstalledTest, DownloadsOnlyWhatIsNewerOrMissing)
{
    const InstalledCase& c = GetParam();
    // The seeded `old.py` marks the folder as present. If no download happens it is the only file.
    if (c.versionFile)
        writeBytes(service_->versionFilePath(), c.versionFile);
    if (c.scriptsPresent)
        writeBytes(service_->extractFolder() + "/old.py", "old\n");
    offer(makeZip(environment_.tmpDir(), kScripts), c.offered);

    auto answer = request();

    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.value, service_->extractFolder());
    EXPECT_EQ(archiveGets(), c.downloads ? 1u : 0u);
    const Tree untouched = {{"old.py", "old\n"}};
    // After a download the folder holds exactly the archive's files, so `old.py` is gone.
    EXPECT_EQ(snapshot(service_->extractFolder()), c.downloads ? kScripts : untouched);
}

// "2.0" and "2.0.0" count as equal, so no download while the folder exists. 1.10 is newer than
// 1.9, which is a number-by-number comparison and not a text one. A version file that is a number,
// not an object, not JSON or missing counts as nothing installed.
INSTANTIATE_TEST_SUITE_P(
    Cases, MidiRemoteScriptsInstalledTest,
    ::testing::Values(InstalledCase{"SameVersionLonger", R"({"version": "2.0"})", true, "2.0.0", false},
                      InstalledCase{"SameVersionFolderMissing", R"({"version": "2.0"})", false, "2.0.0", true},
                      InstalledCase{"OlderOffered", R"({"version": "1.10"})", true, "1.9", false},
                      InstalledCase{"NewerOffered", R"({"version": "1.9"})", true, "1.10", true},
                      InstalledCase{"VersionIsANumber", R"({"version": 3})", true, "1.0", true},
                      InstalledCase{"NotAnObject", R"(["1.0"])", true, "1.0", true},
                      InstalledCase{"NotJson", "version 1.0", true, "1.0", true},
                      InstalledCase{"NoVersionFile", nullptr, true, "1.0", true}),
    [](const ::testing::TestParamInfo<InstalledCase>& info) { return std::string(info.param.name); });

TEST_F(MidiRemoteScriptsServiceTest, ProductCarriesTheBearerAndTheArchiveDoesNot)
{
    // Signing in gives the product request a bearer token, so the test can check it is not passed
    // on to the archive address.
    signIn();
    offer(makeZip(environment_.tmpDir(), kScripts), "1.0");

    EXPECT_TRUE(request().success);

    auto products = fake_.requestsTo("GET", "/midi-remote-scripts");
    ASSERT_EQ(products.size(), 1u);
    // `rfind(..., 0) == 0` is a prefix test: the header starts with "Bearer ".
    EXPECT_EQ(products[0]["headers"].value("Authorization", "").rfind("Bearer ", 0), 0u);
    auto archives = fake_.requestsTo("GET", "/fixtures/s.zip");
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_FALSE(archives[0]["headers"].contains("Authorization"));
}

TEST_F(MidiRemoteScriptsServiceTest, ServiceGoingWhileTheArchiveIsHeldJoinsItsWorkerAndAnswersNothing)
{
    signIn();
    offer(makeZip(environment_.tmpDir(), kScripts), "1.0");
    // The hang fault holds the archive GET open until `release`.
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /fixtures/s.zip"}, {"hang", true}}}));
    // Counted before the request, so the two later checks measure the threads the download added.
    const int threadsBefore = TestSupport::processThreadCount();
    bool answered = false;
    DownloadMidiRemoteScriptsMessage message;
    message.requestID = 1;
    message.senderID = "sender";
    service_->downloadMidiRemoteScripts(message,
                                        [&](const DownloadMidiRemoteScriptsResponseMessage&) { answered = true; });
    bool held = false;
    // The fake records a request when it answers it, so the download's start is read from the log.
    pollUntil(held, [&] { held = log_.count("Downloading the archive of version") == 1; });
    ASSERT_TRUE(held);

    // The transport's transfer stays; the service's check of it is joined.
    service_.reset();
    // One extra thread remains, the transport's held transfer, while the service's own worker has
    // been joined.
    EXPECT_TRUE(TestSupport::threadCountReturnsTo(threadsBefore + 1));
    ASSERT_TRUE(fake_.release());
    // Releasing the hang lets the transfer end and the thread count return to where it started.
    // The callback is never called.
    EXPECT_TRUE(TestSupport::threadCountReturnsTo(threadsBefore));
    EXPECT_FALSE(answered);
}

TEST_F(MidiRemoteScriptsServiceTest, LocalFileAddressCountsAsDownloadedUnlessEmpty)
{
    std::string bytes = makeZip(environment_.tmpDir(), kScripts);
    std::string path = environment_.tmpDir() + "/local.zip";
    writeBytes(path, bytes);
    offer(bytes, "1.0", "file://" + path);
    auto answer = request();
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(snapshot(answer.value), kScripts);

    writeBytes(path, "");
    // An empty file with a matching size of 0 and the digest of "" still fails as a download. The
    // answer then falls back to the folder the first request installed.
    fake_.setMidiRemoteScriptsProduct(productFor("file://" + path, "2.0", sha256Hex(""), 0));
    answer = request();
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.value, service_->extractFolder());
    EXPECT_EQ(log_.count("[error] MidiRemoteScriptsService: Failed download with error msg "), 1) << log_.text();
}

// An archive larger than its signed size ends at the first byte over it, announced or not:
// nothing is stored or unpacked, the part received so far is gone, and a line names the
// address and the limit.
TEST_F(MidiRemoteScriptsServiceTest, ArchiveLargerThanAnnouncedIsRefusedWhileReceiving)
{
    std::string bytes = makeZip(environment_.tmpDir(), kScripts);
    // The fault sends 4 MiB more than the signed size, once with the larger length announced and
    // once without announcing it.
    for (const char* kind : {"oversized", "oversized-unannounced"}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(fake_.clearFaults());
        ASSERT_TRUE(fake_.addFaults(
            {{{"match", "GET /fixtures/s.zip"}, {"kind", kind}, {"bytes", bytes.size() + 4 * 1024 * 1024}}}));
        offer(bytes, "1.0");
        // Counted before each round, so the second kind must add exactly one line of its own.
        int before = log_.count("larger than its limit");

        auto answer = request();

        EXPECT_FALSE(answer.success);
        EXPECT_FALSE(fs::exists(service_->archivePath()));
        EXPECT_FALSE(fs::exists(service_->extractFolder()));
        // Not even a partial archive or an empty extract folder is left in the base folder.
        EXPECT_EQ(entriesOf(base()), std::set<std::string>{}) << "nothing of the archive stays";
        EXPECT_EQ(log_.count("Http GET answer from " + fake_.baseUrl() +
                             "/fixtures/s.zip is larger than its limit of " + std::to_string(bytes.size()) +
                             " bytes; refused"),
                  before + 1)
            << log_.text();
    }
}

TEST_F(MidiRemoteScriptsServiceTest, UnwritableVersionFileStillSucceeds)
{
    // A directory standing at the version file's path makes writing the file fail.
    fs::create_directories(service_->versionFilePath() + "/in-the-way");
    offer(makeZip(environment_.tmpDir(), kScripts), "1.0");

    auto answer = request();

    // The version file is not part of success: the scripts are extracted and handed out, and only
    // an error is logged.
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(snapshot(answer.value), kScripts);
    EXPECT_EQ(log_.count("[error] MidiRemoteScriptsService: Failed to write version file"), 1) << log_.text();
    EXPECT_EQ(log_.count("[info] MidiRemoteScriptsService: Scripts extracted to " + service_->extractFolder() +
                         ". Sending result back."),
              1);
}

TEST_F(MidiRemoteScriptsServiceTest, BackendFailureWithoutScriptsAnswersEmpty)
{
    // A 500 from the product route means no archive is fetched. With nothing installed the value
    // is empty.
    fake_.addFaults({{{"match", "GET /midi-remote-scripts"}, {"status", 500}, {"body", "{}"}}});
    auto answer = request();
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.value, "");
    EXPECT_EQ(archiveGets(), 0u);
}

struct VersionCase {
    const char* text;
    std::vector<int32_t> numbers;
};

TEST(ScriptsVersion, ParsesLikeTheBackendWritesThem)
{
    // Worked cases: empty segments are dropped (".1..2." gives {1, 2}). A segment with a numeric
    // prefix gives that number and one without gives 0 ("3b.x" gives {3, 0}). A sign is kept
    // ("+7", "-5"). A value past the int32 range gives 0 ("2147483648" gives 0). Empty text gives
    // no numbers.
    const VersionCase cases[] = {
        {"1.2.0", {1, 2, 0}}, {"1.10", {1, 10}},        {".1..2.", {1, 2}}, {"3b.x", {3, 0}},
        {" 4.-5", {4, -5}},   {"2147483648.1", {0, 1}}, {"", {}},           {"+7", {7}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseScriptsVersion(c.text), c.numbers) << c.text;
}

TEST(ScriptsVersion, NewerComparesPositionByPosition)
{
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // "2.0" is not newer than "2.0.0" but "2.0.1" is newer than "2.0", so a missing position never
    // makes the longer or the shorter version newer by itself.
    const Case cases[] = {{"1.10", "1.9", true},  {"1.9", "1.10", false},   {"2.0", "2.0.0", false},
                          {"2.0.1", "2.0", true}, {"1.3.0", "1.2.9", true}, {"1.0", "1.0", false}};
    for (const auto& c : cases)
        EXPECT_EQ(isScriptsVersionNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(ScriptsChecksum, LettersInEitherCaseOnlyTheDigest)
{
    std::vector<uint8_t> body = {'a', 'b', 'c'};
    std::string digest = sha256Hex("abc");
    // Hex letters in either case pass. Any extra character (a leading space) or a missing one (63
    // of 64 digits) fails.
    EXPECT_TRUE(isArtifactChecksumValid(cryptoProvider(), body, digest));
    EXPECT_TRUE(isArtifactChecksumValid(cryptoProvider(), body, toUpper(digest)));
    EXPECT_FALSE(isArtifactChecksumValid(cryptoProvider(), body, " " + digest));
    EXPECT_FALSE(isArtifactChecksumValid(cryptoProvider(), body, digest.substr(0, 63)));
}

}  // namespace

// Hub content end to end: the engine program as a child process, a runtime client over real
// nng, the fake backend on 127.0.0.1 and a temporary HOME.

#include "runtime-services/HubContentStore.h"

#include "HubTestSupport.h"
#include "RuntimeTestSupport.h"

#include "fake-backend/FakeBackendProcess.h"
#include "ipc/RuntimePayloads.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <map>
#include <random>

namespace Tarvoline::Zelk {
namespace {

using namespace TestSupport;
using namespace std::chrono_literals;
namespace bfs = boost::filesystem;

// With values that need percent-encoding in the URL; key "tarvoline-rivet prox-12.1-trial".
DownloadHubContentMessage hubRequest(int32_t requestID, std::string language = "en")
{
    // Builds on the shared request and overrides three fields with a space, mixed case and a '?'.
    // ColdThenWarmRequest expects them in the target as "rivet%20pro", "x" and "AB12%3FC".
    DownloadHubContentMessage request = HubTest::hubRequest(requestID, std::move(language));
    request.applicationName = "Rivet Pro";
    request.applicationDerivate = "X";
    request.value = "ab12?c";
    return request;
}

// A runtime client asking for hub content.
class HubClient : public RuntimeTest::RuntimeClient {
public:
    explicit HubClient(pid_t enginePid) : RuntimeClient(enginePid, "T1_1.0.rt.") { }

    bool request(DownloadHubContentMessage request)
    {
        // Overwrites any sender id in the request with this client's own, which the engine uses to
        // route the answer back.
        request.senderID = senderID();
        return send(kMsgDownloadHubContent, request);
    }

    // The answer to the request, once it has arrived.
    std::optional<DownloadHubContentResponseMessage> answer(int32_t requestID, std::chrono::milliseconds timeout = 20s)
    {
        // Waits up to timeout for a response of this kind with this requestID. The optional is
        // empty if none arrives.
        return waitForAnswer<DownloadHubContentResponseMessage>(kMsgDownloadHubContentResponse, requestID, timeout);
    }
};

class HubContentProcessTest : public ::testing::Test {
protected:
    // The fake backend starts at construction, without proxies; SetUp only checks that it is
    // running.
    HubContentProcessTest() : fake_(withoutProxies()) { }

    void SetUp() override
    {
        ASSERT_TRUE(fake_.running());
        // boost's create_directories returns false when the folder already exists, so this also
        // asserts a fresh fixtures folder.
        ASSERT_TRUE(bfs::create_directories(fake_.dir() + "/fixtures"));
        // The settings point the engine at this fake backend, so they must be written before any
        // startEngine.
        ASSERT_TRUE(RuntimeTest::writeEngineSettings(env_, fake_));
    }

    std::unique_ptr<EngineProcess> startEngine()
    {
        auto engine = std::make_unique<EngineProcess>(env_);
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
        // returns a value. The engine is returned even if it failed to start.
        EXPECT_TRUE(engine->waitUntilRunning()) << engine->logText();
        return engine;
    }

    void serveImage(const std::string& name, const std::string& bytes)
    {
        // A file written here is served by the fake at /fixtures/<name>, which is the path the
        // image requests below are checked against.
        ASSERT_TRUE(writeFileText(fake_.dir() + "/fixtures/" + name, bytes));
    }
    // The images of threeImageDocument, small.
    void serveThreeImages()
    {
        serveImage("banner.png", "B");
        serveImage("tile-1.jpg", "T1");
        serveImage("tile-2.png", "T2");
    }
    static std::string threeImageBytes(const std::string& name)
    {
        // Mirrors serveThreeImages: "banner.png" maps to "B", "tile-1.jpg" to "T1", and any other
        // name to "T2".
        return name == "banner.png" ? "B" : name == "tile-1.jpg" ? "T1" : "T2";
    }

    std::string contentFolder() const { return env_.makerFolder() + "/Tarvoline Runtime/Data/Hub Content"; }
    std::string documentPath(const std::string& language = "en") const
    {
        // The folder is named after the content key and the file after the language, for example
        // ".../en.json".
        return contentFolder() + "/tarvoline-rivet prox-12.1-trial/" + language + ".json";
    }

    // Each image member of the stored document: the absolute path of a file holding `bytesOf`
    // its name. False (with a note) when not.
    ::testing::AssertionResult documentNamesCompleteImages(
        const std::function<std::string(const std::string&)>& bytesOf)
    {
        std::string text = readFileText(documentPath());
        // Parsing with exceptions off yields a discarded value for bad text, so a half-written
        // document turns into a test failure that shows the text.
        nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
        if (document.is_discarded())
            return ::testing::AssertionFailure() << "the document does not parse: " << text;
        std::vector<std::string> names;
        // paths[i] is compared with names[i] below, so this list and the walk are taken to meet
        // image members in the same order.
        collectImageFileNames(document, names);
        std::vector<std::string> paths;
        // A depth-first walk that takes each string "image" member and descends into everything
        // else, both objects and arrays.
        std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& value) {
            if (value.is_object()) {
                for (auto& [key, member] : value.items()) {
                    if (key == "image" && member.is_string())
                        paths.push_back(member);
                    else
                        walk(member);
                }
            } else if (value.is_array()) {
                for (auto& element : value)
                    walk(element);
            }
        };
        walk(document);
        for (size_t i = 0; i < paths.size(); ++i) {
            // The served "tile-1.jpg?v=3" must end up as contentFolder()/images/tile-1.jpg:
            // bytesOf is keyed by the bare name, so the query is expected to be gone.
            if (paths[i] != contentFolder() + "/images/" + names[i])
                return ::testing::AssertionFailure() << "not a local image path: " << paths[i];
            // Whole contents are compared, so a truncated image fails here.
            if (readFileText(paths[i]) != bytesOf(names[i]))
                return ::testing::AssertionFailure() << "incomplete image: " << paths[i];
        }
        return ::testing::AssertionSuccess();
    }

    TestEnvironment env_;
    FakeBackendProcess fake_;
};

nlohmann::json threeImageDocument()
{
    // tile-1's query string and the nesting, an object member plus an array of objects, drive both
    // branches of the walk.
    return {{"title", "Hub"},
            {"banner", {{"image", "banner.png"}}},
            {"tiles", {{{"image", "tile-1.jpg?v=3"}, {"caption", "one"}}, {{"image", "tile-2.png"}}}}};
}

TEST_F(HubContentProcessTest, ColdThenWarmRequest)
{
    // tile-1 is 70000 bytes, much larger than the other two.
    const std::map<std::string, std::string> bytes = {{"banner.png", "BANNER"},
                                                      {"tile-1.jpg", std::string(70000, 't')},
                                                      {"tile-2.png", "TILE2"}};
    for (const auto& [name, content] : bytes)
        serveImage(name, content);
    ASSERT_TRUE(fake_.setHubDocument(threeImageDocument()));
    auto engine = startEngine();
    HubClient client(engine->pid());
    ASSERT_TRUE(client.connect());

    // Wall-clock seconds taken before and after the request bracket the update time the engine
    // writes into cache.json.
    int64_t before = static_cast<int64_t>(std::time(nullptr));
    ASSERT_TRUE(client.request(hubRequest(1)));
    auto answer = client.answer(1);
    ASSERT_TRUE(answer) << engine->logText();
    EXPECT_TRUE(answer->success) << engine->logText();
    EXPECT_EQ(answer->value, documentPath());
    int64_t after = static_cast<int64_t>(std::time(nullptr));

    // A cold request calls each hub REST endpoint exactly once.
    EXPECT_EQ(fake_.requestsTo("GET", "/rest/zelk-hub-content").size(), 1u);
    EXPECT_EQ(fake_.requestsTo("GET", "/rest/zelk-hub-asset-base-url").size(), 1u);
    std::vector<std::string> hubTargets;
    std::vector<std::string> imagePaths;
    for (const auto& entry : fake_.requests()) {
        std::string path = entry["path"];
        // rfind(prefix, 0) == 0 is a starts-with test.
        if (path.rfind("/hub/", 0) == 0)
            hubTargets.push_back(entry["target"]);
        if (path.rfind("/fixtures/", 0) == 0) {
            imagePaths.push_back(path);
            // Image downloads must go out without an Authorization header.
            EXPECT_FALSE(entry["headers"].contains("Authorization")) << entry.dump();
        }
    }
    // One document request, with since=0 because nothing was stored yet.
    EXPECT_EQ(hubTargets, std::vector<std::string>{"/hub/tarvoline/rivet%20pro/x/12.1/en/trial/AB12%3FC?since=0"});
    std::sort(imagePaths.begin(), imagePaths.end());
    EXPECT_EQ(imagePaths,
              (std::vector<std::string>{"/fixtures/banner.png", "/fixtures/tile-1.jpg", "/fixtures/tile-2.png"}));
    EXPECT_TRUE(documentNamesCompleteImages([&](const std::string& name) { return bytes.at(name); }));
    // cache.json sits beside the language files and maps each language to its last update time in
    // seconds.
    nlohmann::json cache = nlohmann::json::parse(
        readFileText(bfs::path(documentPath()).parent_path().string() + "/cache.json"));
    ASSERT_TRUE(cache.contains("en") && cache["en"].is_number_integer()) << cache.dump();
    EXPECT_GE(cache["en"].get<int64_t>(), before);
    EXPECT_LE(cache["en"].get<int64_t>(), after);

    // Again: nothing to download, the same answer; the update time goes along.
    fake_.clearRequests();
    ASSERT_TRUE(client.request(hubRequest(2)));
    auto warm = client.answer(2);
    ASSERT_TRUE(warm);
    EXPECT_TRUE(warm->success);
    EXPECT_EQ(warm->value, documentPath());
    // All three images are already on disk, so the warm run takes the skip-everything completion
    // path.
    EXPECT_TRUE(engine->waitForLog("All images were skipped, processing completion directly"));
    // Only the hub's own requests: the request checks the internet again once the first check's
    // answer is two seconds old, as it is on a busy machine.
    nlohmann::json hubGets = nlohmann::json::array();
    for (const auto& entry : fake_.requests()) {
        const std::string path = entry["path"];
        if (path.rfind("/hub/", 0) == 0 || path.rfind("/fixtures/", 0) == 0 || path.rfind("/rest/zelk-hub", 0) == 0)
            hubGets.push_back(entry);
    }
    // Exactly one hub-related request: no image downloads and no REST hub calls.
    ASSERT_EQ(hubGets.size(), 1u) << hubGets.dump();
    // The warm request sends since= the stored update time of the cold run.
    EXPECT_EQ(hubGets[0]["target"], "/hub/tarvoline/rivet%20pro/x/12.1/en/trial/AB12%3FC?since=" +
                                        std::to_string(cache["en"].get<int64_t>()));
    EXPECT_TRUE(documentNamesCompleteImages([&](const std::string& name) { return bytes.at(name); }));
}

TEST_F(HubContentProcessTest, FailedDocumentAnswersThePreviousOneOrFailure)
{
    serveThreeImages();
    ASSERT_TRUE(fake_.setHubDocument(threeImageDocument()));
    // The first document GET fails with a 500. With "times" 1 the rule is used up after one match.
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /hub/"}, {"status", 500}, {"body", "down"}, {"times", 1}}}));
    auto engine = startEngine();
    HubClient client(engine->pid());
    ASSERT_TRUE(client.connect());

    ASSERT_TRUE(client.request(hubRequest(1)));  // nothing stored yet
    auto failed = client.answer(1);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->success);
    // With nothing stored, a failed download answers an empty value.
    EXPECT_EQ(failed->value, "");

    // The rule is spent, so this request stores the document, and its text is kept for comparison
    // below.
    ASSERT_TRUE(client.request(hubRequest(2)));
    auto stored = client.answer(2);
    ASSERT_TRUE(stored && stored->success);
    std::string document = readFileText(documentPath());

    // Three bad answers: a server error, a 304 with an empty body, and a 200 whose body is not
    // JSON. Each must still answer success with the stored path and leave the file unchanged byte
    // for byte.
    for (const nlohmann::json& fault :
         {nlohmann::json{{"status", 500}, {"body", "down"}}, nlohmann::json{{"status", 304}, {"body", ""}},
          nlohmann::json{{"status", 200}, {"body", "<html>not json</html>"}}}) {
        nlohmann::json rule = fault;
        rule["match"] = "GET /hub/";
        rule["times"] = 1;
        ASSERT_TRUE(fake_.addFaults({rule}));
        // static, so it keeps counting across iterations: requests 3, 4 and 5.
        static int32_t requestID = 3;
        ASSERT_TRUE(client.request(hubRequest(requestID)));
        auto fallback = client.answer(requestID++);
        ASSERT_TRUE(fallback) << fault.dump();
        EXPECT_TRUE(fallback->success) << fault.dump();
        EXPECT_EQ(fallback->value, documentPath());
        EXPECT_EQ(readFileText(documentPath()), document);
    }
}

// Every file below the temporary HOME with its size and contents, except the engine's own log
// and the captured output of the engine process.
std::map<std::string, std::string> listing(const std::string& root)
{
    std::map<std::string, std::string> files;
    // Directories and other non-regular entries are recorded as "<n>" with their numeric file
    // type, so a newly created folder also shows up as a difference.
    for (bfs::recursive_directory_iterator it(root), end; it != end; ++it) {
        std::string path = it->path().string();
        // These two are skipped because they change while the engine runs, whatever the request.
        if (path.find("/Logs/") != std::string::npos || path.find("/engine-stdout-") != std::string::npos)
            continue;
        if (bfs::is_regular_file(it->status()))
            files[path] = readFileText(path);
        else
            files[path] = "<" + std::to_string(static_cast<int>(it->status().type())) + ">";
    }
    return files;
}

TEST_F(HubContentProcessTest, LanguageThatIsAPathIsRefusedAndTouchesNothing)
{
    ASSERT_TRUE(fake_.setHubDocument(threeImageDocument()));
    auto engine = startEngine();
    HubClient client(engine->pid());
    ASSERT_TRUE(client.connect());
    fake_.clearRequests();
    // The snapshot is taken after connecting, so what the engine created at start-up is not
    // counted as a change.
    auto before = listing(env_.home());

    int32_t requestID = 1;
    // A parent-directory path and a nested path. Each must get an empty failed answer.
    for (const char* language : {"../../evil", "a/b"}) {
        ASSERT_TRUE(client.request(hubRequest(requestID, language)));
        auto answer = client.answer(requestID++);
        ASSERT_TRUE(answer) << language;
        EXPECT_FALSE(answer->success) << language;
        EXPECT_EQ(answer->value, "") << language;
    }
    // Request 2 is "a/b". The log line shows it was refused, not answered by some other path.
    EXPECT_TRUE(engine->waitForLog("HubContentService: Refusing hub content request 2: "));
    // Nothing under HOME changed, and the backend saw no request.
    EXPECT_EQ(listing(env_.home()), before);
    EXPECT_TRUE(fake_.requests().empty()) << fake_.requests().dump();
}

TEST_F(HubContentProcessTest, SameDocumentRequestedTwiceAtOnceRunsOneAfterTheOther)
{
    serveThreeImages();
    ASSERT_TRUE(fake_.setHubDocument(threeImageDocument()));
    // Each image takes 400 ms, so the second request arrives while the first is still downloading.
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /fixtures/"}, {"delayMs", 400}}}));
    auto engine = startEngine();
    HubClient client(engine->pid());
    ASSERT_TRUE(client.connect());

    ASSERT_TRUE(client.request(hubRequest(1)));
    // Both requests are sent before either answer is read.
    ASSERT_TRUE(client.request(hubRequest(2)));
    auto first = client.answer(1);
    auto second = client.answer(2);
    ASSERT_TRUE(first && second) << engine->logText();
    EXPECT_TRUE(first->success);
    EXPECT_TRUE(second->success);
    EXPECT_EQ(second->value, documentPath());

    // The fake logs a request once answered: the second document request came after the
    // (slow) images of the first.
    std::vector<std::string> kinds;
    for (const auto& entry : fake_.requests()) {
        std::string path = entry["path"];
        if (path.rfind("/hub/", 0) == 0)
            kinds.push_back("hub");
        else if (path.rfind("/fixtures/", 0) == 0)
            kinds.push_back("image");
    }
    // The second document request reached the fake only after all three images of the first.
    EXPECT_EQ(kinds, (std::vector<std::string>{"hub", "image", "image", "image", "hub"}));
    EXPECT_TRUE(inOrder(engine->logText(), {"Hub content download completed successfully for requestID: 1",
                                            "Processing hub content JSON download result for requestID: 2"}))
        << engine->logText();
    EXPECT_TRUE(documentNamesCompleteImages(threeImageBytes));
}

TEST_F(HubContentProcessTest, ClientGoneMidDownloadStillGetsTheFilesWritten)
{
    serveThreeImages();
    ASSERT_TRUE(fake_.setHubDocument(threeImageDocument()));
    // 1.5 s per image leaves time to close the client while downloads are still running.
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /fixtures/"}, {"delayMs", 1500}}}));
    auto engine = startEngine();
    std::string senderID;
    {
        HubClient client(engine->pid());
        ASSERT_TRUE(client.connect());
        // Kept because the expected log lines name the client by it.
        senderID = client.senderID();
        ASSERT_TRUE(client.request(hubRequest(1)));
        // Waiting for the queued-downloads line makes the close land mid-download.
        ASSERT_TRUE(engine->waitForLog("Queued 3 downloads, skipped 0 existing images")) << engine->logText();
        client.close();
    }
    // The result is dropped for the departed client, but the document and images are still
    // written, as checked below.
    ASSERT_TRUE(engine->waitForLog("Client " + senderID + " disconnected, dropping hub content download result"))
        << engine->logText();
    EXPECT_TRUE(inOrder(engine->logText(),
                        {"Removing client " + senderID, "Hub content download completed successfully for requestID: 1",
                         "Notifying client with senderID " + senderID + " of hub content download result"}))
        << engine->logText();
    EXPECT_TRUE(documentNamesCompleteImages(threeImageBytes));
    // The test expects the engine to exit with status 0 within 20 s once its only client has left.
    EXPECT_EQ(engine->waitExit(20s), 0) << engine->logText();
}

// The engine killed at random moments of an update: after each kill the current document is
// the one stored before or the whole new one (never a mix), and names only complete images; no
// image file under its own name is short; afterwards a request succeeds.
TEST_F(HubContentProcessTest, KilledUpdatesNeverLeaveABrokenDocument)
{
    const int kImages = 50;
    // Each image's content starts with its own name, so a cut-off file or another image's bytes
    // fails the comparison.
    auto bytesOf = [](const std::string& name) { return "image " + name + std::string(20000, '#'); };
    // 10 ms per image gives an update of 50 images at least half a second to be killed in.
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /fixtures/"}, {"delayMs", 10}}}));
    // A new document every round, so that every round has 50 images to fetch.
    auto newDocument = [&](int round) {
        nlohmann::json tiles = nlohmann::json::array();
        for (int i = 0; i < kImages; ++i) {
            std::string name = "r" + std::to_string(round) + "-" + std::to_string(i) + ".png";
            serveImage(name, bytesOf(name));
            tiles.push_back({{"image", name}});
        }
        return fake_.setHubDocument({{"round", round}, {"tiles", tiles}});
    };
    // The round of the current document, -1 when there is none.
    auto storedRound = [&] {
        if (!bfs::exists(documentPath()))
            return -1;
        nlohmann::json document = nlohmann::json::parse(readFileText(documentPath()), nullptr, false);
        // -2 marks a document that exists but does not parse or has no "round".
        return document.is_object() && document.contains("round") ? document["round"].get<int>() : -2;
    };
    auto expectNothingBroken = [&] {
        if (bfs::exists(documentPath())) {
            EXPECT_TRUE(documentNamesCompleteImages(bytesOf));
            // Every tile of the document is of the document's own round.
            nlohmann::json document = nlohmann::json::parse(readFileText(documentPath()), nullptr, false);
            // For round 3 every name must begin with "r3-", so a document mixing rounds fails.
            std::string prefix = "r" + std::to_string(storedRound()) + "-";
            std::vector<std::string> names;
            collectImageFileNames(document, names);
            EXPECT_EQ(names.size(), static_cast<size_t>(kImages));
            for (const std::string& name : names)
                EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
        }
        // No image under its own name is short.
        if (bfs::exists(contentFolder() + "/images")) {
            for (auto& entry : bfs::directory_iterator(contentFolder() + "/images")) {
                std::string name = entry.path().filename().string();
                // Names starting with '.' are skipped. Only files under an image's own name must
                // be complete.
                if (name[0] != '.') {
                    EXPECT_EQ(readFileText(entry.path().string()), bytesOf(name)) << name;
                }
            }
        }
    };

    // One whole update, from a fresh engine, says how long the kills may wait.
    ASSERT_TRUE(newDocument(0));
    // One uninterrupted update is measured so that the kill moments scale with this machine's
    // speed.
    std::chrono::milliseconds update{};
    {
        auto engine = startEngine();
        HubClient client(engine->pid());
        ASSERT_TRUE(client.connect());
        auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.request(hubRequest(0)));
        auto answer = client.answer(0, 30s);
        ASSERT_TRUE(answer && answer->success) << engine->logText();
        update = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    }
    // Seeded from the process id, so the kill moments differ between runs.
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    // Kills fall between 0 and 120% of the measured update, for example 0–1200 ms for a 1000 ms
    // update, so some land after the update has already finished.
    std::uniform_int_distribution<int> moment(0, static_cast<int>(update.count() * 6 / 5));
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(newDocument(round));
        // The round stored before this engine starts. Round 0 completed above, so it is never -1
        // here.
        int before = storedRound();
        auto engine = startEngine();
        HubClient client(engine->pid());
        ASSERT_TRUE(client.connect());
        ASSERT_TRUE(client.request(hubRequest(round)));
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        engine->signal(SIGKILL);
        // The expected status is 128 + 9, that is 137, for a process killed by SIGKILL.
        ASSERT_EQ(engine->waitExit(10s), 128 + SIGKILL);
        client.close();
        // A killed engine cannot clean up its sockets, so they are removed before the next engine
        // starts.
        RuntimeTest::removeSocketsLeftBy(*engine, &client);
        expectNothingBroken();
        int after = storedRound();
        // The stored document is either the previous round's or this round's whole new one.
        EXPECT_TRUE(after == before || after == round) << "before " << before << ", after " << after;
    }

    // With the delay rule cleared, the final update runs at full speed.
    ASSERT_TRUE(fake_.clearFaults());
    auto engine = startEngine();
    HubClient client(engine->pid());
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.request(hubRequest(100)));
    auto answer = client.answer(100, 30s);
    ASSERT_TRUE(answer) << engine->logText();
    EXPECT_TRUE(answer->success) << engine->logText();
    expectNothingBroken();
    EXPECT_TRUE(bfs::exists(documentPath()));
    // What the killed updates had received is gone with the next update.
    auto stagingEmpty = [&] {
        // Dot-prefixed staging folder for partly received downloads. After a completed update it
        // must be missing or empty.
        const std::string incoming = contentFolder() + "/.incoming";
        return !bfs::exists(incoming) || bfs::is_empty(incoming);
    };
    // Polled, because staging cleanup may finish after the answer has arrived.
    EXPECT_TRUE(waitUntil(stagingEmpty));
}

}  // namespace
}  // namespace Tarvoline::Zelk

// The hub content service in this process, driven as the engine loop drives it, against the
// fake backend over real HTTP, with real files in the test's own HOME and a file system that
// fails on demand.

#include "foundation/FileStamp.h"
#include "runtime-services/HubContentService.h"
#include "runtime-services/HubContentStore.h"

#include "HubTestSupport.h"

#include "PipelineTestSupport.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace Tarvoline::Zelk {
namespace {

using HubTest::hubRequest;
using TestSupport::readFileText;
using TestSupport::writeFileText;

ErrorCode injected(const std::string& what)
{
    return makeZelkError(ZelkErrorCode::GeneralFailure, what, "injected failure");
}

// The real file system, with failures on demand: the n-th call (1-based) of an operation whose
// path ends with the given suffix fails; 0 never.
class FailingFileSystem : public FileSystem {
public:
    struct Rule {
        std::string suffix;
        int failAt = 0;
        mutable int calls = 0;
        bool hits(const std::string& path) const
        {
            if (failAt == 0 || !endsWith(path, suffix))
                return false;
            return ++calls == failAt;
        }
    };
    Rule renameTo;
    Rule writeJsonTo;
    Rule writeFileTo;

    ErrorCode rename(const std::string& from, const std::string& to) const override
    {
        return renameTo.hits(to) ? injected("rename") : FileSystem::rename(from, to);
    }
    ErrorCode writeJson(const nlohmann::json& value, const std::string& path) const override
    {
        return writeJsonTo.hits(path) ? injected("writeJson") : FileSystem::writeJson(value, path);
    }
    ErrorCode writeFile(const std::string& path, const std::vector<uint8_t>& bytes) const override
    {
        return writeFileTo.hits(path) ? injected("writeFile") : FileSystem::writeFile(path, bytes);
    }
};

// The real transport, except that the download of an address ending in `throwFor` never
// completes and its future ends with an exception, as a worker that died would.
class ThrowingTransfer : public IHttpTransfer {
public:
    explicit ThrowingTransfer(IHttpTransfer& inner) : inner_(inner) { }
    std::string throwFor;

    void request(HttpRequest request, Completion completion) override
    {
        if (throwFor.empty() || !endsWith(request.url, throwFor))
            inner_.request(std::move(request), std::move(completion));
    }
    ErrorCode init(const std::string& name, int32_t seconds) override { return inner_.init(name, seconds); }
    void shutdown() override { inner_.shutdown(); }
    std::shared_future<bool> checkInternetConnection() override { return inner_.checkInternetConnection(); }
    void setTlsRevocationSoftFail(bool softFail) override { inner_.setTlsRevocationSoftFail(softFail); }

private:
    IHttpTransfer& inner_;
};

class HubTestContext : public PipelineTest::ScriptedContext {
public:
    HubTestContext(Clock& clock, std::unique_ptr<LibCurlTransfer> transfer)
        : ScriptedContext(clock, std::move(transfer)), transfer(ScriptedContext::httpTransfer())
    {
    }
    FileSystem& fileSystem() override { return files; }
    IHttpTransfer& httpTransfer() override { return transfer; }

    FailingFileSystem files;
    ThrowingTransfer transfer;
};

class HubContentServiceTest : public PipelineTest::WithFakeBackendContext {
protected:
    std::unique_ptr<PipelineTest::ScriptedContext> makeContext(Clock& clock,
                                                               std::unique_ptr<LibCurlTransfer> transfer) override
    {
        auto context = std::make_unique<HubTestContext>(clock, std::move(transfer));
        hub_ = context.get();
        return context;
    }
    void SetUp() override
    {
        WithFakeBackendContext::SetUp();
        ASSERT_TRUE(boost::filesystem::create_directories(fake_.dir() + "/fixtures"));
        environment_type_ = context_->authConfiguration().getEnvironment();
        service_ = std::make_unique<HubContentService>(*context_, queue_);
    }
    void TearDown() override
    {
        service_.reset();
        WithFakeBackendContext::TearDown();
    }

    void serveImage(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(writeFileText(fake_.dir() + "/fixtures/" + name, bytes));
    }
    // A document naming the images, one of them inside an array.
    static nlohmann::json documentOf(const std::vector<std::string>& images)
    {
        nlohmann::json tiles = nlohmann::json::array();
        for (const auto& name : images)
            tiles.push_back({{"image", name}, {"caption", "tile " + name}});
        return {{"title", "Hub"}, {"tiles", tiles}};
    }

    // Sends the request and polls until it is answered and the queue is empty.
    std::optional<DownloadHubContentResponseMessage> download(const DownloadHubContentMessage& request)
    {
        std::optional<DownloadHubContentResponseMessage> answer;
        int calls = 0;
        service_->downloadHubContent(request, [&](const DownloadHubContentResponseMessage& response) {
            answer = response;
            ++calls;
        });
        bool done = false;
        pollUntil(done, [&] { done = answer.has_value() && queue_.empty(); });
        EXPECT_EQ(calls, 1);
        return answer;
    }

    std::string currentPath(const DownloadHubContentMessage& request = hubRequest()) const
    {
        return hubContentJsonPath(request, environment_type_, false);
    }
    std::string temporaryPath(const DownloadHubContentMessage& request = hubRequest()) const
    {
        return hubContentJsonPath(request, environment_type_, true);
    }
    std::string imagePath(const std::string& name) const { return hubContentImagePath(name, environment_type_); }

    // Every image member of the stored document is the path of an existing file with the
    // bytes the fake serves under its name.
    void expectCompleteDocument(const std::map<std::string, std::string>& bytesOf)
    {
        nlohmann::json document = nlohmann::json::parse(readFileText(currentPath()), nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << readFileText(currentPath());
        for (const auto& tile : document["tiles"]) {
            std::string path = tile["image"];
            std::string name = path.substr(path.rfind('/') + 1);
            EXPECT_EQ(path, imagePath(name));
            ASSERT_TRUE(bytesOf.count(name)) << name;
            EXPECT_EQ(readFileText(path), bytesOf.at(name)) << path;
        }
    }

    // A first successful update: a.png and b.png.
    void storePreviousContent()
    {
        serveImage("a.png", "AAAA");
        serveImage("b.png", "BBBB");
        ASSERT_TRUE(fake_.setHubDocument(documentOf({"a.png", "b.png"})));
        auto answer = download(hubRequest());
        ASSERT_TRUE(answer && answer->success);
        previous_ = readFileText(currentPath());
        ASSERT_FALSE(previous_.empty());
        previousStamp_ = readLastUpdate(hubRequest(), environment_type_, fileSystem());
        ASSERT_GT(previousStamp_, 0);
    }
    void expectPreviousContentIntact(const std::optional<DownloadHubContentResponseMessage>& answer)
    {
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->success);
        EXPECT_EQ(answer->value, currentPath());
        EXPECT_EQ(readFileText(currentPath()), previous_);
        expectCompleteDocument({{"a.png", "AAAA"}, {"b.png", "BBBB"}});
        EXPECT_EQ(readLastUpdate(hubRequest(), environment_type_, fileSystem()), previousStamp_);
    }

    TestSupport::LogCapture log_;
    HubTestContext* hub_ = nullptr;
    EnvironmentType environment_type_ = EnvironmentType::Production;
    std::unique_ptr<HubContentService> service_;
    std::string previous_;
    int64_t previousStamp_ = 0;
};

TEST_F(HubContentServiceTest, DocumentWithoutImagesIsPromotedAtOnce)
{
    ASSERT_TRUE(boost::filesystem::create_directories(hubContentImagesFolder(environment_type_)));
    ASSERT_TRUE(writeFileText(imagePath("orphan.png"), "x"));
    ASSERT_TRUE(fake_.setHubDocument({{"title", "no pictures"}}));
    int64_t before = static_cast<int64_t>(std::time(nullptr));

    auto answer = download(hubRequest(4));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->requestID, 4);
    EXPECT_TRUE(answer->success);
    EXPECT_EQ(answer->value, currentPath());
    EXPECT_EQ(nlohmann::json::parse(readFileText(currentPath())), nlohmann::json({{"title", "no pictures"}}));
    EXPECT_FALSE(boost::filesystem::exists(temporaryPath()));
    EXPECT_GE(readLastUpdate(hubRequest(), environment_type_, fileSystem()), before);
    EXPECT_FALSE(boost::filesystem::exists(imagePath("orphan.png")));  // the clean-up ran
    EXPECT_EQ(log_.count("No images to download, finalizing JSON immediately"), 1);
    EXPECT_TRUE(fake_.requestsTo("GET", "/rest/zelk-hub-asset-base-url").empty());
}

// A hub answer over the API limit ends while it arrives and is never stored.
TEST_F(HubContentServiceTest, OversizedDocumentIsRefusedAndNotStored)
{
    storePreviousContent();
    ASSERT_TRUE(fake_.setHubDocument(documentOf({"a.png"})));
    ASSERT_TRUE(fake_.addFaults(
        {{{"match", "GET /hub/"}, {"kind", "oversized-unannounced"}, {"bytes", HttpLimits::kApiBodyBytes + 1}}}));

    auto answer = download(hubRequest(5));

    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->requestID, 5);
    EXPECT_EQ(readFileText(currentPath()), previous_);
    EXPECT_FALSE(boost::filesystem::exists(temporaryPath()));
    EXPECT_EQ(readLastUpdate(hubRequest(), environment_type_, fileSystem()), previousStamp_);
    EXPECT_EQ(log_.count("is larger than its limit of " + std::to_string(HttpLimits::kApiBodyBytes) + " bytes"), 1)
        << log_.text();
}

// An image that fails in any way: the others are still written, the answer is the previous
// content, and nothing lies under the failed image's name.
TEST_F(HubContentServiceTest, FailedImageFallsBackToThePreviousContent)
{
    storePreviousContent();
    struct Case {
        const char* what;
        std::string badName;  // the image that fails
        nlohmann::json fault;  // null: none
        std::string logLine;
    } cases[] = {
        {"404",
         "c1.png",
         {{"match", "GET /fixtures/c1.png"}, {"status", 404}, {"body", "gone"}},
         "Failed to download image 'c1.png': "},
        {"short body",
         "c2.png",
         {{"match", "GET /fixtures/c2.png"}, {"kind", "short-body"}},
         "Failed to download image 'c2.png': "},
        {"worker exception", "c3.png", nullptr, "Failed to download image 'c3.png': "},
        {"over 16 MiB",
         "c6.png",
         {{"match", "GET /fixtures/c6.png"},
          {"kind", "oversized-unannounced"},
          {"bytes", HttpLimits::kHubImageBytes + 1}},
         "Failed to download image 'c6.png': "},
        {"folder name", "c4/", nullptr, "Failed to download image '.': "},
        {"parent folder name", "c5/..", nullptr, "Failed to download image '..': "},
    };
    int requestID = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(fake_.clearFaults());
        if (!c.fault.is_null()) {
            ASSERT_TRUE(fake_.addFaults({c.fault}));
        }
        hub_->transfer.throwFor = std::string(c.what) == "worker exception" ? c.badName : "";
        std::string fresh = "fresh" + std::to_string(requestID) + ".png";
        serveImage(fresh, "FRESH");
        serveImage("c1.png", std::string(4000, 'c'));
        serveImage("c2.png", std::string(4000, 'c'));
        serveImage("c3.png", "c3");
        serveImage("c6.png", "c6");
        ASSERT_TRUE(fake_.setHubDocument(documentOf({"a.png", fresh, c.badName})));

        auto answer = download(hubRequest(++requestID));
        expectPreviousContentIntact(answer);
        EXPECT_EQ(answer->requestID, requestID);
        EXPECT_EQ(readFileText(imagePath(fresh)), "FRESH");  // the good one was written
        std::string badName = imageFileNameFromUrl(c.badName);
        if (isUsableImageFileName(badName)) {
            EXPECT_FALSE(boost::filesystem::exists(imagePath(badName)));
        }
        EXPECT_EQ(log_.count(c.logLine), 1) << log_.text();
        EXPECT_TRUE(boost::filesystem::exists(temporaryPath()));  // the failed update's document stays
    }
}

// Every write of an update that fails leaves the document a client may be reading as it was.
TEST_F(HubContentServiceTest, FailedWritesLeaveThePreviousDocumentWhole)
{
    storePreviousContent();
    struct Case {
        const char* what;
        std::function<void(FailingFileSystem&)> arm;
        std::string logLine;
    } cases[] = {
        {"rename",
         [](FailingFileSystem& fs) {
             fs.renameTo = {"/en.json", 1};
         },
         "Failed to rename temporary JSON file from "},
        {"document with local paths",
         [](FailingFileSystem& fs) {
             fs.writeJsonTo = {"/en_tmp.json", 2};
         },
         "Failed to write hub content JSON with local image paths"},
        {"temporary document",
         [](FailingFileSystem& fs) {
             fs.writeJsonTo = {"/en_tmp.json", 1};
         },
         "Failed to store temporary hub content JSON: "},
        // A downloaded image arrives in a staging folder and is stored by its rename.
        {"image",
         [](FailingFileSystem& fs) {
             fs.renameTo = {"/new.png", 1};
         },
         "Failed to write image to disk: "},
    };
    serveImage("new.png", "NEW");
    ASSERT_TRUE(fake_.setHubDocument(documentOf({"a.png", "new.png"})));
    int requestID = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hub_->files = FailingFileSystem();
        c.arm(hub_->files);
        auto answer = download(hubRequest(++requestID));
        expectPreviousContentIntact(answer);
        EXPECT_EQ(log_.count(c.logLine), 1) << log_.text();
        EXPECT_EQ(log_.count("Successfully falling back to previous hub content, requestID: " +
                             std::to_string(requestID)),
                  1);
        if (std::string(c.what) == "image") {
            EXPECT_FALSE(boost::filesystem::exists(imagePath("new.png")));
        }
        boost::filesystem::remove(imagePath("new.png"));
    }
}

// A real write that fails half-way (the file-size limit is reached) leaves nothing under the
// image's name, not even the part written so far.
TEST_F(HubContentServiceTest, ImageWriteFailingHalfWayLeavesNoPartialImage)
{
    storePreviousContent();
    const std::string big(1 << 20, 'z');
    serveImage("big.png", big);
    ASSERT_TRUE(fake_.setHubDocument(documentOf({"a.png", "big.png"})));

    struct rlimit saved { };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = big.size() / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto answer = download(hubRequest(30));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    expectPreviousContentIntact(answer);
    EXPECT_EQ(log_.count("Failed to write image to disk: " + imagePath("big.png")), 1) << log_.text();
    EXPECT_FALSE(boost::filesystem::exists(imagePath("big.png")));
    std::set<std::string> left;
    for (auto& entry : boost::filesystem::directory_iterator(hubContentImagesFolder(environment_type_)))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"a.png", "b.png"}));

    // With room again the same update goes through.
    auto retried = download(hubRequest(31));
    ASSERT_TRUE(retried && retried->success);
    expectCompleteDocument({{"a.png", "AAAA"}, {"big.png", big}});
}

TEST_F(HubContentServiceTest, PromotionFailureWithoutDownloadsAnswersFailureWithThePath)
{
    storePreviousContent();
    // A changed document with the same images: a.png and b.png are present, nothing to download.
    nlohmann::json changed = documentOf({"a.png", "b.png"});
    changed["title"] = "Hub, changed";
    ASSERT_TRUE(fake_.setHubDocument(changed));
    hub_->files.renameTo = {"/en.json", 1};
    auto answer = download(hubRequest(40));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->success);
    EXPECT_EQ(answer->value, currentPath());
    EXPECT_EQ(readFileText(currentPath()), previous_);
    EXPECT_EQ(log_.count("All images were skipped, processing completion directly"), 1);
}

// The inode and modification time of each file, which a write or a rename would change.
std::map<std::string, std::pair<ino_t, int64_t>> fileStamps(const std::vector<std::string>& paths)
{
    std::map<std::string, std::pair<ino_t, int64_t>> stamps;
    for (const std::string& path : paths) {
        struct stat info { };
        if (::stat(path.c_str(), &info) == 0)
            stamps[path] = {info.st_ino, static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
    }
    return stamps;
}

// Asked again for a document it holds with all its images, the service answers it without
// writing anything: any write of the document would fail here and show.
TEST_F(HubContentServiceTest, UnchangedRepeatedRequestWritesNothing)
{
    storePreviousContent();
    const std::string cache = hubContentCachePath(hubRequest(), environment_type_);
    const std::vector<std::string> stored = {currentPath(), cache, imagePath("a.png"), imagePath("b.png")};
    const auto before = fileStamps(stored);
    ASSERT_EQ(before.size(), stored.size());
    hub_->files.writeJsonTo = {"/en_tmp.json", 1};
    hub_->files.renameTo = {"/en.json", 1};

    auto answer = download(hubRequest(45));

    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->success);
    EXPECT_EQ(answer->requestID, 45);
    EXPECT_EQ(answer->value, currentPath());
    EXPECT_EQ(fileStamps(stored), before);
    EXPECT_EQ(readFileText(currentPath()), previous_);
    EXPECT_FALSE(boost::filesystem::exists(temporaryPath()));
    EXPECT_EQ(readLastUpdate(hubRequest(), environment_type_, fileSystem()), previousStamp_);
    EXPECT_EQ(log_.count("All images were skipped, processing completion directly"), 1) << log_.text();
    EXPECT_EQ(log_.count("Successfully finalized JSON file: " + currentPath()), 2) << log_.text();
    EXPECT_EQ(log_.count("Failed"), 0) << log_.text();
}

// An image no stored document names any more is removed by the next request after a change of
// document, however many unchanged requests came before, and by the first request of a run,
// even one that finds its document unchanged.
TEST_F(HubContentServiceTest, OutdatedImagesGoAfterAChangeAndAfterAStart)
{
    storePreviousContent();
    serveImage("c.png", "CCCC");
    struct Step {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> document;
        std::string removed;
    } steps[] = {
        {"a changed document", [] {}, {"a.png", "c.png"}, "b.png"},
        {"a new run, document unchanged",
         [this] {
             ASSERT_TRUE(writeFileText(imagePath("orphan.png"), "x"));
             service_ = std::make_unique<HubContentService>(*context_, queue_);
         },
         {"a.png", "c.png"},
         "orphan.png"},
        {"a changed document again", [] {}, {"c.png"}, "a.png"},
    };
    int requestID = 70;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        for (int unchanged = 0; unchanged < 2; ++unchanged) {
            auto answer = download(hubRequest(++requestID));
            ASSERT_TRUE(answer && answer->success);
        }
        step.arrange();
        ASSERT_TRUE(fake_.setHubDocument(documentOf(step.document)));

        auto answer = download(hubRequest(++requestID));

        ASSERT_TRUE(answer && answer->success);
        for (const std::string& name : step.document)
            EXPECT_TRUE(boost::filesystem::exists(imagePath(name))) << name;
        EXPECT_FALSE(boost::filesystem::exists(imagePath(step.removed)));
        EXPECT_EQ(log_.count("Removing outdated hub content image: " + imagePath(step.removed)), 1) << log_.text();
    }
}

// Whatever differs from what is stored is written as before: an image gone from the folder, a
// temporary document a failed request left behind, a changed document, a stored document
// changed on disk after a request found it unchanged.
TEST_F(HubContentServiceTest, ChangedContentIsStillStored)
{
    storePreviousContent();
    nlohmann::json changed = documentOf({"a.png", "b.png"});
    changed["title"] = "Hub, changed";
    int requestID = 46;
    struct Case {
        const char* what;
        nlohmann::json document;
        std::function<void()> arrange;
    } cases[] = {
        {"image gone", documentOf({"a.png", "b.png"}),
         [this] { ASSERT_TRUE(boost::filesystem::remove(imagePath("b.png"))); }},
        {"temporary document left behind", documentOf({"a.png", "b.png"}),
         [this] { ASSERT_TRUE(writeFileText(temporaryPath(), R"({"title": "left behind"})")); }},
        {"changed document", changed, [] {}},
        {"stored document changed on disk", documentOf({"a.png", "b.png"}),
         [this, &requestID] {
             // Stored, then found unchanged once, before the change.
             for (int i = 0; i < 2; ++i) {
                 auto earlier = download(hubRequest(++requestID));
                 ASSERT_TRUE(earlier && earlier->success);
             }
             nlohmann::json altered = nlohmann::json::parse(readFileText(currentPath()));
             altered["title"] = "changed on disk";
             ASSERT_TRUE(writeFileText(currentPath(), altered.dump(4)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(fake_.setHubDocument(c.document));
        c.arrange();
        const auto before = fileStamps({currentPath()});
        ASSERT_EQ(before.size(), 1u);
        int64_t sent = static_cast<int64_t>(std::time(nullptr));

        auto answer = download(hubRequest(++requestID));

        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->success);
        EXPECT_EQ(answer->value, currentPath());
        EXPECT_NE(fileStamps({currentPath()}), before);
        nlohmann::json stored = nlohmann::json::parse(readFileText(currentPath()), nullptr, false);
        EXPECT_EQ(stored.value("title", ""), c.document["title"]);
        expectCompleteDocument({{"a.png", "AAAA"}, {"b.png", "BBBB"}});
        EXPECT_FALSE(boost::filesystem::exists(temporaryPath()));
        EXPECT_GE(readLastUpdate(hubRequest(), environment_type_, fileSystem()), sent);
    }
}

// Waits until the store's files and folders have been still long enough for a look at them to
// be trusted the next time (the service then lists and reads them no more while they stay so).
void waitUntilSettled(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        bool settled = false;
        for (int i = 0; i < 400 && !settled; ++i) {
            std::optional<FileStamp> stamp = FileStamp::of(path);
            settled = stamp && stamp->stillDescribes(*stamp);
            if (!settled)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(settled) << path;
    }
}

// Once the store was still, repeated requests take what they found last as long as nothing shows
// a change; whatever changes behind the service's back is still seen: an image gone, the stored
// document rewritten with its size kept, the update time changed.
TEST_F(HubContentServiceTest, ChangesBehindASettledStoreAreStillSeen)
{
    storePreviousContent();
    const std::string imagesFolder = hubContentImagesFolder(environment_type_);
    const std::string cache = hubContentCachePath(hubRequest(), environment_type_);
    int requestID = 80;
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<void()> check;
    } cases[] = {
        {"image gone", [this] { ASSERT_TRUE(boost::filesystem::remove(imagePath("b.png"))); },
         [this] {
             expectCompleteDocument({{"a.png", "AAAA"}, {"b.png", "BBBB"}});
         }},
        {"stored document rewritten, same size",
         [this] {
             std::string text = readFileText(currentPath());
             const size_t at = text.find("\"Hub\"");
             ASSERT_NE(at, std::string::npos);
             text.replace(at, 5, "\"Hob\"");
             ASSERT_TRUE(writeFileText(currentPath(), text));
         },
         [this] {
             nlohmann::json stored = nlohmann::json::parse(readFileText(currentPath()), nullptr, false);
             EXPECT_EQ(stored.value("title", ""), "Hub");
         }},
        {"update time changed",
         [&] {
             nlohmann::json times = nlohmann::json::parse(readFileText(cache));
             times["en"] = 1234;
             ASSERT_TRUE(writeFileText(cache, times.dump()));
         },
         [this] {
             std::string target;
             for (const auto& entry : fake_.requests()) {
                 if (entry["path"].get<std::string>().rfind("/hub/", 0) == 0)
                     target = entry["target"];
             }
             EXPECT_NE(target.find("since=1234"), std::string::npos) << target;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        waitUntilSettled({imagesFolder, currentPath(), cache});
        const int skippedBefore = log_.count("All images were skipped, processing completion directly");
        for (int unchanged = 0; unchanged < 2; ++unchanged) {
            auto answer = download(hubRequest(++requestID));
            ASSERT_TRUE(answer && answer->success);
        }
        EXPECT_EQ(log_.count("All images were skipped, processing completion directly"), skippedBefore + 2);
        c.change();

        auto answer = download(hubRequest(++requestID));

        ASSERT_TRUE(answer && answer->success);
        c.check();
    }
}

// The stored document again, but one of its images has gone and cannot be fetched: the update
// fails as any other, and its document stays behind as the temporary one.
TEST_F(HubContentServiceTest, UnchangedDocumentWhoseImageFailsLeavesItsTemporaryDocument)
{
    storePreviousContent();
    ASSERT_TRUE(boost::filesystem::remove(imagePath("b.png")));
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /fixtures/b.png"}, {"status", 404}, {"body", "gone"}}}));

    auto answer = download(hubRequest(55));

    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->success);
    EXPECT_EQ(answer->value, "");
    EXPECT_EQ(log_.count("Failed to download image 'b.png': "), 1) << log_.text();
    ASSERT_TRUE(boost::filesystem::exists(temporaryPath()));
    EXPECT_EQ(nlohmann::json::parse(readFileText(temporaryPath()), nullptr, false), documentOf({"a.png", "b.png"}));
    EXPECT_EQ(readFileText(currentPath()), previous_);
}

TEST_F(HubContentServiceTest, AssetBaseWithoutAddressEndsTheRequestThroughTheFallback)
{
    serveImage("a.png", "AAAA");
    ASSERT_TRUE(fake_.setHubDocument(documentOf({"a.png"})));
    ASSERT_TRUE(fake_.setDiscovery({{"identifier", "zelk-hub-asset-base-url"}, {"answer", nlohmann::json::object()}}));
    writeLastUpdate(hubRequest(), 77, environment_type_, fileSystem());

    auto answer = download(hubRequest(50));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->success);
    EXPECT_EQ(answer->value, "");
    EXPECT_EQ(log_.count("Fetching hub asset base url failed: "), 1) << log_.text();
    EXPECT_EQ(log_.count("no address in discovery answer"), 1) << log_.text();
    EXPECT_EQ(fake_.requestsTo("GET", "/rest/zelk-hub-asset-base-url").size(), 1u);
    EXPECT_TRUE(fake_.requestsTo("GET", "/fixtures/a.png").empty());
    // No previous content: the next request asks for everything.
    EXPECT_EQ(readLastUpdate(hubRequest(), environment_type_, fileSystem()), 0);
    EXPECT_TRUE(queue_.empty());
}

TEST_F(HubContentServiceTest, SimulationTakesDocumentAndImagesFromLocalFiles)
{
    std::string appFolder = environment_.makerFolder() + "/Rirovivoza Vadedar";
    ASSERT_TRUE(boost::filesystem::create_directories(appFolder + "/s3bucket"));
    ASSERT_TRUE(writeFileText(appFolder + "/zelk-hub-content.json", documentOf({"s1.png", "s2.png"}).dump()));
    ASSERT_TRUE(writeFileText(appFolder + "/s3bucket/s1.png", "S1"));
    ASSERT_TRUE(writeFileText(appFolder + "/s3bucket/s2.png", "S2"));
    fake_.clearRequests();

    auto answer = download(hubRequest(60));
    ASSERT_TRUE(answer && answer->success);
    expectCompleteDocument({{"s1.png", "S1"}, {"s2.png", "S2"}});
    EXPECT_EQ(log_.count("Running in simulation mode, using local files from: " + appFolder + "/zelk-hub-content.json"),
              1);

    // An empty simulated image fails that image.
    ASSERT_TRUE(writeFileText(appFolder + "/zelk-hub-content.json", documentOf({"s1.png", "s3.png"}).dump()));
    ASSERT_TRUE(writeFileText(appFolder + "/s3bucket/s3.png", ""));
    auto failed = download(hubRequest(61));
    ASSERT_TRUE(failed && failed->success);  // the fallback: the first document is intact
    EXPECT_EQ(log_.count("Failed to download image 's3.png': "), 1) << log_.text();
    EXPECT_FALSE(boost::filesystem::exists(imagePath("s3.png")));
    EXPECT_TRUE(fake_.requests().empty()) << fake_.requests().dump();
}

TEST_F(HubContentServiceTest, RequestsForOneDocumentRunOneAfterTheOther)
{
    serveImage("a.png", "AAAA");
    ASSERT_TRUE(fake_.setHubDocument(documentOf({"a.png"})));
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /fixtures/a.png"}, {"delayMs", 300}}}));
    std::vector<int32_t> answered;
    auto record = [&](const DownloadHubContentResponseMessage& response) {
        EXPECT_TRUE(response.success) << response.requestID;
        answered.push_back(response.requestID);
    };
    service_->downloadHubContent(hubRequest(1, "en"), record);
    service_->downloadHubContent(hubRequest(2, "en"), record);
    service_->downloadHubContent(hubRequest(3, "fr"), record);  // another document: not held back
    bool done = false;
    pollUntil(done, [&] { done = answered.size() == 3 && queue_.empty(); });
    ASSERT_EQ(answered.size(), 3u);
    EXPECT_EQ(log_.count("Request 2 waits for the request in progress"), 1) << log_.text();
    EXPECT_EQ(log_.count("Request 3 waits"), 0);
    // The second "en" request asked for its document only after the first one's (slow) image
    // had arrived; the fake logs each request once answered.
    std::vector<std::string> order;
    for (const auto& entry : fake_.requests()) {
        std::string target = entry["target"];
        if (target.find("/en/") != std::string::npos)
            order.push_back("en");
        else if (target == "/fixtures/a.png")
            order.push_back("image");
    }
    ASSERT_EQ(std::count(order.begin(), order.end(), "en"), 2) << fake_.requests().dump();
    auto firstImage = std::find(order.begin(), order.end(), "image");
    auto secondEn = std::find(std::find(order.begin(), order.end(), "en") + 1, order.end(), "en");
    EXPECT_LT(firstImage - order.begin(), secondEn - order.begin()) << fake_.requests().dump();
    nlohmann::json stored = nlohmann::json::parse(readFileText(currentPath()));
    EXPECT_EQ(stored["tiles"][0]["image"], imagePath("a.png"));
}

}  // namespace
}  // namespace Tarvoline::Zelk

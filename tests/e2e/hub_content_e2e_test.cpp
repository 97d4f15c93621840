// Hub content through the real engine against the fake backend: the document and its images
// stored, the previous content answered when the backend is gone, and a SIGTERM while a download
// hangs ending the engine cleanly.

#include "E2eSystem.h"

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::E2e;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

class HubContentE2eTest : public E2eTest {
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        boost::filesystem::create_directories(fake_->dir() + "/fixtures");
        ASSERT_TRUE(writeFileText(fake_->dir() + "/fixtures/banner.png", "BANNER"));
        ASSERT_TRUE(writeFileText(fake_->dir() + "/fixtures/tile.jpg", std::string(50000, 't')));
        ASSERT_TRUE(fake_->setHubDocument(
            {{"title", "Hub"}, {"banner", {{"image", "banner.png"}}}, {"tiles", {{{"image", "tile.jpg"}}}}}));
    }

    // The stored document the answer names, with its images.
    static void expectStoredDocument(const ClientRun& run)
    {
        const std::string path = run.payload().value("value", "");
        ASSERT_FALSE(path.empty()) << run.describe();
        auto document = nlohmann::json::parse(readFileText(path), nullptr, false);
        ASSERT_TRUE(document.is_object()) << path;
        EXPECT_EQ(document["title"], "Hub");
        const std::string banner = document["banner"].value("image", "");
        EXPECT_EQ(readFileText(banner), "BANNER") << banner;
        EXPECT_EQ(run.result["text"], "document " + path + " with 2 image(s)");
    }
};

}  // namespace

TEST_F(HubContentE2eTest, DocumentAndImagesAreStoredAndThePreviousOneAnswersWhenTheBackendIsGone)
{
    EngineProcess& engine = startEngine();
    ClientRun first = client({"hub-content"});
    ASSERT_TRUE(first.ok()) << first.describe() << "\n" << engine.logText();
    expectStoredDocument(first);
    const std::string path = first.payload()["value"];
    const std::string stored = readFileText(path);

    // The backend goes away: the engine answers with what it has.
    ASSERT_EQ(WEXITSTATUS(fake_->stop()), 0);
    ClientRun second = client({"hub-content"});
    ASSERT_TRUE(second.ok()) << second.describe() << "\n" << engine.logText();
    EXPECT_EQ(second.payload()["value"], path);
    EXPECT_EQ(readFileText(path), stored);
    EXPECT_TRUE(engine.waitForLog("HubContentService: Successfully falling back to previous hub content"))
        << engine.logText();
}

TEST_F(HubContentE2eTest, SigtermWhileADownloadHangsEndsTheEngineCleanly)
{
    ASSERT_TRUE(fake_->addFaults({{{"match", "GET /fixtures/tile.jpg"}, {"hang", true}}}));
    EngineProcess& engine = startEngine();
    auto waiting = startClient({"--timeout", "60", "hub-content"});
    ASSERT_TRUE(engine.waitForLog("HubContentService: Downloading " + fake_->baseUrl() + "/fixtures/tile.jpg"))
        << engine.logText();

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.waitExit(20s), 0) << engine.logText();
    std::string missing;
    EXPECT_TRUE(inOrder(engine.logText(),
                        {"========== Dudever Aduriz terminating\n", "Engine IPC sockets terminated\n"}, &missing))
        << missing << "\n"
        << engine.logText();
    // The client that waited hears that the engine has gone, and no half-made document was left
    // as the content.
    nlohmann::json heard = waiting->nextJson();
    EXPECT_EQ(heard.value("text", ""), "the engine ended before it answered") << heard;
    EXPECT_EQ(waiting->wait(), 3);
    for (const auto& file : filesContaining(env_.dataHome(), "\"title\":\"Hub\""))
        ADD_FAILURE() << "a hub document was stored: " << file;
}

// A request that fails with nothing stored before says why, in a few words; one that succeeds
// carries no cause.
TEST_F(HubContentE2eTest, AFailedRequestNamesItsCause)
{
    const struct {
        const char* name;
        nlohmann::json fault;
        const char* cause;
    } rows[] = {
        {"document answered 500", {{"match", "GET /hub/"}, {"status", 500}, {"body", "{}"}}, "HTTP 500"},
        {"document over its limit",
         {{"match", "GET /hub/"}, {"kind", "oversized-unannounced"}, {"bytes", (4 << 20) + 1}},
         "too large"},
        // Looked up once the document has come, until it is found once.
        {"asset address not found",
         {{"match", "GET /rest/zelk-hub-asset-base-url"}, {"status", 503}, {"body", "down"}},
         "discovery: HTTP 503"},
        {"image answered 404",
         {{"match", "GET /fixtures/tile.jpg"}, {"status", 404}, {"body", "gone"}},
         "image: HTTP 404"},
        {"image over its limit",
         {{"match", "GET /fixtures/tile.jpg"}, {"kind", "oversized"}, {"bytes", (16 << 20) + 1}},
         "image: too large"},
    };
    EngineProcess& engine = startEngine();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fake_->addFaults({row.fault}));
        ClientRun run = client({"hub-content"});
        EXPECT_EQ(run.exitCode, 1) << run.describe() << "\n" << engine.logText();
        EXPECT_EQ(run.payload()["success"], false) << run.describe();
        EXPECT_EQ(run.payload().value("error", ""), row.cause) << run.describe();
        // The client prints the cause the engine names.
        EXPECT_EQ(run.result.value("text", "").rfind("the engine says: " + std::string(row.cause), 0), 0u)
            << run.describe();
        ASSERT_TRUE(fake_->clearFaults());
    }
    ClientRun good = client({"hub-content"});
    ASSERT_TRUE(good.ok()) << good.describe() << "\n" << engine.logText();
    EXPECT_FALSE(good.payload().contains("error")) << good.describe();
}

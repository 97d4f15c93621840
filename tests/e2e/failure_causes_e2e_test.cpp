// Failures told as failures: every runtime answer that fails names its cause in a few words
// (the HTTP status, "signature", "too large", ...), and the version check, whose answer has no
// room for one, logs it.

#include "E2eSystem.h"

#include "../../runtime-services/tests/MidiScriptsTestSupport.h"

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::E2e;
using namespace Tarvoline::Zelk::ScriptsTest;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// One case: a name for the trace, the fault the fake backend injects, and the exact cause the
// answer must carry.
struct CauseRow {
    const char* name;
    nlohmann::json fault;
    const char* cause;
};

}  // namespace

TEST_F(E2eTest, AFailedTicketNamesItsCause)
{
    // Each fault is chosen by its "match" of method and path. A failed discovery request yields
    // its status behind "discovery: ", as in "discovery: HTTP 404", unlike the plain "HTTP 500" of
    // the ticket request.
    const CauseRow rows[] = {
        {"answered 500", {{"match", "POST /tickets/"}, {"status", 500}, {"body", "{}"}}, "HTTP 500"},
        {"wrongly signed", {{"match", "POST /tickets/"}, {"signed", "wrong-key"}}, "signature"},
        {"not signed", {{"match", "POST /tickets/"}, {"signed", "no-jwt"}}, "signature"},
        {"expired", {{"match", "POST /tickets/"}, {"signed", "expired"}}, "token expired"},
        {"claim without an id", {{"match", "POST /tickets/"}, {"content", {{"url", "x"}}}}, "unexpected answer"},
        {"discovery answered 404",
         {{"match", "GET /rest/zelk-create-account-ticket"}, {"status", 404}, {"body", "none"}},
         "discovery: HTTP 404"},
    };
    EngineProcess& engine = startEngine();
    // Tickets are asked for as a signed-in user; the other tests of this file do not sign in.
    signIn();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fake_->addFaults({row.fault}));
        ClientRun run = client({"ticket", "account"});
        EXPECT_EQ(run.payload()["success"], false) << run.describe() << "\n" << engine.logText();
        EXPECT_EQ(run.payload().value("error", ""), row.cause) << run.describe();
        // Faults are cleared after every row, so one row's fault never shapes the next row's
        // answer.
        ASSERT_TRUE(fake_->clearFaults());
    }
    // A last run without faults must succeed with no "error" key, so the cause appears only in
    // failed answers.
    ClientRun good = client({"ticket", "account"});
    ASSERT_TRUE(good.ok()) << good.describe();
    EXPECT_FALSE(good.payload().contains("error")) << good.describe();
}

TEST_F(E2eTest, AFailedMidiScriptsRequestNamesItsCause)
{
    const Tree tree = {{"__init__.py", "# 1.0\n"}};
    const std::string bytes = makeZip(env_.tmpDir(), tree);
    const std::string href = fake_->baseUrl() + "/fixtures/scripts.zip";
    const std::string checksum = sha256Hex(bytes);
    const auto size = static_cast<int64_t>(bytes.size());
    boost::filesystem::create_directories(fake_->dir() + "/fixtures");
    writeBytes(fake_->dir() + "/fixtures/scripts.zip", bytes);
    // A null fault means the product description alone makes the request fail: an announced size
    // one byte too large gives "size", a checksum of other bytes gives "checksum", and an href
    // ending in ".gone" gives "HTTP 404".
    const struct {
        const char* name;
        nlohmann::json product;
        nlohmann::json fault;
        const char* cause;
    } rows[] = {
        {"product answered 500",
         productFor(href, "1.0", checksum, size),
         {{"match", "GET /midi-remote-scripts"}, {"status", 500}, {"body", "{}"}},
         "HTTP 500"},
        {"product wrongly signed",
         productFor(href, "1.0", checksum, size),
         {{"match", "GET /midi-remote-scripts"}, {"signed", "wrong-key"}},
         "signature"},
        {"archive larger than announced",
         productFor(href, "1.0", checksum, size),
         {{"match", "GET /fixtures/scripts.zip"}, {"kind", "oversized"}, {"bytes", size + 4096}},
         "too large"},
        {"archive shorter than announced", productFor(href, "1.0", checksum, size + 1), nullptr, "size"},
        {"checksum of other bytes", productFor(href, "1.0", sha256Hex("other"), size), nullptr, "checksum"},
        {"archive missing", productFor(href + ".gone", "1.0", checksum, size), nullptr, "HTTP 404"},
        {"no download choices",
         {{"productId", "p"}, {"name", "n"}, {"downloadChoices", nlohmann::json::array()}},
         nullptr,
         "no download choice"},
    };
    EngineProcess& engine = startEngine();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fake_->setMidiRemoteScriptsProduct(row.product));
        // Rows without a fault add none; the clearing below then has nothing to remove.
        if (!row.fault.is_null()) {
            ASSERT_TRUE(fake_->addFaults({row.fault}));
        }
        ClientRun run = client({"midi-scripts"});
        EXPECT_EQ(run.exitCode, 1) << run.describe() << "\n" << engine.logText();
        EXPECT_EQ(run.payload().value("error", ""), row.cause) << run.describe();
        // The client prints the cause the engine names.
        EXPECT_NE(run.result.value("text", "").find(std::string("(") + row.cause + ")"), std::string::npos)
            << run.describe();
        ASSERT_TRUE(fake_->clearFaults());
    }
    // The last row left a product with no download choices, so the good product is set again
    // before the final run.
    ASSERT_TRUE(fake_->setMidiRemoteScriptsProduct(productFor(href, "1.0", checksum, size)));
    ClientRun good = client({"midi-scripts"});
    ASSERT_TRUE(good.ok()) << good.describe() << "\n" << engine.logText();
    EXPECT_FALSE(good.payload().contains("error")) << good.describe();
}

TEST_F(E2eTest, AFailedLinkNamesItsCause)
{
    EngineProcess& engine = startEngine();
    // Discovery of the "zelk-link-with-acme" identifier answers 500, and the link's cause carries
    // the same "discovery: " prefix.
    ASSERT_TRUE(fake_->setDiscovery({{"identifier", "zelk-link-with-acme"}, {"status", 500}, {"body", "down"}}));
    ClientRun run = client({"link", "acme"});
    EXPECT_EQ(run.payload()["success"], false) << run.describe() << "\n" << engine.logText();
    EXPECT_EQ(run.payload().value("error", ""), "discovery: HTTP 500") << run.describe();
}

// The version check's answer keeps its form: the installed version as current and nothing else;
// the log tells why.
TEST_F(E2eTest, AFailedVersionCheckAnswersTheInstalledVersionAndLogsItsCause)
{
    EngineProcess& engine = startEngine();
    // Only GET requests whose path matches "/version/" fail, with status 502.
    ASSERT_TRUE(fake_->addFaults({{{"match", "GET /version/"}, {"status", 502}, {"body", "{}"}}}));
    ClientRun run = client({"update-check", "com.tarvoline.activationmanager", "1.10.0", "LINUX"});
    // The "1.10.0" passed to the command comes back as maintenanceVersion, with an empty
    // majorVersion and no "error" key.
    EXPECT_EQ(run.payload()["maintenanceVersion"], "1.10.0") << run.describe();
    EXPECT_EQ(run.payload()["majorVersion"], "") << run.describe();
    EXPECT_FALSE(run.payload().contains("error")) << run.describe();
    // The cause is found only in the engine log, which names the HTTP status and the installed
    // version it answered.
    EXPECT_TRUE(engine.waitForLog(
        "VersionCheckService: version check failed (HTTP 502); answering the installed version 1.10.0"))
        << engine.logText();
}

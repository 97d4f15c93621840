// Runtime-service requests of host applications through the real engine: each answered on the
// channel of the client that asked and on no other, while every runtime client hears of a
// change of the session.

#include "E2eSystem.h"

#include "ipc/RuntimePayloads.h"

#include <algorithm>
#include <functional>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::E2e;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

TEST_F(E2eTest, EveryRuntimeRequestIsAnsweredToTheClientThatAskedAndToNoOther)
{
    // An update the version service knows of.
    ASSERT_TRUE(fake_->addFaults({{{"match", "GET /version/"},
                                   {"status", 200},
                                   {"body", R"({"minor":{"version":"1.10.2","more-info-link":"L"}})"}}}));
    EngineProcess& engine = startEngine();
    signIn();
    auto bystander = startClient({"--app", "Bystander", "watch", "120"});
    ASSERT_TRUE(bystander->nextJson().contains("watching")) << engine.logText();

    const struct {
        std::vector<std::string> arguments;
        const char* answerType;
        std::function<void(const nlohmann::json&)> check;
    } rows[] = {
        {{"profile"},
         "getUserProfileInfoResponse",
         [](const nlohmann::json& p) {
             auto answer = GetUserProfileInfoResponseMessage::fromJson(p);
             ASSERT_TRUE(answer) << p;
             EXPECT_TRUE(answer->success);
             EXPECT_TRUE(answer->isLoggedIn);
             EXPECT_EQ(answer->profile.userId, "fake-user-0001");
             EXPECT_EQ(answer->profile.email, "fay.kebach@example.com");
             EXPECT_EQ(answer->profile.givenName, "Fay");
         }},
        {{"ticket", "account"},
         "requestAuthorizationTicketResponse",
         [this](const nlohmann::json& p) {
             auto answer = RequestAuthorizationTicketResponseMessage::fromJson(p);
             ASSERT_TRUE(answer) << p;
             EXPECT_TRUE(answer->success);
             ASSERT_FALSE(answer->value.empty());
             EXPECT_EQ(answer->url, fake_->baseUrl() + "/tickets/account/" + answer->value);
             EXPECT_EQ(std::count(answer->jwt.begin(), answer->jwt.end(), '.'), 2) << answer->jwt;
         }},
        {{"update-check", "com.tarvoline.activationmanager", "1.10.0", "LINUX"},
         "checkUpdateAvailableResponse",
         [](const nlohmann::json& p) {
             auto answer = CheckUpdateAvailableResponseMessage::fromJson(p);
             ASSERT_TRUE(answer) << p;
             EXPECT_EQ(answer->maintenanceVersion, "1.10.2");
             EXPECT_EQ(answer->maintenanceVersionData, R"({"more-info-link":"L"})");
             EXPECT_EQ(answer->majorVersion, "");
         }},
        {{"consent"},
         "getUsageLoggingConsentResponse",
         [](const nlohmann::json& p) { EXPECT_EQ(p["consentGiven"], false); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments[0]);
        ClientRun run = client(row.arguments);
        ASSERT_TRUE(run.ok()) << run.describe() << "\n" << engine.logText();
        EXPECT_EQ(run.result["answer"]["type"], row.answerType);
        // The first request of its session, answered with its own id.
        EXPECT_EQ(run.payload()["requestID"], 1);
        row.check(run.payload());
        for (const auto& type : run.otherTypes())
            EXPECT_EQ(type.find("Response"), std::string::npos) << "an answer it did not ask for: " << type;
    }

    // What every runtime client does get: the news that the session changed.
    ASSERT_TRUE(client({"signout"}).ok());
    nlohmann::json changed = bystander->nextJson();
    EXPECT_EQ(changed, (nlohmann::json{{"type", "sessionChanged"}, {"payload", {{"isLoggedIn", false}}}}));

    bystander->stop();
    std::vector<nlohmann::json> seen = bystander->rest();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().contains("watched")) << seen.back();
    for (const auto& message : seen)
        EXPECT_EQ(message.value("type", "").find("Response"), std::string::npos)
            << "the bystander got " << message.dump();
}

// Arguments that make a request longer than the engine takes (texts of control characters, each
// of which the request's JSON writes as six) are a bad command line: engine-client says so at
// once, the engine sees nothing of them, and it answers the next request.
TEST_F(E2eTest, ArgumentsTooLongForTheEngineAreABadCommandLine)
{
    EngineProcess& engine = startEngine();
    // As long as the system lets one argument be.
    const std::string longest(128 * 1024 - 1, '\x01');
    const struct {
        std::vector<std::string> arguments;
        const char* requestType;
    } rows[] = {
        {{"update-check", longest, longest, longest}, "checkUpdateAvailable"},
        {{"free-module", longest, longest}, "requestShutdownForInstallation"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments[0]);
        ClientRun run = client(row.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.describe();
        const std::string said = run.describe();
        EXPECT_NE(said.find(std::string("could not send ") + row.requestType), std::string::npos) << said;
        EXPECT_NE(said.find("Message too large"), std::string::npos) << said;
    }
    ClientRun next = client({"consent"});
    EXPECT_TRUE(next.ok()) << next.describe();
    for (const char* line : {"Version check requested", "shutdown request received"})
        EXPECT_EQ(engine.logText().find(line), std::string::npos) << line;
}

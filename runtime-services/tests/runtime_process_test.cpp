// The runtime services end to end: the real engine process, test runtime clients over real
// nng, the fake backend on 127.0.0.1. Nobody is signed in here (see the keyring tests).

#include "RuntimeFixture.h"

#include <gtest/gtest.h>

#include <csignal>

namespace Tarvoline::Zelk::RuntimeTest {
namespace {

// Tests the runtime services end to end through the real engine process, with test clients over
// nng and the fake backend, and with nobody signed in. The fixture starts the engine in `SetUp`.
// Each test connects clients, sends typed requests and waits for the matching response, then
// checks the payload, the requests the fake logged and lines in the engine log. Faults on the fake
// (fixed bodies, hangs, a stopped backend, discovery answers) steer the version check and link
// cases. `versionRequest` always asks for MAC 1.0.0, so fallbacks answer that version.
class RuntimeProcess : public WithRuntimeEngine {
protected:
    void SetUp() override { startEngine(); }

    static CheckUpdateAvailableMessage versionRequest(int32_t requestID, const std::string& value,
                                                      const std::string& senderID)
    {
        CheckUpdateAvailableMessage request;
        request.platform = "MAC";
        request.version = "1.0.0";
        request.value = value;
        request.requestID = requestID;
        request.senderID = senderID;
        return request;
    }

    // The raw targets of the fake's logged GETs below the version route.
    std::vector<std::string> versionTargets() const
    {
        std::vector<std::string> targets;
        for (const auto& r : fake.requests()) {
            // Reads the raw `target` rather than the decoded path, so the percent-encoding the
            // engine sent stays visible.
            std::string target = r.value("target", "");
            if (r.value("method", "") == "GET" && target.rfind("/version/", 0) == 0)
                targets.push_back(target);
        }
        return targets;
    }
};

TEST_F(RuntimeProcess, VersionCheckAsksTheDiscoveredAddressAndMapsTheAnswer)
{
    // The fault answers every version GET with only a `minor` entry; its "other" key must be
    // dropped from the data passed on.
    ASSERT_TRUE(fake.addFaults(
        nlohmann::json::array({{{"match", "GET /version/"},
                                {"status", 200},
                                {"body", R"({"minor":{"version":"1.0.1","more-info-link":"L","other":1}})"}}})));
    auto a = client();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->environmentType, 2);
    ASSERT_TRUE(a->send(kMsgCheckUpdateAvailable, versionRequest(5, "g", a->senderID())));
    auto answer = a->waitFor<CheckUpdateAvailableResponseMessage>(kMsgCheckUpdateAvailableResponse);
    ASSERT_TRUE(answer) << setup->log();
    EXPECT_EQ(answer->requestID, 5);
    EXPECT_EQ(answer->maintenanceVersion, "1.0.1");
    // Only `more-info-link` is kept of the minor entry, serialised as JSON, and the version moves
    // into the maintenance fields.
    EXPECT_EQ(answer->maintenanceVersionData, R"({"more-info-link":"L"})");
    EXPECT_EQ(answer->majorVersion, "");
    EXPECT_EQ(answer->majorVersionData, "");
    // The address is built as `/version/<value>/<platform>/<installed version>`.
    EXPECT_EQ(versionTargets(), std::vector<std::string>{"/version/g/MAC/1.0.0"});
    const std::string log = setup->log();
    EXPECT_TRUE(
        TestSupport::inOrder(log, {"Version check requested for: guid: g platform: MAC installedVersion: 1.0.0\n",
                                   "Checking if update available for: MAC 1.0.0 g\n",
                                   "Notifying client with senderID " + a->senderID() + " of version check result\n"}))
        << log;
}

TEST_F(RuntimeProcess, VersionCheckEncodesClientTextOnceAndReusesTheAddress)
{
    auto a = client();
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->send(kMsgCheckUpdateAvailable, versionRequest(1, "a/b?c", a->senderID())));
    ASSERT_TRUE(a->waitFor<CheckUpdateAvailableResponseMessage>(kMsgCheckUpdateAvailableResponse));
    // The second request waits for request ID 2 specifically, so the first answer cannot satisfy
    // it.
    ASSERT_TRUE(a->send(kMsgCheckUpdateAvailable, versionRequest(2, "p#q x", a->senderID())));
    auto second = a->waitFor<CheckUpdateAvailableResponseMessage>(kMsgCheckUpdateAvailableResponse, 2);
    ASSERT_TRUE(second) << setup->log();
    // No update known: the installed version comes back as the maintenance version.
    EXPECT_EQ(second->requestID, 2);
    EXPECT_EQ(second->maintenanceVersion, "1.0.0");
    // Each special character is percent-encoded exactly once: "/" as %2F, "?" as %3F, "#" as %23
    // and space as %20.
    EXPECT_EQ(versionTargets(),
              (std::vector<std::string>{"/version/a%2Fb%3Fc/MAC/1.0.0", "/version/p%23q%20x/MAC/1.0.0"}));
    // Two checks make a single discovery lookup, so the version address is remembered after the
    // first.
    EXPECT_EQ(fake.requestsTo("GET", "/rest/zelk-client-version-check").size(), 1u);
}

TEST_F(RuntimeProcess, VersionCheckWithoutBackendAnswersTheInstalledVersion)
{
    struct Case {
        const char* name;
        std::function<void()> cutOff;
    };
    // The cases run in order on one engine. The marker file comes first because the second case
    // stops the fake for good.
    const Case cases[] = {
        {"nointernet marker", [&] { TestSupport::writeFileText(setup->appFolder() + "/nointernet", ""); }},
        {"backend down", [&] { fake.stop(); }},
    };
    auto a = client();
    ASSERT_TRUE(a);
    int32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.cutOff();
        ++id;
        ASSERT_TRUE(a->send(kMsgCheckUpdateAvailable, versionRequest(id, "g", a->senderID())));
        auto answer = a->waitFor<CheckUpdateAvailableResponseMessage>(kMsgCheckUpdateAvailableResponse, id);
        ASSERT_TRUE(answer) << setup->log();
        // Each loop uses a new ID, so a late answer from the previous case cannot be taken for
        // this one.
        EXPECT_EQ(answer->requestID, id);
        EXPECT_EQ(answer->maintenanceVersion, "1.0.0");
        EXPECT_EQ(answer->maintenanceVersionData, "");
        EXPECT_EQ(answer->majorVersion, "");
        EXPECT_EQ(answer->majorVersionData, "");
    }
}

TEST_F(RuntimeProcess, VersionAnswerNestedTooDeeplyIsAFailedCheckAndTheEngineStays)
{
    // A plain JSON answer of 200 kB whose arrays nest 100,000 levels deep.
    const size_t depth = 100000;
    // 100,000 opening and 100,000 closing brackets make a 200,000-byte body.
    ASSERT_TRUE(fake.addFaults(nlohmann::json::array(
        {{{"match", "GET /version/"}, {"status", 200}, {"body", std::string(depth, '[') + std::string(depth, ']')}}})));
    auto a = client();
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->send(kMsgCheckUpdateAvailable, versionRequest(7, "g", a->senderID())));
    auto answer = a->waitFor<CheckUpdateAvailableResponseMessage>(kMsgCheckUpdateAvailableResponse);
    ASSERT_TRUE(answer) << setup->log();
    EXPECT_EQ(answer->requestID, 7);
    EXPECT_EQ(answer->maintenanceVersion, "1.0.0");
    EXPECT_EQ(answer->maintenanceVersionData, "");
    EXPECT_EQ(answer->majorVersion, "");
    // `waitExit(0ms)` returning -1 means the engine is still running after the parse failure.
    EXPECT_EQ(setup->engine->waitExit(0ms), -1) << setup->log();
    EXPECT_NE(setup->log().find("VersionCheckService: failed to parse response: "), std::string::npos) << setup->log();
}

TEST_F(RuntimeProcess, AnswerGoesOnlyToTheAskingClientEvenWhenItNamesAnother)
{
    // Two clients with different names get different senderIDs.
    auto a = client("RA_1.0.lic.");
    auto b = client("RB_1.0.lic.");
    ASSERT_TRUE(a && b);
    // A writes B's senderID into its request.
    ASSERT_TRUE(a->send(kMsgCheckUpdateAvailable, versionRequest(11, "g", b->senderID())));
    auto answer = a->waitFor<CheckUpdateAvailableResponseMessage>(kMsgCheckUpdateAvailableResponse);
    ASSERT_TRUE(answer) << setup->log();
    EXPECT_EQ(answer->requestID, 11);

    // B asks something itself; whatever had been sent to B before arrives ahead of its answer.
    GetUsageLoggingConsentMessage consent;
    consent.requestID = 12;
    consent.senderID = b->senderID();
    // B sends its own request. Its answer arrives after anything sent to B earlier, so a count of
    // 1 afterwards shows A's answer never reached B.
    ASSERT_TRUE(b->send(kMsgGetUsageLoggingConsent, consent));
    ASSERT_TRUE(b->waitFor<GetUsageLoggingConsentResponseMessage>(kMsgGetUsageLoggingConsentResponse));
    EXPECT_EQ(b->receivedCount(), 1u);
    EXPECT_EQ(a->received(kMsgCheckUpdateAvailableResponse).size(), 1u);
    const std::string log = setup->log();
    // The engine logs the mismatch between the senderID named in the request and the client it
    // came from.
    EXPECT_NE(log.find("names senderID '" + b->senderID() + "' but came from client " + a->senderID()),
              std::string::npos)
        << log;
}

TEST_F(RuntimeProcess, ConsentIsAnsweredAtOnceWithoutTheBackend)
{
    auto a = client();
    ASSERT_TRUE(a);
    // Requests from connecting are cleared, so the empty list at the end counts only what the
    // consent request caused.
    fake.clearRequests();
    ASSERT_TRUE(a->sendRaw(kMsgGetUsageLoggingConsent, {{"requestID", 42}, {"senderID", a->senderID()}}));
    auto answer = a->waitFor<GetUsageLoggingConsentResponseMessage>(kMsgGetUsageLoggingConsentResponse);
    ASSERT_TRUE(answer);
    const IPCMessageData raw = a->received(kMsgGetUsageLoggingConsentResponse).at(0);
    // The whole payload is compared, so no field beyond `consentGiven` and `requestID` may be
    // sent.
    EXPECT_EQ(raw.payload, (nlohmann::json{{"consentGiven", false}, {"requestID", 42}}));
    EXPECT_TRUE(fake.requests().empty()) << fake.requests().dump();
}

TEST_F(RuntimeProcess, ProfileSignedOutIsAnsweredWithoutARequest)
{
    auto a = client();
    ASSERT_TRUE(a);
    fake.clearRequests();
    GetUserProfileInfoMessage request;
    request.requestID = 3;
    request.senderID = a->senderID();
    ASSERT_TRUE(a->send(kMsgGetUserProfileInfo, request));
    auto answer = a->waitFor<GetUserProfileInfoResponseMessage>(kMsgGetUserProfileInfoResponse);
    ASSERT_TRUE(answer) << setup->log();
    EXPECT_EQ(answer->requestID, 3);
    EXPECT_TRUE(answer->success);
    EXPECT_FALSE(answer->isLoggedIn);
    // Signed out is still a success: the profile is default-constructed and the backend is not
    // asked.
    EXPECT_EQ(answer->profile, UserProfileInfo{});
    EXPECT_TRUE(fake.requests().empty()) << fake.requests().dump();
}

TEST_F(RuntimeProcess, LinkOpensTheDiscoveredPageOnlyWhenThereIsOne)
{
    struct Case {
        const char* name;
        nlohmann::json discovery;  // null: the fake's own answer
        bool success;
    };
    // A null `discovery` keeps the fake's own answer. An empty object gives no address, and a
    // `file:` address is not a web page, so in both the link fails.
    const Case cases[] = {
        {"page", nullptr, true},
        {"no address", nlohmann::json::object(), false},
        {"not a web address", {{"href", "file:///etc/passwd"}}, false},
    };
    auto a = client();
    ASSERT_TRUE(a);
    int32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearRequests();
        if (!c.discovery.is_null()) {
            ASSERT_TRUE(fake.setDiscovery({{"identifier", "zelk-link-with-acme"}, {"answer", c.discovery}}));
        }
        size_t openedBefore = setup->browserOpened().size();
        TriggerLinkWithThirdPartyMessage request;
        request.requestID = ++id;
        request.senderID = a->senderID();
        request.provider = "acme";
        ASSERT_TRUE(a->send(kMsgTriggerLinkWithThirdParty, request));
        auto answer = a->waitFor<TriggerLinkWithThirdPartyResponseMessage>(kMsgTriggerLinkWithThirdPartyResponse, id);
        ASSERT_TRUE(answer) << setup->log();
        EXPECT_EQ(answer->requestID, id);
        EXPECT_EQ(answer->success, c.success);
        auto lookups = fake.requests();
        ASSERT_FALSE(lookups.empty());
        // The lookup path may carry a prefix, so only its ending is compared.
        const std::string path = lookups[0].value("path", "");
        EXPECT_EQ(path.substr(path.size() - std::string("/rest/zelk-link-with-acme").size()),
                  "/rest/zelk-link-with-acme");
        if (c.success) {
            // The browser is opened asynchronously, so the count is polled rather than read once.
            ASSERT_TRUE(EngineProcess::waitFor([&] { return setup->browserOpened().size() == openedBefore + 1; }));
            EXPECT_EQ(setup->browserOpened().back(), fake.baseUrl() + "/link/acme");
        } else {
            EXPECT_EQ(setup->browserOpened().size(), openedBefore);
            EXPECT_NE(setup->log().find("for 'acme'"), std::string::npos) << setup->log();
        }
    }
}

TEST_F(RuntimeProcess, ResultOfAClientThatLeftIsDroppedAndTheEngineWaitsForIt)
{
    // The version GET hangs until `release`, which keeps the check open after the client leaves.
    ASSERT_TRUE(fake.addFaults(nlohmann::json::array({{{"match", "GET /version/"}, {"hang", true}}})));
    auto a = client();
    ASSERT_TRUE(a);
    const std::string id = a->senderID();
    ASSERT_TRUE(a->send(kMsgCheckUpdateAvailable, versionRequest(9, "g", id)));
    ASSERT_TRUE(setup->engine->waitForLog("Checking if update available for: MAC 1.0.0 g\n")) << setup->log();
    a->close();
    // The engine announces a 1 s exit once no client is left.
    ASSERT_TRUE(setup->engine->waitForLog("No clients or GUI connected - will exit in 1s\n")) << setup->log();
    // Well past the keep-alive period the answer is still on its way, so the engine stays.
    std::this_thread::sleep_for(1500ms);
    // After 1.5 s, longer than that 1 s, the engine is still running because the version check has
    // not finished.
    EXPECT_EQ(setup->engine->waitExit(0ms), -1) << setup->log();
    ASSERT_TRUE(fake.release());
    // After the release the answer comes in, the engine drops it because its client is gone, and
    // then exits with code 0.
    EXPECT_EQ(setup->engine->waitExit(20s), 0) << setup->log();
    EXPECT_TRUE(
        TestSupport::inOrder(setup->log(), {"Removing client " + id + "\n",
                                            "Notifying client with senderID " + id + " of version check result\n",
                                            "Client " + id + " disconnected, dropping version check result\n"}))
        << setup->log();
}

}  // namespace
}  // namespace Tarvoline::Zelk::RuntimeTest

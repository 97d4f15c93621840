/*
 * Tests the engine's account services in two ways. Table-driven cases feed JSON answers to
 * readVersionCheckAnswer, readTicketAnswer and readProfileAnswer, then compare the response
 * messages and the log lines these produce. requireEndpointAddress is checked on an empty lookup,
 * a found address and a lookup that already failed. UserSessionTest wires a UserSessionService to
 * a fake engine context, a scripted OAuth service, a recording session control and a
 * DeferredTaskQueue. Tests can then hold a token refresh "in flight", run queued work with
 * runReady, and see which requests are answered within the call and which wait.
 */
#include "runtime-services/AuthorizationTicketService.h"
#include "runtime-services/EndpointAddress.h"
#include "runtime-services/UserSessionService.h"
#include "runtime-services/VersionCheckService.h"

#include "EngineFakes.h"
#include "test-support/LogCapture.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {
namespace {

using nlohmann::json;
using TestSupport::LogCapture;

// --- version-check answers --------------------------------------------------------------------

struct VersionCase {
    // The case's printed name, the raw JSON answer, then the expected fields; the two data fields
    // are expected as compact JSON text, or empty when no link is kept.
    const char* name;
    const char* answer;
    const char* maintenanceVersion;
    const char* maintenanceData;
    const char* majorVersion;
    const char* majorData;
};
// gtest uses this overload to print a failing case by its name instead of dumping the struct's
// bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionAnswerTable : public ::testing::TestWithParam<VersionCase> { };

TEST_P(VersionAnswerTable, MapsMinorAndMajorEntries)
{
    const VersionCase& c = GetParam();
    CheckUpdateAvailableMessage request;
    // "2.0.0" is what maintenanceVersion falls back to whenever the minor entry has no usable
    // string version, as several cases below expect.
    request.version = "2.0.0";
    request.requestID = 4;
    // The request's requestID of 4 must be copied into the answer unchanged.
    CheckUpdateAvailableResponseMessage response = readVersionCheckAnswer(request, json::parse(c.answer));
    EXPECT_EQ(response.requestID, 4);
    EXPECT_EQ(response.maintenanceVersion, c.maintenanceVersion);
    EXPECT_EQ(response.maintenanceVersionData, c.maintenanceData);
    EXPECT_EQ(response.majorVersion, c.majorVersion);
    EXPECT_EQ(response.majorVersionData, c.majorData);
}

// Worked examples: in BothLinksInNameOrder the links arrive as open-tda, version, more-info, but
// the expected data drops version and orders more-info-link first. In LinksOfOtherTypesLeftOut a
// numeric link leaves majorVersionData empty, not "{}". In NonAsciiLinkKeptAsUtf8 the escaped
// character must come back as its raw UTF-8 bytes. The final lambda names each instance after its
// case.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionAnswerTable,
    ::testing::Values(VersionCase{"MinorOnly", R"({"minor":{"version":"2.0.1","more-info-link":"L"}})", "2.0.1",
                                  R"({"more-info-link":"L"})", "", ""},
                      VersionCase{"BothLinksInNameOrder",
                                  R"({"minor":{"open-tda-link":"T","version":"2.0.1","more-info-link":"L"}})", "2.0.1",
                                  R"({"more-info-link":"L","open-tda-link":"T"})", "", ""},
                      VersionCase{"NumericVersionFallsBackButKeepsLinks",
                                  R"({"minor":{"version":201,"open-tda-link":"T"}})", "2.0.0",
                                  R"({"open-tda-link":"T"})", "", ""},
                      VersionCase{"LinksOfOtherTypesLeftOut", R"({"major":{"version":"3.0","more-info-link":5}})",
                                  "2.0.0", "", "3.0", ""},
                      VersionCase{"EmptyMinorVersionFallsBack",
                                  R"({"minor":{"version":""},"major":{"version":"3.0","more-info-link":"M"}})", "2.0.0",
                                  "", "3.0", R"({"more-info-link":"M"})"},
                      VersionCase{"NotAnObject", R"([1,2])", "2.0.0", "", "", ""},
                      VersionCase{"EntriesNotObjects", R"({"minor":"2.0.1","major":null})", "2.0.0", "", "", ""},
                      VersionCase{"NonAsciiLinkKeptAsUtf8", R"({"minor":{"version":"2.1","more-info-link":"\u00e9"}})",
                                  "2.1", "{\"more-info-link\":\"\xc3\xa9\"}", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- ticket answers ---------------------------------------------------------------------------

struct TicketCase {
    // success says whether the answer must yield the ticket; the expected id, url and jwt are
    // fixed in the test body.
    const char* name;
    const char* content;
    bool success;
};
void PrintTo(const TicketCase& c, std::ostream* os) { *os << c.name; }

class TicketAnswerTable : public ::testing::TestWithParam<TicketCase> { };

TEST_P(TicketAnswerTable, NeedsAStringIdAndUrl)
{
    const TicketCase& c = GetParam();
    LogCapture log;
    // The jwt comes from this request body, not from the answer content; the failing cases show it
    // is copied only on success.
    json body = {{"jwt", "h.p.s"}};
    RequestAuthorizationTicketResponseMessage response = readTicketAnswer(8, json::parse(c.content), body);
    EXPECT_EQ(response.requestID, 8);
    EXPECT_EQ(response.success, c.success);
    const int errorLines = log.count("AuthorizationTicketService: JSON does not contain ticket 'id' or 'url'");
    if (c.success) {
        EXPECT_EQ(response.value, "T-1");
        EXPECT_EQ(response.url, "https://t/1");
        EXPECT_EQ(response.jwt, "h.p.s");
        EXPECT_EQ(errorLines, 0);
    } else {
        EXPECT_EQ(response.value, "");
        EXPECT_EQ(response.url, "");
        EXPECT_EQ(response.jwt, "");
        EXPECT_EQ(errorLines, 1);
    }
}

// Complete has an extra member "x" that must not matter; the failing cases show that both id and
// url must be present and be strings, and that an array or a bare string is refused.
INSTANTIATE_TEST_SUITE_P(Cases, TicketAnswerTable,
                         ::testing::Values(TicketCase{"Complete", R"({"id":"T-1","url":"https://t/1","x":1})", true},
                                           TicketCase{"NoUrl", R"({"id":"T-1"})", false},
                                           TicketCase{"NoId", R"({"url":"https://t/1"})", false},
                                           TicketCase{"IdNotAString", R"({"id":17,"url":"https://t/1"})", false},
                                           TicketCase{"UrlNull", R"({"id":"T-1","url":null})", false},
                                           TicketCase{"Array", R"(["T-1","https://t/1"])", false},
                                           TicketCase{"String", R"("T-1")", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- profile answers --------------------------------------------------------------------------

struct ProfileCase {
    const char* name;
    const char* content;
    bool success;
    // The expected profile after reading, including any members filled in before a failure stopped
    // the read.
    UserProfileInfo profile;
};
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class ProfileAnswerTable : public ::testing::TestWithParam<ProfileCase> { };

// success and isLoggedIn are expected to be equal; a failure logs one "failed to process response"
// line, a success logs one line naming the read userId.
TEST_P(ProfileAnswerTable, ReadsMembersStrictlyAndKeepsWhatCameBeforeAFailure)
{
    const ProfileCase& c = GetParam();
    LogCapture log;
    GetUserProfileInfoResponseMessage response = readProfileAnswer(2, json::parse(c.content));
    EXPECT_EQ(response.requestID, 2);
    EXPECT_EQ(response.success, c.success);
    EXPECT_EQ(response.isLoggedIn, c.success);
    EXPECT_EQ(response.profile, c.profile);
    EXPECT_EQ(log.count("UserSessionService: failed to process response: "), c.success ? 0 : 1);
    // For a failing case such as GivenNameNumber, userId is "u1" yet this line must appear zero
    // times.
    EXPECT_EQ(log.count("UserSessionService: user profile info retrieved successfully for user '" + c.profile.userId +
                        "'"),
              c.success ? 1 : 0);
}

// Builds an expected UserProfileInfo with empty defaults; LinkedAccount values are brace pairs of
// id then provider, as in {"l1","p1"}.
UserProfileInfo profile(std::string id, std::string email = "", std::string given = "", std::string surname = "",
                        std::vector<LinkedAccount> linked = {})
{
    UserProfileInfo p;
    p.userId = std::move(id);
    p.email = std::move(email);
    p.givenName = std::move(given);
    p.surname = std::move(surname);
    p.linkedAccounts = std::move(linked);
    return p;
}

// Traced cases: a null email counts as absent and still succeeds; a linkedAccounts object is
// skipped; a number inside the list yields an entry with empty id and provider; a null provider
// fails with no entries kept; an array as content succeeds with an empty id; in the last case id
// and email, read before givenName, are kept while surname after it is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileAnswerTable,
    ::testing::Values(
        ProfileCase{"Complete",
                    R"({"id":"u1","email":"e@x","givenName":"G","surname":"S",
                        "linkedAccounts":[{"id":"l1","provider":"p1"},{"provider":"p2"}]})",
                    true, profile("u1", "e@x", "G", "S", {{"l1", "p1"}, {"", "p2"}})},
        ProfileCase{"EmailNull", R"({"id":"u1","email":null})", true, profile("u1")},
        ProfileCase{"IdNull", R"({"id":null,"email":"e@x"})", false, profile("")},
        ProfileCase{"LinkedAccountsObjectIgnored", R"({"id":"u1","linkedAccounts":{"id":"l1"}})", true, profile("u1")},
        ProfileCase{"LinkedAccountNumberGivesAnEmptyEntry", R"({"id":"u1","linkedAccounts":[5]})", true,
                    profile("u1", "", "", "", {{"", ""}})},
        ProfileCase{"LinkedAccountProviderNull", R"({"id":"u1","linkedAccounts":[{"provider":null}]})", false,
                    profile("u1")},
        ProfileCase{"ContentArray", R"([1])", true, profile("")},
        ProfileCase{"GivenNameNumberKeepsEarlierFields", R"({"id":"u1","email":"e@x","givenName":5,"surname":"S"})",
                    false, profile("u1", "e@x")}),
    [](const auto& info) { return std::string(info.param.name); });

// The consent flag and its ISO timestamp (read as Unix seconds) are kept only in the right types;
// wrong types leave both unset without failing the answer.
TEST(ProfileConsent, KeptOnlyInItsRightFormAndNeverFailsTheAnswer)
{
    GetUserProfileInfoResponseMessage good = readProfileAnswer(
        1, json::parse(R"({"id":"u","dataLoggingConsent":true,"dataLoggingConsentTimestamp":"2024-01-02T03:04:05Z"})"));
    EXPECT_TRUE(good.success);
    EXPECT_EQ(good.profile.dataLoggingConsent, std::optional<bool>(true));
    EXPECT_EQ(good.profile.dataLoggingConsentTimestamp, std::optional<int64_t>(1704164645));
    // Never in the message.
    EXPECT_FALSE(UserProfileInfo::toJson(good.profile)->contains("dataLoggingConsent"));

    GetUserProfileInfoResponseMessage bad = readProfileAnswer(
        1, json::parse(R"({"id":"u","dataLoggingConsent":"yes","dataLoggingConsentTimestamp":"yesterday"})"));
    EXPECT_TRUE(bad.success);
    EXPECT_FALSE(bad.profile.dataLoggingConsent);
    EXPECT_FALSE(bad.profile.dataLoggingConsentTimestamp);
}

// --- discovery answers without an address ----------------------------------------------------

TEST(EndpointAddress, AnAnswerWithoutAddressIsAFailureOthersPassUnchanged)
{
    // A lookup with no error and no href is turned into a failure carrying this detail.
    EndpointLookupResult empty = requireEndpointAddress(EndpointLookupResult{});
    EXPECT_TRUE(empty.result.failed());
    EXPECT_EQ(empty.result.detail, "no address in discovery answer");

    // An ok result with an address comes back with its href unchanged.
    EndpointLookupResult found = requireEndpointAddress(EndpointLookupResult{ErrorCode(), "https://x/y"});
    EXPECT_TRUE(found.result.ok());
    EXPECT_EQ(found.href, "https://x/y");

    // A lookup that already failed keeps its own error code, even though its href is empty too.
    EndpointLookupResult failed{makeZelkError(ZelkErrorCode::HttpFailure), ""};
    EXPECT_EQ(requireEndpointAddress(failed).result.code, failed.result.code);
}

// --- user session service with a scripted OAuth service -------------------------------------

class RecordingSessionControl : public ISessionControl {
public:
    // Counts startSignIn calls; signInResult is handed to the callback, default-constructed unless
    // a test sets a failure.
    int signIns = 0;
    ErrorCode signInResult;
    void onOAuthScopeChanged() override { }
    void setSessionChangedListener(std::function<void(bool)>) override { }
    // Calls done before returning, so a sign-in that reaches the session is answered within
    // triggerSignIn.
    void startSignIn(std::function<void(const ErrorCode&)> done) override
    {
        ++signIns;
        done(signInResult);
    }
};

class UserSessionTest : public ::testing::Test {
protected:
    UserSessionTest()
    {
        // The tests dereference oauth afterwards, so this call is where it gets filled in.
        context = TestSupport::makeFakeEngineContext(clock, crypto, oauth);
        context->setSessionControl(&session);
        service = std::make_unique<UserSessionService>(*context, queue);
    }

    // The notifier keeps a reference to `answers`, so the vector must outlive any task still
    // queued.
    template <typename Response>
    ResultNotifier<Response> recorder(std::vector<Response>& answers)
    {
        return [&answers](const Response& r) { answers.push_back(r); };
    }
    GetUserProfileInfoMessage profileRequest(int32_t id)
    {
        GetUserProfileInfoMessage r;
        r.requestID = id;
        return r;
    }
    TriggerSignInMessage signInRequest(int32_t id)
    {
        TriggerSignInMessage r;
        r.requestID = id;
        return r;
    }

    TestSupport::TestEnvironment env;
    TestSupport::ManualClock clock;
    TestSupport::CountingCryptoProvider crypto;
    TestSupport::ScriptedOAuthService* oauth = nullptr;
    RecordingSessionControl session;
    std::unique_ptr<EngineContext> context;
    // Declared before service, so the service is destroyed first and never outlives the queue or
    // the context it was built with.
    DeferredTaskQueue queue;
    std::unique_ptr<UserSessionService> service;
};

// Signed out with no refresh running: the answer is success without a login, given inside the call
// with nothing queued.
TEST_F(UserSessionTest, ProfileSignedOutIsAnsweredWithinTheCall)
{
    std::vector<GetUserProfileInfoResponseMessage> answers;
    service->getUserProfileInfo(profileRequest(1), recorder(answers));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].success);
    EXPECT_FALSE(answers[0].isLoggedIn);
    EXPECT_TRUE(queue.empty());
}

// While a refresh is in flight, both profile requests and the sign-in are queued (three tasks) and
// stay queued through runReady. Once it ends, they are answered in request order, no refresh is
// forced, and the sign-in starts one session sign-in.
TEST_F(UserSessionTest, RequestsWaitForARefreshInFlightWithoutForcingAnother)
{
    oauth->refreshing = true;
    std::vector<GetUserProfileInfoResponseMessage> profiles;
    std::vector<TriggerSignInResponseMessage> signIns;
    service->getUserProfileInfo(profileRequest(1), recorder(profiles));
    service->getUserProfileInfo(profileRequest(2), recorder(profiles));
    service->triggerSignIn(signInRequest(3), recorder(signIns));
    queue.runReady();
    EXPECT_TRUE(profiles.empty());
    EXPECT_EQ(queue.size(), 3u);
    // The refresh ended with nobody signed in.
    oauth->refreshing = false;
    queue.runReady();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].requestID, 1);
    EXPECT_EQ(profiles[1].requestID, 2);
    EXPECT_TRUE(profiles[1].success);
    ASSERT_EQ(signIns.size(), 1u);
    EXPECT_TRUE(signIns[0].success);
    EXPECT_FALSE(signIns[0].alreadyLoggedIn);
    EXPECT_EQ(oauth->refreshRequests, 0);
    EXPECT_EQ(session.signIns, 1);
}

// A refresh token alone makes the first request force a refresh. The sign-in waits for it, and
// after it fails forces a second one; that second failure answers the sign-in without reaching the
// session.
TEST_F(UserSessionTest, StoredTokensWithoutAccessTokenForceOneRefreshThenFail)
{
    TokenSet refreshOnly;
    refreshOnly.refreshToken = "r";
    oauth->tokens = refreshOnly;
    // The refresh runs for one loop pass and yields no access token.
    oauth->onRefreshRequest = [](TestSupport::ScriptedOAuthService& o) { o.refreshing = true; };
    std::vector<GetUserProfileInfoResponseMessage> profiles;
    std::vector<TriggerSignInResponseMessage> signIns;
    service->getUserProfileInfo(profileRequest(1), recorder(profiles));
    service->triggerSignIn(signInRequest(2), recorder(signIns));
    EXPECT_EQ(oauth->refreshRequests, 1);
    oauth->refreshing = false;
    queue.runReady();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_FALSE(profiles[0].success);
    // The failed refresh kept the tokens: the user is still signed in.
    EXPECT_TRUE(profiles[0].isLoggedIn);
    // The sign-in waited for that refresh, then forced its own.
    EXPECT_TRUE(signIns.empty());
    EXPECT_EQ(oauth->refreshRequests, 2);
    oauth->refreshing = false;
    queue.runReady();
    ASSERT_EQ(signIns.size(), 1u);
    EXPECT_FALSE(signIns[0].success);
    EXPECT_FALSE(signIns[0].alreadyLoggedIn);
    EXPECT_EQ(session.signIns, 0);
    EXPECT_EQ(oauth->refreshRequests, 2);  // one per request, no more
    EXPECT_TRUE(queue.empty());
}

// With an access token the sign-in is answered at once as already logged in. With no tokens and a
// failing session start, it fails and logs one line with the error text.
TEST_F(UserSessionTest, SignInWhenSignedInOrWhenItCannotStart)
{
    std::vector<TriggerSignInResponseMessage> answers;
    oauth->signInWith("access");
    service->triggerSignIn(signInRequest(1), recorder(answers));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].success);
    EXPECT_TRUE(answers[0].alreadyLoggedIn);
    EXPECT_EQ(session.signIns, 0);

    oauth->tokens.reset();
    session.signInResult = makeZelkError(ZelkErrorCode::GeneralFailure, "offline");
    LogCapture log;
    service->triggerSignIn(signInRequest(2), recorder(answers));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[1].success);
    EXPECT_FALSE(answers[1].alreadyLoggedIn);
    EXPECT_EQ(log.count("UserSessionService: failed to start OAuth login: ERROR: "), 1);
}

}  // namespace
}  // namespace Tarvoline::Zelk

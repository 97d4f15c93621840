/*
 * Drives the HTTP transport against a fake backend process from the WithFakeBackend fixture. Each
 * test gives the fake faults keyed by "METHOD path": canned statuses and bodies, held requests,
 * trickled answers or oversized bodies. It then calls transfer_'s getAsync, postAsync,
 * downloadAsync or requestAsync, waits on the returned future, and checks the result code, status
 * and body, what the fake received and what reached the log. A TLS fixture starts the fake with
 * TLS to exercise the certificate retry and setCaBundle. Free-standing tests cover shutdown of a
 * held request in a child program, archiveDeadline's arithmetic and failureCause's wording.
 */
#include "BackendTestSupport.h"
#include "backend/HttpTimeouts.h"
#include "foundation/Logging.h"
#include "test-support/ChildProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::BackendTest;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A port of 127.0.0.1 on which nothing listens.
int closedPort()
{
    // The zero-initialised address has port 0, so bind lets the kernel pick a free loopback port
    // and getsockname reads back which one. The socket never listens, and closing it leaves the
    // port unused.
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(sock);
    // sin_port is in network byte order and must be turned back into a host integer.
    return ntohs(address.sin_port);
}

// Fixture giving fake_ (the fake backend), transfer_ (the transport under test), url() and
// environment_.
class HttpTransport : public WithFakeBackend { };

// One table row: the fault sent to the fake and what the response must show.
struct AnswerCase {
    const char* name;
    nlohmann::json fault;
    bool ok;
    std::string message;  // of the failure
    int status;
    std::string body;  // as getAsync returns it
};

TEST_F(HttpTransport, AnswersMapToResults)
{
    // Only 200 counts as success, even with an empty body. On failure the message is the status,
    // then a space and the body when there is one: 404 with "missing" gives "404 missing", while
    // 204 with no body gives just "204".
    const AnswerCase cases[] = {
        {"ok", {{"status", 200}, {"body", "{\"a\":1}"}}, true, "", 200, "{\"a\":1}"},
        {"ok empty", {{"status", 200}, {"body", ""}}, true, "", 200, ""},
        {"not found", {{"status", 404}, {"body", "missing"}}, false, "404 missing", 404, "missing"},
        {"no content", {{"status", 204}}, false, "204", 204, ""},
        {"unavailable", {{"status", 503}, {"body", "busy"}}, false, "503 busy", 503, "busy"},
        // "a", NUL, "b": the message stops at the NUL, the body stays whole.
        {"nul", {{"status", 500}, {"bodyBase64", "YQBi"}}, false, "500 a", 500, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults stay on the fake within a test, so each row starts from none, or the previous
        // row's fault could answer.
        ASSERT_TRUE(fake_.clearFaults());
        nlohmann::json fault = c.fault;
        // The match key ties the row's fault to this method and path.
        fault["match"] = "GET /answer";
        ASSERT_TRUE(fake_.addFaults({fault}));
        HttpResponse response = transfer_.getAsync(url("/answer")).get();
        EXPECT_EQ(response.result.ok(), c.ok);
        // The error code and message only describe failures. A successful result carries neither.
        if (!c.ok) {
            EXPECT_TRUE(response.result.is(ZelkErrorCode::HttpFailure)) << response.result.toString();
            EXPECT_EQ(response.result.message, c.message);
        }
        // Status and body are checked on failing rows too: a failed response still carries what
        // the server sent.
        EXPECT_EQ(response.httpStatus, c.status);
        EXPECT_EQ(response.body, c.body);
    }
}

TEST_F(HttpTransport, PostKeepsTheAnswerUpToNulAndDownloadKeepsAllBytes)
{
    // The same three-byte answer with an embedded NUL goes to POST and GET, so the two read paths
    // can be compared.
    ASSERT_TRUE(fake_.addFaults({{{"match", "POST /nul"}, {"status", 200}, {"bodyBase64", "YQBi"}},
                                 {{"match", "GET /nul"}, {"status", 200}, {"bodyBase64", "YQBi"}}}));
    HttpResponse post = transfer_.postAsync(url("/nul"), {}, {}).get();
    EXPECT_TRUE(post.result.ok());
    // The POST body is a string cut at the NUL.
    EXPECT_EQ(post.body, "a");
    HttpDownloadResponse download = transfer_.downloadAsync(url("/nul")).get();
    EXPECT_TRUE(download.result.ok());
    // The download body is a byte vector and keeps every byte, the NUL included.
    EXPECT_EQ(download.body, (std::vector<uint8_t>{'a', 0, 'b'}));
}

// The status line names the scheme and host of a plain-HTTP address as well, and nothing after
// the host (a query straight after it included).
TEST_F(HttpTransport, StatusLineNamesTheHostOfEveryAddressAndNoMore)
{
    LogCapture log;
    ASSERT_TRUE(fake_.addFaults(
        {{{"match", "POST /idp/token"}, {"status", 400}, {"body", "{}"}}, {{"match", "GET /"}, {"status", 404}}}));
    // Each row gives an address, whether to POST it and the one status line it must add to the
    // log.
    const struct {
        const char* name;
        std::string address;
        bool post;
        std::string line;
    } cases[] = {
        {"POST", url("/idp/token"), true, "Http POST status code from " + fake_.baseUrl() + ": 400"},
        {"GET with a path", url("/missing?code=SECRET"), false,
         "Http GET status code from " + fake_.baseUrl() + ": 404"},
        {"GET with a query and no path", fake_.baseUrl() + "?code=SECRET#SECRET", false,
         "Http GET status code from " + fake_.baseUrl() + ": 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting from the current total makes each row add exactly one line, even though both
        // GET rows expect the same text.
        const int before = log.count(c.line);
        // The POST also sends code=SECRET as a form field, which must not reach the log either.
        HttpResponse response = c.post ? transfer_.postAsync(c.address, {{"code", "SECRET"}}, {}).get()
                                       : transfer_.getAsync(c.address).get();
        EXPECT_NE(response.httpStatus, 200);
        EXPECT_EQ(log.count(c.line), before + 1) << log.text();
    }
    // A line with nothing between "from" and the colon would mean the host was lost from an
    // address with no path.
    EXPECT_EQ(log.count("status code from :"), 0) << log.text();
    // No path, query, fragment or form value may leak into the status line.
    EXPECT_EQ(log.count("SECRET"), 0) << log.text();
}

TEST_F(HttpTransport, FileAddressGivesItsBytesWithStatusZero)
{
    std::string path = environment_.tmpDir() + "/scripts.tar";
    ASSERT_TRUE(TestSupport::writeFileText(path, "archive"));
    HttpDownloadResponse download = transfer_.downloadAsync("file://" + path).get();
    EXPECT_TRUE(download.result.is(ZelkErrorCode::HttpFailure)) << download.result.toString();
    EXPECT_EQ(download.httpStatus, 0);
    EXPECT_EQ(std::string(download.body.begin(), download.body.end()), "archive");
}

TEST_F(HttpTransport, NoAnswerIsHttpFailureZero)
{
    LogCapture log;
    // closedPort gives a loopback port where the connection is refused.
    std::string address = "http://127.0.0.1:" + std::to_string(closedPort()) + "/x";
    for (HttpResponse response : {transfer_.getAsync(address).get(), transfer_.postAsync(address, {}, {}).get()}) {
        EXPECT_TRUE(response.result.is(ZelkErrorCode::HttpFailure)) << response.result.toString();
        // With no answer the message is just the status, 0, following the same "status body" form
        // as the 204 row above.
        EXPECT_EQ(response.result.message, "0");
        EXPECT_EQ(response.httpStatus, 0);
    }
    // Each method logs the connection failure exactly once, so a refused connection is not
    // retried.
    EXPECT_EQ(log.count("Request http GET not OK: Couldn't connect to server"), 1);
    EXPECT_EQ(log.count("Request http POST not OK: Couldn't connect to server"), 1);
}

TEST_F(HttpTransport, MarkerFileStopsEveryRequest)
{
    LogCapture log;
    // The app folder must not exist yet: mkdir fails on an existing directory and the assertion
    // would stop the test.
    ASSERT_EQ(::mkdir(appFolder().c_str(), 0700), 0);
    // Only the presence of the empty nointernet file matters. Its content is never read by this
    // test.
    ASSERT_TRUE(TestSupport::writeFileText(appFolder() + "/nointernet", ""));
    // All three request kinds must fail with code 6 of the transport's curl category, without
    // touching the network.
    std::error_code marker(6, curlErrorCategory());
    EXPECT_EQ(transfer_.getAsync(url("/.well-known/jwks.json")).get().result.code, marker);
    EXPECT_EQ(transfer_.postAsync(url("/idp/revoke"), {}, {}).get().result.code, marker);
    EXPECT_EQ(transfer_.downloadAsync(url("/.well-known/jwks.json")).get().result.code, marker);
    // The connectivity check reports offline as well.
    EXPECT_FALSE(transfer_.checkInternetConnection().get());
    // The fake received nothing, so the marker check comes before any connection.
    EXPECT_EQ(fake_.requests().size(), 0u);
    // A marker refusal is final and is never retried.
    EXPECT_EQ(log.count("Retrying"), 0);
    // The START/END timing lines are still written around the marker refusal on the synchronous
    // GET path.
    EXPECT_EQ(log.count("requestHttpGetSynchronous --- END: duration"), 2);
    EXPECT_EQ(curlErrorCategory().name(), std::string("CURLError"));
    EXPECT_EQ(marker.message(), "6: Couldn't resolve host name");
}

TEST_F(HttpTransport, QueryFormAndHeadersAreEncodedAsSent)
{
    // The pairs cover an empty value, a space in a key and an ampersand in a value.
    HttpParameters pairs = {{"a", "1"}, {"b", ""}, {"c d", "x&y"}};
    // X-One has a space in its value. Accept with an empty value asks the transport to leave that
    // header out.
    ASSERT_TRUE(
        transfer_.getAsync(url("/rest/oidc-issuer"), pairs, {{"X-One", "v 1"}, {"Accept", ""}}).get().result.ok());
    ASSERT_TRUE(transfer_.getAsync(url("/rest/oidc-issuer"), {}, {}).get().result.ok());
    transfer_.postAsync(url("/idp/revoke"), pairs, {}).get();
    transfer_.postAsync(url("/idp/revoke"), {}, {}).get();

    auto gets = fake_.requestsTo("GET", "/rest/oidc-issuer");
    ASSERT_EQ(gets.size(), 2u);
    // A pair with an empty value becomes the bare key "b". A space becomes %20, not "+", and the
    // value's & becomes %26 so it cannot split the pair.
    EXPECT_EQ(gets[0]["target"], "/rest/oidc-issuer?a=1&b&c%20d=x%26y");
    EXPECT_EQ(gets[0]["headers"]["X-One"], "v 1");
    // Accept is sent by default, as the second request shows, and the empty value removed it.
    EXPECT_FALSE(gets[0]["headers"].contains("Accept"));
    EXPECT_EQ(gets[1]["target"], "/rest/oidc-issuer");
    EXPECT_TRUE(gets[1]["headers"].contains("Accept"));

    auto posts = fake_.requestsTo("POST", "/idp/revoke");
    ASSERT_EQ(posts.size(), 2u);
    // Form bodies use the same encoding as query strings.
    EXPECT_EQ(posts[0]["body"], "a=1&b&c%20d=x%26y");
    EXPECT_EQ(posts[0]["headers"]["Content-Type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(posts[1]["body"], "");
    // An empty form still sends Content-Length 0.
    EXPECT_EQ(posts[1]["headers"]["Content-Length"], "0");
}

TEST_F(HttpTransport, HeaderWithALineBreakIsNeverSent)
{
    struct Case {
        const char* what;
        HttpParameters headers;
        // A line feed inside a header name is shown as "?" in the refusal line.
        const char* named;  // how the refusal names the header
    };
    // The NUL row gives the length explicitly, because a plain char pointer would stop the string
    // at the NUL and drop the injected part.
    const Case cases[] = {
        {"line feed in a value", {{"X-Ok", "1"}, {"Authorization", "Bearer a\nX-Injected: 1"}}, "Authorization"},
        {"carriage return in a value", {{"Tarvoline-ID", std::string("u\r\nX-Injected: 1")}}, "Tarvoline-ID"},
        {"NUL in a value", {{"Tarvoline-ID", std::string("u\0X-Injected: 1", 16)}}, "Tarvoline-ID"},
        {"line feed in a name", {{"X-Injected: 1\nX-Name", "v"}}, "X-Injected: 1?X-Name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture per row keeps the count below to that row's two refusals.
        LogCapture log;
        // GET and POST must both refuse before sending anything.
        for (bool post : {false, true}) {
            HttpResponse answer = post ? transfer_.postAsync(url("/idp/revoke"), {}, c.headers).get()
                                       : transfer_.getAsync(url("/rest/oidc-issuer"), {}, c.headers).get();
            // A refused header is a GeneralFailure with message "header" and status 0, not an
            // HttpFailure, since no request was made.
            EXPECT_TRUE(answer.result.is(ZelkErrorCode::GeneralFailure)) << answer.result.toString();
            EXPECT_EQ(answer.result.message, "header");
            EXPECT_EQ(answer.httpStatus, 0);
        }
        // The refusal names the header but never logs its value; the next check confirms the
        // bearer value stays out.
        EXPECT_EQ(log.count(std::string("LibCurlTransfer: refused header ") + c.named + ":"), 2) << log.text();
        EXPECT_EQ(log.text().find("Bearer"), std::string::npos);
    }
    // No refused request ever reached the fake, across all rows.
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(HttpTransport, UserAgentHasTheSuiteFormat)
{
    ASSERT_TRUE(transfer_.getAsync(url("/.well-known/jwks.json")).get().result.ok());
    auto requests = fake_.requestsTo("GET", "/.well-known/jwks.json");
    ASSERT_EQ(requests.size(), 1u);
    // The header as the fake received it, compared with what the transport says it sends.
    std::string agent = requests[0]["headers"]["User-Agent"];
    EXPECT_EQ(agent, transfer_.userAgent());
    // majorAgain starts at a different value from major, so the equality check below only passes
    // if sscanf really filled both.
    int major = -1, minor = -1, patch = -1, majorAgain = -2;
    char language[32] = {};
    // sscanf returns 5 only if every literal part matches and all five numbers and the language
    // are read. %31[^"] reads the language up to its closing quote and fits language[32] with its
    // terminator.
    ASSERT_EQ(std::sscanf(agent.c_str(),
                          "TarvolineLicenseEngine/1.10.0.1489 ({\"OSName\":\"Linux %d\",\"OSVersion\":\"%d.%d.%d\","
                          "\"UserLanguage\":\"%31[^\"]",
                          &majorAgain, &major, &minor, &patch, language),
              5)
        << agent;
    // The number in OSName must be the major part of OSVersion.
    EXPECT_EQ(major, majorAgain);
    EXPECT_GT(std::string(language).size(), 0u);
    EXPECT_THAT(agent, ::testing::EndsWith(std::string(language) + "\"}; +https://www.tarvoline.example/about)"));

    // Fixed facts give an exact string: OSName is the name plus the major number, and OSVersion
    // joins all three numbers with dots.
    UserAgentFacts facts{"Linux", 6, 1, 55, "de_AT"};
    EXPECT_EQ(LibCurlTransfer::buildUserAgent("App", facts),
              "App/1.10.0.1489 ({\"OSName\":\"Linux 6\",\"OSVersion\":\"6.1.55\",\"UserLanguage\":\"de_AT\"}; "
              "+https://www.tarvoline.example/about)");
}

TEST_F(HttpTransport, UrlEncodeEscapesAllButUnreservedBytes)
{
    // Letters, digits and - . _ ~ stay as they are. Every other byte, including both bytes of a
    // two-byte UTF-8 character, becomes %XX in upper-case hex.
    EXPECT_EQ(transfer_.urlEncode("aZ09-._~ /?&=+\xc3\xbc"), "aZ09-._~%20%2F%3F%26%3D%2B%C3%BC");
    EXPECT_EQ(transfer_.urlEncode(""), "");
}

TEST_F(HttpTransport, TimeoutEndsAHeldRequestWithoutAnswer)
{
    // A hang fault makes the fake hold the request and never answer until released.
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /held"}, {"hang", true}}, {{"match", "POST /held"}, {"hang", true}}}));
    // The trailing 1 is the request's deadline in seconds, as the deadline log line in the trickle
    // test shows.
    auto get = transfer_.getAsync(url("/held"), {}, {}, 1);
    auto post = transfer_.postAsync(url("/held"), {}, {}, 1);
    // The 20 s wait makes a missing timeout fail the test instead of hanging it.
    ASSERT_EQ(get.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(post.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    for (HttpResponse response : {get.get(), post.get()}) {
        EXPECT_TRUE(response.result.is(ZelkErrorCode::HttpFailure)) << response.result.toString();
        // A request ended by its timeout reports status 0, the same as no answer at all.
        EXPECT_EQ(response.result.message, "0");
    }
    // Release the held requests so the fake can shut down.
    fake_.release();
}

TEST_F(HttpTransport, DebugLogKeepsSecretsOut)
{
    // Logging to files at debug level, so the checks read what would really be written to disk.
    initLogging("secrets", false, false);
    enableDebugLogLevel();
    std::string answer = R"({"access_token":"SECRET-ACCESS","refresh_token":"SECRET-REFRESH","id_token":"SECRET-ID"})";
    ASSERT_TRUE(fake_.addFaults({{{"match", "POST /idp/token"}, {"status", 200}, {"body", answer}}}));
    // The query parameter and the Authorization header both carry values that must stay out of the
    // log.
    transfer_
        .getAsync(url("/rest/oidc-issuer"), {{"id_token_hint", "SECRET-HINT"}},
                  {{"Authorization", "Bearer SECRET-BEARER"}})
        .get();
    HttpResponse post = transfer_.postAsync(url("/idp/token"), {{"code_verifier", "SECRET-VERIFIER"}}, {}).get();
    // The caller still gets the whole token answer. Only the log hides it.
    ASSERT_EQ(post.body, answer);
    // Shutting logging down flushes the files before they are read.
    shutdownLogging();

    std::string text;
    // Every file in the log folder is joined, whatever it is named.
    for (const auto& entry : std::filesystem::directory_iterator(logFolder()))
        text += TestSupport::readFileText(entry.path().string());
    EXPECT_THAT(text, Not(HasSubstr("SECRET")));
    // The query of an outgoing request line is replaced by <redacted>, while the path stays.
    EXPECT_THAT(text, HasSubstr("Header OUT: GET /rest/oidc-issuer?<redacted> HTTP/1.1"));
    EXPECT_THAT(text, HasSubstr("Authorization: <redacted>"));
    EXPECT_THAT(text, HasSubstr("Header OUT: POST /idp/token HTTP/1.1"));
    // POST answers are logged only as a byte count.
    EXPECT_THAT(text, HasSubstr("Http post response: <" + std::to_string(answer.size()) + " bytes>"));
    // Short text answers to GET are logged as they arrive.
    EXPECT_THAT(text, HasSubstr("Http get response: {\"href\":"));
}

TEST_F(HttpTransport, LongOrBinaryGetAnswersAreShortenedInTheDebugLog)
{
    // Capturing at debug level, where response bodies are logged.
    LogCapture log(spdlog::level::debug);
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /long"}, {"status", 200}, {"body", std::string(5000, 'x')}},
                                 {{"match", "GET /binary"}, {"status", 200}, {"bodyBase64", "YQBi"}}}));
    EXPECT_EQ(transfer_.getAsync(url("/long")).get().body.size(), 5000u);
    transfer_.getAsync(url("/binary")).get();
    std::string text = log.text();
    // A 5000-byte GET answer is logged as its first 2048 bytes, then "...", then its total size.
    EXPECT_THAT(text, HasSubstr("Http get response: " + std::string(2048, 'x') + "... <5000 bytes>"));
    EXPECT_THAT(text, Not(HasSubstr(std::string(2049, 'x'))));
    // A body with a NUL byte is logged only as its size.
    EXPECT_THAT(text, HasSubstr("Http get response: <3 bytes>"));
}

// Same fixture, but the fake serves TLS with a certificate the transport cannot verify until given
// the fake's CA through setCaBundle.
class HttpTransportTls : public WithFakeBackend {
protected:
    HttpTransportTls() : WithFakeBackend(tlsOptions()) { }
    static TestSupport::FakeBackendProcess::Options tlsOptions()
    {
        TestSupport::FakeBackendProcess::Options options;
        options.tls = true;
        return options;
    }
};

TEST_F(HttpTransportTls, UnknownAuthorityFailsAfterOneRetry)
{
    LogCapture log;
    // The first attempt fails the certificate check, is retried once and fails again.
    HttpResponse response = transfer_.getAsync(url("/.well-known/jwks.json")).get();
    EXPECT_TRUE(response.result.is(ZelkErrorCode::TlsCertificateFailure)) << response.result.toString();
    EXPECT_EQ(log.count("Retrying requestHttpGetSynchronous"), 1);
    HttpResponse post = transfer_.postAsync(url("/idp/revoke"), {}, {}).get();
    EXPECT_TRUE(post.result.is(ZelkErrorCode::TlsCertificateFailure)) << post.result.toString();
    EXPECT_EQ(log.count("Retrying requestHttpPostSynchronous"), 1);
    // The handshake fails before any request, so the fake records none.
    EXPECT_EQ(fake_.requests().size(), 0u);
}

// Driven by the loop, a request retries once, as on a thread of its own.
TEST_F(HttpTransportTls, TheLoopsRequestsRetryOnceToo)
{
    LogCapture log;
    LoopThreadScope loop;
    HttpRequest request;
    request.url = url("/.well-known/jwks.json");
    request.answeredInLoop = true;
    // answeredInLoop makes the answer arrive through the loop driven by LoopThreadScope, not
    // through a thread of its own.
    std::future<HttpDownloadResponse> answer = transfer_.requestAsync(request);
    // A zero wait_for only polls, so waitInLoop can keep running the loop until the future is
    // ready.
    ASSERT_TRUE(waitInLoop([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(answer.get().result.is(ZelkErrorCode::TlsCertificateFailure));
    EXPECT_EQ(log.count("Retrying requestHttpGetSynchronous"), 1);
    // Two STARTs and two ENDs: the first attempt and its single retry.
    EXPECT_EQ(log.count("requestHttpGetSynchronous --- START"), 2);
    EXPECT_EQ(log.count("requestHttpGetSynchronous --- END"), 2);

    // Once the CA bundle is set, the same request succeeds and the fake sees exactly one GET.
    transfer_.setCaBundle(TestSupport::readFileText(fake_.caPemPath()));
    answer = transfer_.requestAsync(request);
    ASSERT_TRUE(waitInLoop([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    HttpDownloadResponse response = answer.get();
    EXPECT_TRUE(response.result.ok()) << response.result.toString();
    EXPECT_EQ(response.httpStatus, 200);
    EXPECT_EQ(fake_.requestsTo("GET", "/.well-known/jwks.json").size(), 1u);
}

TEST_F(HttpTransportTls, RetrySucceedsWithTheGivenBundle)
{
    LogCapture log;
    // The bundle is set before the request, yet one retry is still logged. The second attempt uses
    // the given bundle, and only that attempt reaches the fake.
    transfer_.setCaBundle(TestSupport::readFileText(fake_.caPemPath()));
    HttpResponse response = transfer_.getAsync(url("/.well-known/jwks.json")).get();
    EXPECT_TRUE(response.result.ok()) << response.result.toString();
    EXPECT_EQ(response.httpStatus, 200);
    EXPECT_EQ(log.count("Retrying requestHttpGetSynchronous"), 1);
    EXPECT_EQ(fake_.requestsTo("GET", "/.well-known/jwks.json").size(), 1u);

    // Only the scheme and host of an address reach the log.
    EXPECT_EQ(transfer_.getAsync(url("/missing?code=SECRET")).get().httpStatus, 404);
    EXPECT_EQ(log.count("Http GET status code from " + fake_.baseUrl() + ": 404"), 1) << log.text();
    EXPECT_EQ(log.count("SECRET"), 0);
}

// The shutdown starts once the server holds the request, and ends without the server's answer:
// the transport's own bound ends the transfer, however long the machine takes to get there.
TEST(HttpTransportShutdown, HeldRequestIsAbortedAndItsThreadJoinedWithinTheBound)
{
    TestSupport::TestEnvironment environment;
    unsetProxies();
    TestSupport::FakeBackendProcess fake;
    ASSERT_TRUE(fake.running());
    ASSERT_TRUE(fake.addFaults({{{"match", "GET /held"}, {"hang", true}}}));
    // The child program requests the held address and prints "requested" once it has started the
    // request.
    TestSupport::ChildProcess program(std::string(ZELK_TEST_PROGRAM_DIR) + "/transfer_shutdown",
                                      {fake.baseUrl() + "/held"});
    ASSERT_EQ(program.readLine(60000), "requested");
    // Waiting until the fake holds the request makes the signal arrive while the transfer is in
    // flight.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake.held() == 1; }, 60000))
        << "the request never reached the server";
    // SIGUSR1 starts the child's shutdown.
    program.kill(SIGUSR1);
    // Nothing but the transport ends the shutdown: the server holds the request until released.
    // (A shutdown that never ends, the program ends itself after 200 s: 142, SIGALRM.)
    std::string output;
    // Reads the child's output until an empty read. Each read may wait 230 s, longer than the
    // child's own 200 s limit, so that limit ends a stuck child first.
    for (std::string line = program.readLine(230000); !line.empty(); line = program.readLine(230000))
        output += line + "\n";
    // Exit status 0 means the shutdown finished normally, not through the alarm.
    EXPECT_EQ(program.wait(), 0) << output;
    EXPECT_THAT(output, HasSubstr("shutdown took "));
    EXPECT_THAT(output, HasSubstr("transfers still running at shutdown"));
    // Ended by the shutdown's abort, not by its own stall bound or deadline ("timeout").
    EXPECT_THAT(output, HasSubstr("the held request ended (no answer): "));
    // The request is still held after the shutdown, so the server never answered.
    EXPECT_EQ(fake.held(), 1) << "the server answered, so the shutdown's own bound was not what ended it";
    fake.release();
}

// A server that trickles its answer holds no request past its deadline: the request fails with
// HttpFailure and a line names the endpoint.
TEST_F(HttpTransport, TricklingAnswerFailsAtTheDeadline)
{
    LogCapture log;
    // A trickle fault sends the answer slowly enough to outlast a 1 s deadline.
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /.well-known/jwks.json"}, {"kind", "trickle"}},
                                 {{"match", "POST /idp/token"}, {"kind", "trickle"}}}));
    struct Case {
        const char* name;
        bool post;
        std::string path;
    } cases[] = {{"get", false, "/.well-known/jwks.json"}, {"post", true, "/idp/token"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both calls use a 1 s deadline. The GET's query value must not reach the log.
        HttpResponse response = c.post ? transfer_.postAsync(url(c.path), {{"grant_type", "none"}}, {}, 1).get()
                                       : transfer_.getAsync(url(c.path), {{"q", "SECRET"}}, {}, 1).get();
        EXPECT_TRUE(response.result.is(ZelkErrorCode::HttpFailure)) << response.result.toString();
        // The result's detail says the deadline ended the request.
        EXPECT_THAT(response.result.detail, HasSubstr("deadline"));
        // The deadline line names method, full address and deadline. The GET's query is not part
        // of url(c.path), so it is absent from the expected text.
        std::string line = std::string("Http ") + (c.post ? "POST" : "GET") + " to " + url(c.path) +
                           " did not finish within its deadline of 1 s";
        EXPECT_EQ(log.count(line), 1) << log.text();
    }
    EXPECT_EQ(log.count("SECRET"), 0);
}

TEST(HttpTimeouts, ArchiveDeadlineGrowsWithTheSizeAboveItsFloor)
{
    // Up to 1 MiB the archive deadline stays at the API floor. It grows between 512 MiB and 1 GiB,
    // and the largest size is clamped to INT32_MAX instead of overflowing.
    EXPECT_EQ(HttpTimeouts::archiveDeadline(0), HttpTimeouts::kApiDeadline);
    EXPECT_EQ(HttpTimeouts::archiveDeadline(1u << 20), HttpTimeouts::kApiDeadline);
    EXPECT_GT(HttpTimeouts::archiveDeadline(1ull << 30), HttpTimeouts::archiveDeadline(1ull << 29));
    EXPECT_GT(HttpTimeouts::archiveDeadline(1ull << 29), HttpTimeouts::kApiDeadline);
    EXPECT_EQ(HttpTimeouts::archiveDeadline(UINT64_MAX), INT32_MAX);
}

// A body over the request's limit ends the transfer while it arrives, whether or not its length
// was announced; a body of exactly the limit is whole.
TEST_F(HttpTransport, BodyOverItsLimitIsRefusedWhileReceiving)
{
    // 100 KiB limit, so one byte over and exactly at the limit are easy to build.
    constexpr uint64_t kLimit = 100 * 1024;
    // "oversized" announces the body's length up front, while "oversized-unannounced" only reveals
    // it as the bytes arrive.
    struct Case {
        const char* name;
        const char* kind;
        uint64_t bytes;
        bool ok;
    } cases[] = {
        {"announced, one byte over", "oversized", kLimit + 1, false},
        {"unannounced, one byte over", "oversized-unannounced", kLimit + 1, false},
        {"unannounced, far over", "oversized-unannounced", 40 * kLimit, false},
        {"announced, exactly the limit", "oversized", kLimit, true},
        {"unannounced, exactly the limit", "oversized-unannounced", kLimit, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ASSERT_TRUE(fake_.clearFaults());
        ASSERT_TRUE(fake_.addFaults({{{"match", "GET /.well-known/jwks.json"}, {"kind", c.kind}, {"bytes", c.bytes}}}));
        HttpRequest request;
        request.url = url("/.well-known/jwks.json");
        // maxBodyBytes sets this request's limit in place of the default.
        request.maxBodyBytes = kLimit;
        HttpDownloadResponse response = transfer_.requestAsync(request).get();
        // The exact refusal line, with the full address and the limit in bytes.
        std::string line = "Http GET answer from " + request.url + " is larger than its limit of " +
                           std::to_string(kLimit) + " bytes; refused";
        if (c.ok) {
            EXPECT_TRUE(response.result.ok()) << response.result.toString();
            EXPECT_EQ(response.body.size(), kLimit);
            EXPECT_EQ(log.count(line), 0);
        } else {
            EXPECT_TRUE(response.result.is(ZelkErrorCode::HttpFailure)) << response.result.toString();
            // A refused body is dropped entirely, not cut to the limit.
            EXPECT_TRUE(response.body.empty());
            EXPECT_EQ(log.count(line), 1) << log.text();
        }
    }
}

// API answers are held to 4 MiB unless the caller says otherwise.
TEST_F(HttpTransport, ApiAnswersAreLimitedByDefault)
{
    LogCapture log;
    // One byte over the default API limit, with no length announced.
    ASSERT_TRUE(fake_.addFaults(
        {{{"match", "POST /idp/token"}, {"kind", "oversized-unannounced"}, {"bytes", HttpLimits::kApiBodyBytes + 1}}}));
    // No limit is passed, so the default API limit applies.
    HttpResponse post = transfer_.postAsync(url("/idp/token"), {{"grant_type", "none"}}, {}).get();
    EXPECT_TRUE(post.result.is(ZelkErrorCode::HttpFailure)) << post.result.toString();
    EXPECT_TRUE(post.body.empty());
    EXPECT_EQ(log.count("larger than its limit of " + std::to_string(HttpLimits::kApiBodyBytes) + " bytes"), 1)
        << log.text();
}

}  // namespace

// What a client is told of a failed request: a few words from the transfer's result.
TEST_F(HttpTransport, AFailureNamesItsCause)
{
    const struct {
        const char* name;
        // The row's fault goes on GET /cause. A null fault sends the request to a closed port
        // instead.
        nlohmann::json fault;  // on GET /cause; null: the request goes to a closed port
        uint64_t limit;
        const char* cause;
    } rows[] = {
        {"answered 500", {{"status", 500}, {"body", "busy"}}, HttpLimits::kApiBodyBytes, "HTTP 500"},
        {"answered 404", {{"status", 404}}, HttpLimits::kApiBodyBytes, "HTTP 404"},
        {"announced over the limit", {{"kind", "oversized"}, {"bytes", 2048}}, 1024, "too large"},
        {"sent over the limit", {{"kind", "oversized-unannounced"}, {"bytes", 2048}}, 1024, "too large"},
        {"past its deadline", {{"kind", "trickle"}}, HttpLimits::kApiBodyBytes, "timeout"},
        {"nobody listening", nullptr, HttpLimits::kApiBodyBytes, "no answer"},
        {"answered", {{"status", 200}, {"body", "{}"}}, HttpLimits::kApiBodyBytes, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fake_.clearFaults());
        // The closed-port address stays in use only for the row with no fault.
        std::string address = "http://127.0.0.1:" + std::to_string(closedPort()) + "/cause";
        if (!row.fault.is_null()) {
            nlohmann::json fault = row.fault;
            fault["match"] = "GET /cause";
            ASSERT_TRUE(fake_.addFaults({fault}));
            address = url("/cause");
        }
        // row.limit is the body limit and 1 is the deadline in seconds, so oversized rows hit the
        // limit and the trickle row hits the deadline.
        HttpDownloadResponse response = transfer_.downloadAsync(address, row.limit, 1).get();
        // failureCause gives "HTTP" plus the status, "too large", "timeout", "no answer", or an
        // empty string for a successful transfer.
        EXPECT_EQ(failureCause(response.result), row.cause) << response.result.toString();
    }
    // Errors built directly, not from a transfer, map to short causes too. A file-system errno
    // gives "storage" and anything unlisted gives "failed".
    const struct {
        const char* name;
        ErrorCode error;
        const char* cause;
    } codes[] = {
        {"offline", makeZelkError(ZelkErrorCode::NoInternet), "no internet"},
        {"no token", makeZelkError(ZelkErrorCode::AuthorisationFailure), "not signed in"},
        {"certificate", makeZelkError(ZelkErrorCode::TlsCertificateFailure), "certificate"},
        {"file system", makeGenericError(ENOSPC, "/x"), "storage"},
        {"anything else", makeZelkError(ZelkErrorCode::GeneralFailure), "failed"},
    };
    for (const auto& row : codes) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failureCause(row.error), row.cause);
    }
}

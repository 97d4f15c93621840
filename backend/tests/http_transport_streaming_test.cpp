// The transport's streamed bodies and sets of requests: against the fake backend, and against a
// small keep-alive server in the test that counts connections and requests in flight.

#include "BackendTestSupport.h"
#include "backend/HttpTimeouts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::BackendTest;

namespace {

// Answers every GET on 127.0.0.1 with "body of <path>" over HTTP/1.1 keep-alive, each after a
// short pause so that requests of a set overlap. Counts the connections it accepted and the
// most requests it held at one time.
class CountingServer {
public:
    CountingServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener_, 64);
        socklen_t length = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~CountingServer()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : connections_)
            ::shutdown(fd, SHUT_RDWR);
        for (std::thread& thread : threads_)
            thread.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int accepted() const { return accepted_; }
    int mostInFlight() const { return mostInFlight_; }
    int served() const { return served_; }
    // Connections the client closed (or that broke).
    int closed() const { return closed_; }

private:
    void acceptLoop()
    {
        while (!stopping_) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++accepted_;
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(fd);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            size_t end = buffer.find("\r\n\r\n");
            if (end == std::string::npos) {
                ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
                if (n <= 0)
                    break;
                buffer.append(chunk, static_cast<size_t>(n));
                continue;
            }
            std::string head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            size_t pathStart = head.find(' ') + 1;
            std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
            int now = ++inFlight_;
            int seen = mostInFlight_;
            while (now > seen && !mostInFlight_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::string body = "body of " + path;
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nContent-Type: text/plain\r\n\r\n" + body;
            --inFlight_;
            ++served_;
            if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
                break;
        }
        ++closed_;
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> inFlight_{0};
    std::atomic<int> mostInFlight_{0};
    std::atomic<int> served_{0};
    std::atomic<int> closed_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<int> connections_;
    std::list<std::thread> threads_;
};

// What a set hands back, gathered until `done`.
struct SetAnswers {
    std::vector<HttpDownloadResponse> responses;
    std::vector<int> calls;
    int doneCalls = 0;
    std::promise<void> done;
};

std::shared_ptr<SetAnswers> runSet(IHttpTransfer& transfer, std::vector<HttpRequest> requests, size_t parallel)
{
    auto answers = std::make_shared<SetAnswers>();
    answers->responses.resize(requests.size());
    answers->calls.resize(requests.size());
    transfer.requestAll(
        std::move(requests), parallel,
        [answers](size_t index, HttpDownloadResponse response) {
            answers->responses[index] = std::move(response);
            ++answers->calls[index];
        },
        [answers] {
            ++answers->doneCalls;
            answers->done.set_value();
        });
    EXPECT_EQ(answers->done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return answers;
}

class HttpTransportStreaming : public WithFakeBackend { };

std::string bodyText(const HttpDownloadResponse& response) { return {response.body.begin(), response.body.end()}; }

HttpDownloadResponse getOnce(IHttpTransfer& transfer, const std::string& url)
{
    HttpRequest request;
    request.url = url;
    return transfer.requestAsync(std::move(request)).get();
}

// Single requests one after the other go out on the connection the first one opened, and each
// origin's connection serves that origin only.
TEST(HttpTransportReuse, SingleRequestsReuseTheConnectionOfTheirOrigin)
{
    LibCurlTransfer transfer;
    ASSERT_TRUE(transfer.init("TarvolineLicenseEngine").ok());
    CountingServer first;
    CountingServer second;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        for (CountingServer* server : {&first, &second}) {
            const std::string path = "/document-" + std::to_string(i);
            HttpDownloadResponse response = getOnce(transfer, server->url(path));
            EXPECT_TRUE(response.result.ok()) << response.result.toString();
            EXPECT_EQ(bodyText(response), "body of " + path);
        }
    }
    EXPECT_EQ(first.served(), 3);
    EXPECT_EQ(second.served(), 3);
    EXPECT_EQ(first.accepted(), 1);
    EXPECT_EQ(second.accepted(), 1);
    transfer.shutdown();
}

// A request that ended early leaves its connection in an unknown state: it is closed, and the
// next request opens a new one and gets its own answer.
TEST(HttpTransportReuse, ARequestCutShortKeepsNoConnection)
{
    struct Case {
        const char* name;
        std::function<void(HttpRequest&)> cut;
    };
    const Case cases[] = {
        {"body over its limit", [](HttpRequest& request) { request.maxBodyBytes = 3; }},
        {"body refused by its receiver",
         [](HttpRequest& request) { request.bodySink = [](const uint8_t*, size_t) { return false; }; }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        LibCurlTransfer transfer;
        ASSERT_TRUE(transfer.init("TarvolineLicenseEngine").ok());
        CountingServer server;
        EXPECT_TRUE(getOnce(transfer, server.url("/before")).result.ok());
        HttpRequest cut;
        cut.url = server.url("/cut");
        row.cut(cut);
        EXPECT_TRUE(transfer.requestAsync(std::move(cut)).get().result.failed());
        HttpDownloadResponse after = getOnce(transfer, server.url("/after"));
        EXPECT_TRUE(after.result.ok()) << after.result.toString();
        EXPECT_EQ(bodyText(after), "body of /after");
        EXPECT_EQ(server.accepted(), 2);
        transfer.shutdown();
    }
}

// Answers follow one another on one kept thread; a request held by the server keeps it busy
// and the next one still gets its answer. With nothing more to do the transport keeps no thread.
TEST_F(HttpTransportStreaming, AHeldRequestHoldsUpNoOtherAndAnIdleTransportKeepsNoThread)
{
    const int threadsBefore = TestSupport::processThreadCount();
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /fixtures/held"}, {"hang", true}}}));
    std::future<HttpDownloadResponse> held = transfer_.downloadAsync(url("/fixtures/held"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        HttpDownloadResponse answer = getOnce(transfer_, url("/.well-known/jwks.json"));
        EXPECT_TRUE(answer.result.ok()) << answer.result.toString();
    }
    EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_TRUE(fake_.release());
    held.wait();
    EXPECT_TRUE(TestSupport::threadCountReturnsTo(threadsBefore))
        << TestSupport::processThreadCount() << " threads, " << threadsBefore << " before";
}

// Shutdown closes the connection a finished request kept.
TEST(HttpTransportReuse, ShutdownClosesTheKeptConnection)
{
    CountingServer server;
    LibCurlTransfer transfer;
    ASSERT_TRUE(transfer.init("TarvolineLicenseEngine").ok());
    ASSERT_TRUE(getOnce(transfer, server.url("/kept")).result.ok());
    EXPECT_EQ(server.closed(), 0);
    transfer.shutdown();
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.closed() == 0 && std::chrono::steady_clock::now() < patience)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.closed(), 1);
}

// A set of 40 requests runs at most the given number at a time over as many kept-alive
// connections, and hands every answer to its own index once, then says done once.
TEST(HttpTransportSet, BoundedTransfersShareTheirConnections)
{
    LibCurlTransfer transfer;
    ASSERT_TRUE(transfer.init("TarvolineLicenseEngine").ok());
    CountingServer server;
    constexpr size_t kRequests = 40;
    constexpr size_t kParallel = 8;
    std::vector<HttpRequest> requests(kRequests);
    for (size_t i = 0; i < kRequests; ++i)
        requests[i].url = server.url("/image-" + std::to_string(i));

    auto answers = runSet(transfer, std::move(requests), kParallel);

    EXPECT_EQ(answers->doneCalls, 1);
    for (size_t i = 0; i < kRequests; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers->calls[i], 1);
        EXPECT_TRUE(answers->responses[i].result.ok()) << answers->responses[i].result.toString();
        std::string body(answers->responses[i].body.begin(), answers->responses[i].body.end());
        EXPECT_EQ(body, "body of /image-" + std::to_string(i));
    }
    EXPECT_EQ(server.served(), static_cast<int>(kRequests));
    EXPECT_LE(server.mostInFlight(), static_cast<int>(kParallel));
    EXPECT_GE(server.mostInFlight(), 2) << "the transfers did not overlap";
    EXPECT_LE(server.accepted(), static_cast<int>(kParallel)) << "connections were not reused";
    transfer.shutdown();
}

// Failures in a set stay with their own request; an empty set is done at once.
TEST_F(HttpTransportStreaming, SetKeepsEachAnswerWithItsRequest)
{
    ASSERT_TRUE(fake_.addFaults({{{"match", "GET /fixtures/missing"}, {"status", 404}, {"body", "gone"}}}));
    std::vector<HttpRequest> requests(3);
    requests[0].url = url("/.well-known/jwks.json");
    requests[1].url = url("/fixtures/missing");
    requests[2].url = url("/.well-known/jwks.json");
    requests[2].maxBodyBytes = 4;  // the key set is longer

    auto answers = runSet(transfer_, requests, 2);

    EXPECT_TRUE(answers->responses[0].result.ok()) << answers->responses[0].result.toString();
    EXPECT_EQ(answers->responses[1].httpStatus, 404);
    EXPECT_TRUE(answers->responses[1].result.is(ZelkErrorCode::HttpFailure)) << answers->responses[1].result.toString();
    EXPECT_TRUE(answers->responses[2].result.is(ZelkErrorCode::HttpFailure)) << answers->responses[2].result.toString();
    EXPECT_TRUE(answers->responses[2].body.empty());

    auto none = runSet(transfer_, {}, 8);
    EXPECT_EQ(none->doneCalls, 1);
}

// A streamed body goes to the sink piece by piece and not into the answer; an error page stays
// in the answer; a sink that says no ends the transfer at once with HttpFailure and a line.
TEST_F(HttpTransportStreaming, BodyGoesToItsSinkAsItArrives)
{
    const uint64_t kBytes = 3 * 1024 * 1024;
    struct Case {
        const char* name;
        nlohmann::json fault;
        uint64_t refuseAfter;  // 0: never
        bool ok;
        uint64_t sunk;  // bytes the sink took (at most, when refused)
        int status;
    } cases[] = {
        {"whole body",
         {{"match", "GET /.well-known/jwks.json"}, {"kind", "oversized"}, {"bytes", kBytes}},
         0,
         true,
         kBytes,
         200},
        {"error page", {{"match", "GET /.well-known/jwks.json"}, {"status", 503}, {"body", "busy"}}, 0, false, 0, 503},
        {"sink says no",
         {{"match", "GET /.well-known/jwks.json"}, {"kind", "oversized"}, {"bytes", kBytes}},
         64 * 1024,
         false,
         64 * 1024,
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ASSERT_TRUE(fake_.clearFaults());
        ASSERT_TRUE(fake_.addFaults({c.fault}));
        auto sunk = std::make_shared<uint64_t>(0);
        auto pieces = std::make_shared<int>(0);
        HttpRequest request;
        request.url = url("/.well-known/jwks.json");
        request.maxBodyBytes = kBytes;
        request.bodySink = [sunk, pieces, refuseAfter = c.refuseAfter](const uint8_t*, size_t size) {
            if (refuseAfter != 0 && *sunk >= refuseAfter)
                return false;
            *sunk += size;
            ++*pieces;
            return true;
        };
        HttpDownloadResponse response = transfer_.requestAsync(request).get();

        EXPECT_EQ(response.result.ok(), c.ok) << response.result.toString();
        EXPECT_EQ(response.httpStatus, c.status);
        if (c.refuseAfter == 0) {
            EXPECT_EQ(*sunk, c.sunk);
        } else {
            EXPECT_GE(*sunk, c.sunk);
            EXPECT_LT(*sunk, kBytes) << "the transfer went on after the sink said no";
            EXPECT_TRUE(response.result.is(ZelkErrorCode::HttpFailure)) << response.result.toString();
            EXPECT_EQ(log.count("Http GET answer from " + request.url + " was refused by its receiver"), 1)
                << log.text();
        }
        if (c.status == 200) {
            EXPECT_TRUE(response.body.empty());
            EXPECT_GT(*pieces, 1) << "the body came in one piece";
        } else {
            EXPECT_NE(std::string(response.body.begin(), response.body.end()).find("busy"), std::string::npos);
        }
    }
}

}  // namespace

// What one request handed to its completion, and the thread it ran on.
struct LoopAnswer {
    std::optional<HttpDownloadResponse> response;
    std::thread::id ranOn;
};

void requestInto(IHttpTransfer& transfer, HttpRequest request, LoopAnswer& answer)
{
    transfer.request(std::move(request), [&answer](HttpDownloadResponse response) {
        answer.ranOn = std::this_thread::get_id();
        answer.response = std::move(response);
    });
}

// Requests answered in the loop that start on its thread end there, through its waits, one
// after the other on one connection; others, and those of other threads, run elsewhere as before.
TEST(HttpTransportLoop, RequestsOfTheLoopsThreadEndThroughItsWaitsOnOneConnection)
{
    TestSupport::TestEnvironment environment;
    unsetProxies();
    CountingServer server;
    LibCurlTransfer transfer;
    ASSERT_TRUE(transfer.init("TarvolineLicenseEngine").ok());
    LoopThreadScope loop;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        HttpRequest request;
        request.url = server.url("/in-loop-" + std::to_string(i));
        request.answeredInLoop = true;
        LoopAnswer answer;
        requestInto(transfer, request, answer);
        ASSERT_TRUE(waitInLoop([&] { return answer.response.has_value(); }));
        ASSERT_TRUE(answer.response->result.ok()) << answer.response->result.toString();
        EXPECT_EQ(std::string(answer.response->body.begin(), answer.response->body.end()),
                  "body of /in-loop-" + std::to_string(i));
        EXPECT_EQ(answer.ranOn, std::this_thread::get_id());
    }
    EXPECT_EQ(server.accepted(), 1);

    struct Case {
        const char* name;
        bool answeredInLoop;
        bool fromTheLoopsThread;
    } cases[] = {{"not answered in the loop", false, true}, {"from another thread", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = server.url("/elsewhere");
        request.answeredInLoop = c.answeredInLoop;
        LoopAnswer answer;
        if (c.fromTheLoopsThread)
            requestInto(transfer, request, answer);
        else
            std::thread([&] { requestInto(transfer, request, answer); }).join();
        // Nobody drives the loop: the answer comes by itself.
        for (int i = 0; i < 3000 && !answer.response; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(answer.response.has_value());
        EXPECT_TRUE(answer.response->result.ok());
        EXPECT_NE(answer.ranOn, std::this_thread::get_id());
    }
}

// A request of the loop that its server holds is ended by shutdown (nobody drives the loop then),
// and so is one past its deadline while the loop drives it.
TEST_F(HttpTransportStreaming, TheLoopsRequestsEndAtTheirDeadlineAndAtShutdown)
{
    LogCapture log;
    LoopThreadScope loop;
    ASSERT_TRUE(fake_.addFaults(
        {{{"match", "GET /.well-known/jwks.json"}, {"kind", "trickle"}}, {{"match", "GET /held"}, {"hang", true}}}));
    HttpRequest trickled;
    trickled.url = url("/.well-known/jwks.json");
    trickled.timeoutSeconds = 1;
    trickled.answeredInLoop = true;
    LoopAnswer late;
    requestInto(transfer_, trickled, late);
    ASSERT_TRUE(waitInLoop([&] { return late.response.has_value(); }));
    EXPECT_TRUE(late.response->result.is(ZelkErrorCode::HttpFailure)) << late.response->result.toString();
    EXPECT_NE(late.response->result.detail.find("deadline"), std::string::npos);
    EXPECT_EQ(log.count("did not finish within its deadline of 1 s"), 1) << log.text();

    HttpRequest held;
    held.url = url("/held");
    held.answeredInLoop = true;
    LoopAnswer aborted;
    requestInto(transfer_, held, aborted);
    LoopWakeup::instance().wait({}, std::chrono::milliseconds(50));
    EXPECT_FALSE(aborted.response.has_value());
    transfer_.shutdown();
    ASSERT_TRUE(aborted.response.has_value());
    EXPECT_TRUE(aborted.response->result.failed());
    EXPECT_EQ(log.count("transfers of the engine loop still running at shutdown"), 1) << log.text();
    fake_.release();
}

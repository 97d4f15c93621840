#pragma once

#include "backend/HttpTimeouts.h"
#include "foundation/ErrorCode.h"

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace Tarvoline::Zelk {

// Ordered (name, value) pairs: a query, a form or a header list.
using HttpParameters = std::vector<std::pair<std::string, std::string>>;

// The answer of getAsync and postAsync.
struct HttpResponse {
    ErrorCode result;
    std::string body;
    int32_t httpStatus = 0;  // 0 when no answer was received
};

// The answer of a request as received, and of downloadAsync.
struct HttpDownloadResponse {
    ErrorCode result;
    std::vector<uint8_t> body;
    int32_t httpStatus = 0;
};

enum class HttpMethod { Get, Post };

// One request and its bounds.
struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    HttpParameters parameters;  // the query of a GET, the form of a POST
    HttpParameters headers;
    // The overall deadline in seconds; 0: HttpTimeouts::kApiDeadline. Past it the request
    // fails with HttpFailure.
    int32_t timeoutSeconds = 0;
    // The largest body accepted; one byte more ends the transfer with HttpFailure and no body.
    uint64_t maxBodyBytes = HttpLimits::kApiBodyBytes;
    // When set, the body of a 200 answer (or of a file: address) is handed over here piece by
    // piece as it arrives, on the transfer's thread, instead of being kept: the answer's body
    // stays empty. False ends the transfer at once with HttpFailure. Other answers keep their
    // body as usual.
    std::function<bool(const uint8_t* data, size_t size)> bodySink;
    // The caller never blocks for the answer: it waits for it in the engine loop. Started on
    // the loop's thread, such a request may run on that thread, driven by the loop's wait, and
    // its completion then runs there too (it must not wait for anything). Not with bodySink.
    bool answeredInLoop = false;
};

// The program's only HTTP client. No operation throws; every request runs on a worker thread
// and always completes (connect and stall bounds, its deadline, its body limit).
class IHttpTransfer {
public:
    // Runs once with the answer, on the worker or, when no worker could start, at once.
    using Completion = std::function<void(HttpDownloadResponse)>;
    // Runs once per request of a set, with its index, as that request ends.
    using EachCompletion = std::function<void(size_t index, HttpDownloadResponse)>;

    virtual ~IHttpTransfer() = default;

    virtual ErrorCode init(const std::string& appName, int32_t networkCheckTimeoutSeconds) = 0;
    virtual void shutdown() = 0;
    virtual void request(HttpRequest request, Completion completion) = 0;
    // A set of requests, at most maxParallel (at least 1) of them in flight at a time. `each`
    // runs for every request as it ends, `done` once after the last of them; both on a worker,
    // or at once when none could start. This default runs them as single requests; a transport
    // that can share connections does better.
    virtual void requestAll(std::vector<HttpRequest> requests, size_t maxParallel, EachCompletion each,
                            std::function<void()> done);
    // True when the backend answered the probe as expected; shared by concurrent callers and
    // reused for 2 s after the probe started.
    virtual std::shared_future<bool> checkInternetConnection() = 0;
    virtual void setTlsRevocationSoftFail(bool softFail) = 0;

    ErrorCode init(const std::string& appName) { return init(appName, HttpTimeouts::kDefaultNetworkCheck); }

    // The request's answer as a future. A completion dropped without being called (a worker
    // that died) leaves the future holding std::future_error.
    std::future<HttpDownloadResponse> requestAsync(HttpRequest request);
    // GET and POST with a text body; timeoutSeconds 0: the default deadline.
    std::future<HttpResponse> getAsync(const std::string& url, const HttpParameters& queryParameters = {},
                                       const HttpParameters& headers = {}, int32_t timeoutSeconds = 0);
    std::future<HttpResponse> postAsync(const std::string& url, const HttpParameters& formFields,
                                        const HttpParameters& headers, int32_t timeoutSeconds = 0);
    // A GET of binary content up to maxBodyBytes, within timeoutSeconds (0: the default deadline).
    std::future<HttpDownloadResponse> downloadAsync(const std::string& url,
                                                    uint64_t maxBodyBytes = HttpLimits::kApiBodyBytes,
                                                    int32_t timeoutSeconds = 0);

    // Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX".
    static std::string urlEncode(const std::string& text);
};

// The detail of an HttpFailure that ended without a complete answer begins with one of these.
inline constexpr char kOverLimitDetail[] = "body over ";  // + the limit + " bytes"
inline constexpr char kDeadlineDetail[] = "deadline of ";  // + the deadline + " s"
inline constexpr char kTimeoutDetail[] = "timeout";  // no connection or no progress in time

// A short text naming why a request failed, as the answers to runtime clients carry it: "HTTP
// 500", "too large", "timeout", "no answer", "no internet", "not signed in", "certificate",
// "storage" (a file could not be written), else "failed". Empty for a success.
std::string failureCause(const ErrorCode& error);

// "CURLError": the message of code n is "n: " + curl's text for n.
const std::error_category& curlErrorCategory();

}  // namespace Tarvoline::Zelk

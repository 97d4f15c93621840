#pragma once

#include "foundation/ErrorCode.h"

#include <cstdint>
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
    int32_t httpStatus = 0;   // 0 when no answer was received
};

// The answer of downloadAsync (and of a synchronous GET).
struct HttpDownloadResponse {
    ErrorCode result;
    std::vector<uint8_t> body;
    int32_t httpStatus = 0;
};

// The program's only HTTP client. No operation throws; every request runs on a worker thread
// and its future always becomes ready (connect and stall bounds, or the given timeout).
class IHttpTransfer {
public:
    virtual ~IHttpTransfer() = default;

    virtual ErrorCode init(const std::string& appName) = 0;
    virtual ErrorCode init(const std::string& appName, int32_t networkCheckTimeoutSeconds) = 0;
    virtual ErrorCode shutdown() = 0;
    virtual std::future<HttpResponse> getAsync(const std::string& url) = 0;
    virtual std::future<HttpResponse> getAsync(const std::string& url,
                                               const HttpParameters& queryParameters,
                                               const HttpParameters& headers) = 0;
    virtual std::future<HttpDownloadResponse> downloadAsync(const std::string& url) = 0;
    virtual std::future<HttpResponse> postAsync(const std::string& url,
                                                const HttpParameters& formFields,
                                                const HttpParameters& headers) = 0;
    // True when the backend answered the probe as expected; shared by concurrent callers and
    // reused for 2 s after the probe started.
    virtual std::shared_future<bool> checkInternetConnection() = 0;
    virtual void setTlsRevocationSoftFail(bool softFail) = 0;
    // Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX".
    virtual std::string urlEncode(const std::string& text) = 0;
    // As above with a whole-request timeout in seconds (0: none), for requests someone waits on.
    virtual std::future<HttpResponse> getAsync(const std::string& url,
                                               const HttpParameters& queryParameters,
                                               const HttpParameters& headers,
                                               int32_t timeoutSeconds) = 0;
    virtual std::future<HttpResponse> postAsync(const std::string& url,
                                                const HttpParameters& formFields,
                                                const HttpParameters& headers,
                                                int32_t timeoutSeconds) = 0;
};

// "CURLError": the message of code n is "n: " + curl's text for n.
const std::error_category& curlErrorCategory();

}  // namespace Tarvoline::Zelk

#pragma once

// What every kind of transfer shares: the settings snapshot a transfer reads, the easy handle
// with everything libcurl reads through it, its set-up from a request (header checks, the debug
// callback with its redaction, the body bounds) and what its end means for the caller.

#include "CurlLibrary.h"
#include "backend/HttpTransfer.h"
#include "backend/HttpTimeouts.h"
#include "backend/LibCurlTransfer.h"
#include "TransferTracker.h"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

// Everything a worker reads; never changed once shared.
struct LibCurlTransfer::Context {
    std::string userAgent;
    std::string markerPath;
    std::string probeUrl = kInternetProbeUrl;
    int32_t networkCheckTimeoutSeconds = HttpTimeouts::kDefaultNetworkCheck;
    std::shared_ptr<const std::string> caBundleOverride;
    std::shared_ptr<Tracker> tracker;
    std::shared_ptr<HandlePool> handles;
};

namespace curlTransfer {

using Context = LibCurlTransfer::Context;
using Request = HttpRequest;

// The loaded library; only called on the road of a transfer, after curlLibrary() answered it.
const CurlLibrary& curl();

inline bool isPost(const Request& request) { return request.method == HttpMethod::Post; }

// Once shutdown gave up on the transfers still running, they end without a line.
inline bool quiet(const Context& context) { return context.tracker->quiet.load(); }

template <typename... Args>
void logError(const Context& context, fmt::format_string<Args...> format, Args&&... args)
{
    if (!quiet(context))
        spdlog::error(format, std::forward<Args>(args)...);
}

template <typename... Args>
void logDebug(const Context& context, fmt::format_string<Args...> format, Args&&... args)
{
    if (!quiet(context))
        spdlog::debug(format, std::forward<Args>(args)...);
}

// The "nointernet" marker of the application folder: every request fails at once.
bool isNetworkSwitchedOff(const Context& context);
std::string markerPath();

// Where the body goes while it arrives: at most `limit` bytes are taken; one more ends the
// transfer, so an oversized answer costs no more memory than the limit. With a stream, the
// body of a 200 (or file:) answer goes there instead of being kept.
struct BodySink {
    std::vector<uint8_t> bytes;
    uint64_t limit = 0;
    uint64_t received = 0;
    bool overLimit = false;
    const std::function<bool(const uint8_t*, size_t)>* stream = nullptr;
    CURL* handle = nullptr;
    int streaming = -1;  // -1 not decided yet, 0 kept, 1 streamed
    bool refused = false;  // the stream said no
};

// One transfer's easy handle and everything libcurl reads through it while it runs, freed
// together. Not movable: the handle points into it.
struct Transfer {
    Transfer() = default;
    explicit Transfer(CURL* kept) : handle(kept ? kept : curl().easy_init()) { }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    struct EasyCleanup {
        void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
    };
    struct ListFree {
        void operator()(curl_slist* list) const { curl().slist_free_all(list); }
    };
    std::unique_ptr<CURL, EasyCleanup> handle{curl().easy_init()};
    std::unique_ptr<curl_slist, ListFree> headers;
    std::string address;  // the URL with its query
    std::string postBody;
    curl_blob caBundle{};
    char errorBuffer[CURL_ERROR_SIZE + 1] = {};
    BodySink body;
    int32_t deadlineSeconds = 0;
};

// The address without its query or fragment: what a log line may name.
std::string endpointOf(const std::string& address);
const char* verbOf(const Request& request);
HttpDownloadResponse failedWith(ErrorCode result, int32_t httpStatus = 0);
// Every transfer fails with this when libcurl could not be loaded (its line was written then).
ErrorCode libraryMissing();
// The failure of a request while the "nointernet" marker is present.
HttpDownloadResponse switchedOff();

// Sets the transfer's handle up for the request; with useBuiltInCaBundle, against the built-in
// certificate authorities (or the developer's bundle that replaces them).
ErrorCode configure(const Context& context, const Request& request, bool useBuiltInCaBundle, Transfer& transfer);
// What a finished transfer means for its caller; `took` is the time since it started.
HttpDownloadResponse interpret(const Context& context, const Request& request, Transfer& transfer, CURLcode code,
                               std::chrono::steady_clock::duration took);

bool startsWithNoCase(const std::string& text, const char* prefix);
// "scheme://host:port" of an http(s) address, as far as the pool needs to tell origins apart;
// empty for anything else (file: addresses keep no connection).
std::string originOf(const std::string& address);

}  // namespace curlTransfer
}  // namespace Tarvoline::Zelk

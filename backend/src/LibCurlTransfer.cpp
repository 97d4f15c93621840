#include "backend/LibCurlTransfer.h"

#include "CaBundle.h"
#include "CurlLibrary.h"
#include "backend/HttpTimeouts.h"
#include "foundation/FileSystem.h"
#include "foundation/LoopWakeup.h"
#include "foundation/Logging.h"
#include "foundation/PlatformServices.h"
#include "foundation/SystemInfo.h"
#include "foundation/Worker.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>

#ifndef ZELK_SUITE_VERSION
#define ZELK_SUITE_VERSION "1.10.0.1489"
#endif

namespace Tarvoline::Zelk {

const char* const kInternetProbeUrl = "https://api.tarvoline.example/.well-known/jwks.json";
const char* const kAboutPageUrl = "https://www.tarvoline.example/about";

namespace {

const char* const kAppFolderName = "Rirovivoza Vadedar";
const char* const kNoInternetMarker = "nointernet";
constexpr size_t kMaxLoggedBodyBytes = 2048;

class CurlErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "CURLError"; }
    std::string message(int value) const override
    {
        const CurlLibrary* library = curlFunctions();
        return std::to_string(value) + ": " +
               (library ? library->easy_strerror(static_cast<CURLcode>(value)) : "libcurl error");
    }
};

}  // namespace

const std::error_category& curlErrorCategory()
{
    static CurlErrorCategory category;
    return category;
}

// Counts the transfers in flight, so that shutdown can wait for them; once shutdown gave up
// waiting, the transfers still running are aborted and stay silent while they end.
struct LibCurlTransfer::Tracker {
    std::mutex mutex;
    std::condition_variable idle;
    int inFlight = 0;
    std::atomic<bool> quiet{false};
    std::atomic<bool> abort{false};

    void begin()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++inFlight;
    }
    void end()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (--inFlight == 0)
            idle.notify_all();
    }
    bool waitIdle(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return idle.wait_for(lock, bound, [this] { return inFlight == 0; });
    }
    int running()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return inFlight;
    }
};

// Easy handles whose last transfer ended cleanly, each with the connection it kept alive: the
// next single request to the same origin (scheme, host and port) takes one and goes out on that
// connection instead of a new one. A handle serves one transfer at a time, taken out of the pool
// while it runs; one whose transfer failed is never given back, so its connection closes with it.
// Bounded: the oldest idle handle makes room. Closed by shutdown and by any change of the
// transport's settings, after which handles given back are cleaned up at once.
struct LibCurlTransfer::HandlePool {
    struct Idle {
        CURL* handle = nullptr;
        std::string origin;
    };
    static constexpr size_t kMaxIdle = 4;

    std::mutex mutex;
    std::vector<Idle> idle;  // oldest first
    bool closed = false;

    ~HandlePool() { close(); }
    // A kept handle for the origin, or null.
    CURL* take(const std::string& origin);
    void giveBack(CURL* handle, std::string origin);
    void close();
};

// The thread that single requests with a kept answer run on, one at a time: requests that follow
// one another skip the start of a thread of their own. A request that finds it busy (or a
// thread that cannot start) goes to a thread of its own as before. The thread ends after a
// second without a request, so an idle program keeps none, and when stopped, after the job it
// runs (shutdown has aborted a held transfer by then).
struct LibCurlTransfer::KeptThread {
    static constexpr std::chrono::seconds kIdleWait{1};

    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> job;
    bool busy = false;  // a job is handed over or runs
    bool alive = false;  // the thread is in its loop
    bool stopping = false;
    std::thread thread;

    ~KeptThread() { stop(); }

    // Takes the job (leaving `next` empty) unless busy or stopping.
    bool tryRun(std::function<void()>& next)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (busy || stopping)
            return false;
        if (!alive) {
            // One that ended after its idle wait has left its loop: the join is short.
            if (thread.joinable())
                thread.join();
            try {
                thread = std::thread([this] { loop(); });
            } catch (const std::system_error&) {
                return false;
            }
            alive = true;
        }
        busy = true;
        job = std::move(next);
        wake.notify_one();
        return true;
    }

    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait_for(lock, kIdleWait, [this] { return job || stopping; });
            if (!job) {
                alive = false;
                return;
            }
            std::function<void()> next = std::move(job);
            job = nullptr;
            lock.unlock();
            next();
            next = nullptr;  // what the job holds goes before its end is told
            // Its answer (a future it filled) is work for the engine loop, which may sleep.
            wakeEngineLoop();
            lock.lock();
            busy = false;
        }
    }

    void stop()
    {
        std::thread ending;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            wake.notify_all();
            ending = std::move(thread);
        }
        if (ending.joinable())
            ending.join();
        std::lock_guard<std::mutex> lock(mutex);
        stopping = false;
        alive = false;
        busy = false;
    }
};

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

namespace {

using Context = LibCurlTransfer::Context;
using HandlePool = LibCurlTransfer::HandlePool;

// The loaded library; only called on the road of a transfer, after curlLibrary() answered it.
const CurlLibrary& curl()
{
    static const CurlLibrary* const functions = curlFunctions();
    return *functions;
}

using Request = HttpRequest;

bool isPost(const Request& request) { return request.method == HttpMethod::Post; }

bool quiet(const Context& context) { return context.tracker->quiet.load(); }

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

bool isNetworkSwitchedOff(const Context& context)
{
    return !context.markerPath.empty() && fileSystem().exists(context.markerPath);
}

std::string markerPath()
{
    std::string folder = platformServices().directory(DirectoryKind::SingleUserData, kAppFolderName);
    return folder.empty() ? std::string() : joinPath(fileSystem(), folder, kNoInternetMarker);
}

std::string schemeAndHost(const std::string& url)
{
    // The first "http://" or "https://" followed by a host: up to the path, query or fragment.
    for (size_t at = 0; (at = url.find("://", at)) != std::string::npos; ++at) {
        size_t schemeStart = at >= 5 && url.compare(at - 5, 5, "https") == 0 ? at - 5
                             : at >= 4 && url.compare(at - 4, 4, "http") == 0 ? at - 4
                                                                               : std::string::npos;
        size_t hostStart = at + 3;
        size_t hostEnd = url.find_first_of("/?#", hostStart);
        if (schemeStart != std::string::npos && hostStart < url.size() && hostEnd != hostStart)
            return url.substr(schemeStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - schemeStart);
    }
    return {};
}

std::string upToNul(const std::vector<uint8_t>& bytes)
{
    auto nul = std::find(bytes.begin(), bytes.end(), 0);
    return std::string(bytes.begin(), nul);
}

std::string encodeParameters(CURL* handle, const HttpParameters& parameters)
{
    std::string encoded;
    for (const auto& [name, value] : parameters) {
        if (!encoded.empty())
            encoded += '&';
        char* escapedName = curl().easy_escape(handle, name.data(), static_cast<int>(name.size()));
        if (escapedName) {
            encoded += escapedName;
            curl().free(escapedName);
        }
        if (!value.empty()) {
            char* escapedValue = curl().easy_escape(handle, value.data(), static_cast<int>(value.size()));
            encoded += '=';
            if (escapedValue) {
                encoded += escapedValue;
                curl().free(escapedValue);
            }
        }
    }
    return encoded;
}

// The header lines of a request. A name or value holding CR, LF or NUL would end the header
// block early and let the text add headers or a second request: such a list is refused whole
// (false, nothing built) and the header is named in the log, never its value.
bool isHeaderBreak(char c) { return c == '\r' || c == '\n' || c == '\0'; }

bool buildHeaderList(const HttpParameters& headers, curl_slist*& list)
{
    list = nullptr;
    const auto unsafe = [](const std::string& text) { return std::any_of(text.begin(), text.end(), isHeaderBreak); };
    for (const auto& [name, value] : headers) {
        if (unsafe(name) || unsafe(value)) {
            std::string shown = name;
            std::replace_if(shown.begin(), shown.end(), isHeaderBreak, '?');
            spdlog::error("LibCurlTransfer: refused header {}: its name or value holds a line break or NUL", shown);
            return false;
        }
    }
    for (const auto& [name, value] : headers) {
        std::string line = name + ":" + value;
        curl_slist* grown = curl().slist_append(list, line.c_str());
        if (!grown)
            break;
        list = grown;
    }
    return true;
}

// Every socket of a transfer is closed in the programs the engine starts: a kept connection
// lives on between requests, and a child must not hold it open.
int curlSocketOptionCallback(void*, curl_socket_t socket, curlsocktype)
{
    int flags = ::fcntl(socket, F_GETFD);
    if (flags >= 0)
        ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
    return CURL_SOCKOPT_OK;
}

// Ends the transfer (CURLE_ABORTED_BY_CALLBACK) once shutdown stopped waiting for it.
int curlProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const Context*>(user)->tracker->abort.load() ? 1 : 0;
}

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

size_t curlWriteCallback(char* data, size_t size, size_t count, void* user)
{
    size_t n = size * count;
    auto* sink = static_cast<BodySink*>(user);
    if (n > sink->limit - sink->received) {
        sink->overLimit = true;
        return 0;  // libcurl ends the transfer with its write error
    }
    sink->received += n;
    if (sink->stream && sink->streaming < 0) {
        long status = 0;
        curl().easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
        sink->streaming = status == 200 || status == 0 ? 1 : 0;
    }
    try {
        if (sink->streaming == 1) {
            if (!(*sink->stream)(reinterpret_cast<const uint8_t*>(data), n)) {
                sink->refused = true;
                return 0;
            }
            return n;
        }
        sink->bytes.insert(sink->bytes.end(), data, data + n);
    } catch (...) {
        sink->refused = sink->streaming == 1;
        return 0;
    }
    return n;
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    size_t length = std::strlen(prefix);
    return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

// A sent header block with its secrets taken out: the Authorization value and the query of
// the request line. Line feeds and carriage returns are dropped, as for every debug line.
std::string redactSentHeaders(const std::string& block)
{
    std::string out;
    size_t start = 0;
    bool firstLine = true;
    while (start < block.size()) {
        size_t end = block.find('\n', start);
        std::string line = block.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? block.size() : end + 1;
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        if (startsWithNoCase(line, "authorization:")) {
            line = line.substr(0, std::strlen("authorization:")) + " <redacted>";
        } else if (firstLine) {
            size_t question = line.find('?');
            if (question != std::string::npos) {
                size_t space = line.find(' ', question);
                line = line.substr(0, question) + "?<redacted>" +
                       (space == std::string::npos ? std::string() : line.substr(space));
            }
        }
        firstLine = false;
        out += line;
    }
    return out;
}

int curlDebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    const auto* context = static_cast<const Context*>(user);
    if (quiet(*context))
        return 0;
    std::string text(data, size);
    if (type == CURLINFO_HEADER_OUT) {
        spdlog::debug("Header OUT: {}", redactSentHeaders(text));
        return 0;
    }
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    switch (type) {
    case CURLINFO_TEXT: spdlog::info("{}", text); break;
    case CURLINFO_HEADER_IN: spdlog::debug("Header IN: {}", text); break;
    case CURLINFO_DATA_IN: spdlog::debug("Data IN: {} bytes", size); break;
    case CURLINFO_DATA_OUT: spdlog::debug("Data OUT: {} bytes", size); break;
    case CURLINFO_SSL_DATA_IN: spdlog::debug("SSL Data IN: {} bytes", size); break;
    case CURLINFO_SSL_DATA_OUT: spdlog::debug("SSL Data OUT: {} bytes", size); break;
    default: spdlog::warn("Unknown debug type: {}", static_cast<int>(type)); break;
    }
    return 0;
}

// What a GET body may show in the debug log: text without NUL, at most 2 KiB.
std::string loggableBody(const std::vector<uint8_t>& body)
{
    if (std::find(body.begin(), body.end(), 0) != body.end())
        return "<" + std::to_string(body.size()) + " bytes>";
    if (body.size() > kMaxLoggedBodyBytes)
        return std::string(body.begin(), body.begin() + kMaxLoggedBodyBytes) + "... <" + std::to_string(body.size()) +
               " bytes>";
    return std::string(body.begin(), body.end());
}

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
std::string endpointOf(const std::string& address) { return address.substr(0, address.find_first_of("?#")); }

const char* verbOf(const Request& request) { return isPost(request) ? "POST" : "GET"; }

HttpDownloadResponse failedWith(ErrorCode result, int32_t httpStatus = 0)
{
    HttpDownloadResponse response;
    response.result = std::move(result);
    response.httpStatus = httpStatus;
    return response;
}

// Every transfer fails with this when libcurl could not be loaded (its line was written then).
ErrorCode libraryMissing() { return makeZelkError(ZelkErrorCode::GeneralFailure, kCurlLibraryName, "not loaded"); }

ErrorCode configure(const Context& context, const Request& request, bool useBuiltInCaBundle, Transfer& transfer)
{
    CURL* handle = transfer.handle.get();
    if (!handle)
        return makeZelkError(ZelkErrorCode::GeneralFailure, "curl_easy_init");
    curl_slist* headerList = nullptr;
    if (!buildHeaderList(request.headers, headerList))
        return makeZelkError(ZelkErrorCode::GeneralFailure, "header");
    transfer.headers.reset(headerList);

    if (useBuiltInCaBundle) {
        const std::string* override = context.caBundleOverride.get();
        transfer.caBundle.data = const_cast<char*>(override ? override->data() : kBuiltInCaBundle);
        transfer.caBundle.len = override ? override->size() : kBuiltInCaBundleSize;
        transfer.caBundle.flags = CURL_BLOB_NOCOPY;
        curl().easy_setopt(handle, CURLOPT_CAINFO_BLOB, &transfer.caBundle);
    }
    if (isDebugLogEnabled() && !quiet(context)) {
        curl().easy_setopt(handle, CURLOPT_DEBUGFUNCTION, curlDebugCallback);
        curl().easy_setopt(handle, CURLOPT_DEBUGDATA, const_cast<Context*>(&context));
        curl().easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    }
    transfer.address = request.url;
    if (isPost(request)) {
        transfer.postBody = encodeParameters(handle, request.parameters);
        curl().easy_setopt(handle, CURLOPT_POSTFIELDS, transfer.postBody.c_str());
        curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(transfer.postBody.size()));
    } else if (!request.parameters.empty()) {
        transfer.address += "?" + encodeParameters(handle, request.parameters);
    }
    curl().easy_setopt(handle, CURLOPT_URL, transfer.address.c_str());
    curl().easy_setopt(handle, CURLOPT_USERAGENT, context.userAgent.c_str());
    curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, curlSocketOptionCallback);
    curl().easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, curlProgressCallback);
    curl().easy_setopt(handle, CURLOPT_XFERINFODATA, &context);
    curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, HttpTimeouts::kConnectSeconds);
    curl().easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, HttpTimeouts::kStallBytesPerSecond);
    curl().easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, HttpTimeouts::kStallSeconds);
    transfer.deadlineSeconds = request.timeoutSeconds > 0 ? request.timeoutSeconds : HttpTimeouts::kApiDeadline;
    curl().easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(transfer.deadlineSeconds));
    if (transfer.headers)
        curl().easy_setopt(handle, CURLOPT_HTTPHEADER, transfer.headers.get());
    // An announced length over the limit is refused before the body; the write callback holds
    // the limit for answers that announce none or announce less than they send.
    transfer.body.limit = request.maxBodyBytes;
    transfer.body.handle = handle;
    if (request.bodySink)
        transfer.body.stream = &request.bodySink;
    if (request.maxBodyBytes > 0)  // libcurl reads 0 as no limit
        curl().easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                           static_cast<curl_off_t>(std::min<uint64_t>(request.maxBodyBytes, INT64_MAX)));
    curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, curlWriteCallback);
    curl().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer.body);
    return {};
}

int32_t responseStatus(Transfer& transfer)
{
    long status = 0;
    curl().easy_getinfo(transfer.handle.get(), CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int32_t>(status);
}

// What a finished transfer means for its caller.
HttpDownloadResponse interpret(const Context& context, const Request& request, Transfer& transfer, CURLcode code,
                               std::chrono::steady_clock::duration took)
{
    const char* verb = verbOf(request);
    const std::string endpoint = endpointOf(transfer.address);
    // Ended by one of the request's bounds: HttpFailure with the status seen so far and no body.
    auto bounded = [&](const std::string& detail) {
        int32_t status = responseStatus(transfer);
        return failedWith(makeZelkError(ZelkErrorCode::HttpFailure, std::to_string(status), detail), status);
    };
    if (code == CURLE_FILESIZE_EXCEEDED || transfer.body.overLimit) {
        logError(context, "Http {} answer from {} is larger than its limit of {} bytes; refused", verb, endpoint,
                 request.maxBodyBytes);
        return bounded(kOverLimitDetail + std::to_string(request.maxBodyBytes) + " bytes");
    }
    if (transfer.body.refused) {
        logError(context, "Http {} answer from {} was refused by its receiver", verb, endpoint);
        return bounded("body refused by its receiver");
    }
    // libcurl's own clock started after ours, so ours has passed the deadline when libcurl's has.
    if (code == CURLE_OPERATION_TIMEDOUT && took >= std::chrono::seconds(transfer.deadlineSeconds)) {
        logError(context, "Http {} to {} did not finish within its deadline of {} s", verb, endpoint,
                 transfer.deadlineSeconds);
        return bounded(kDeadlineDetail + std::to_string(transfer.deadlineSeconds) + " s");
    }

    HttpDownloadResponse response;
    if (code != CURLE_OK) {
        response.result = ErrorCode(std::error_code(code, curlErrorCategory()), {}, {});
        std::string text = curl().easy_strerror(code);
        if (transfer.errorBuffer[0] != '\0')
            text += std::string("\n") + transfer.errorBuffer;
        logError(context, "Request http {} not OK: {}", verb, text);
        if (code == CURLE_PROXY && !isPost(request)) {
            long proxyError = 0;
            if (curl().easy_getinfo(transfer.handle.get(), CURLINFO_PROXY_ERROR, &proxyError) == CURLE_OK &&
                proxyError != 0)
                logError(context, "The detailed proxy error: {}", proxyError);
        }
        if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE)
            return failedWith(makeZelkError(ZelkErrorCode::TlsCertificateFailure));
    }
    response.httpStatus = responseStatus(transfer);
    std::vector<uint8_t>& received = transfer.body.bytes;
    if (!received.empty()) {
        if (isPost(request)) {
            // Token answers come back here: only their size reaches the log.
            std::string text = upToNul(received);
            logDebug(context, "Http post response: {}", "<" + std::to_string(text.size()) + " bytes>");
            received.assign(text.begin(), text.end());
        } else if (isDebugLogEnabled()) {
            logDebug(context, "Http get response: {}", loggableBody(received));
        }
        response.body = std::move(received);
    }
    if (response.httpStatus != 200) {
        std::string message = std::to_string(response.httpStatus);
        if (!response.body.empty())
            message += " " + upToNul(response.body);
        // Without an answer, the detail says what kept it away.
        std::string detail;
        if (code == CURLE_OPERATION_TIMEDOUT)
            detail = kTimeoutDetail;
        else if (code != CURLE_OK)
            detail = curl().easy_strerror(code);
        response.result = makeZelkError(ZelkErrorCode::HttpFailure, message, detail);
        logError(context, "Http {} status code from {}: {}", verb, schemeAndHost(transfer.address),
                 response.httpStatus);
    }
    return response;
}

// "scheme://host:port" of an http(s) address, as far as the pool needs to tell origins apart;
// empty for anything else (file: addresses keep no connection).
std::string originOf(const std::string& address)
{
    const bool web = startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://");
    if (!web)
        return {};
    size_t hostStart = address.find("://") + 3;
    return address.substr(0, address.find_first_of("/?#", hostStart));
}

}  // namespace

CURL* LibCurlTransfer::HandlePool::take(const std::string& origin)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
        if (it->origin == origin) {
            CURL* handle = it->handle;
            idle.erase(std::next(it).base());
            return handle;
        }
    }
    return nullptr;
}

void LibCurlTransfer::HandlePool::giveBack(CURL* handle, std::string origin)
{
    // Reset first: the handle must keep no pointer into the transfer that used it.
    curl().easy_reset(handle);
    CURL* evicted = handle;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!closed) {
            evicted = nullptr;
            if (idle.size() >= kMaxIdle) {
                evicted = idle.front().handle;
                idle.erase(idle.begin());
            }
            idle.push_back({handle, std::move(origin)});
        }
    }
    if (evicted)
        curl().easy_cleanup(evicted);
}

void LibCurlTransfer::HandlePool::close()
{
    std::vector<Idle> closing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        closing.swap(idle);
    }
    for (Idle& entry : closing)
        curl().easy_cleanup(entry.handle);
}

namespace {

// Whether the handle's connection may serve another request: the transfer ran to its end and
// nothing cut it short (a bound, a refusal, an abort leave the connection in an unknown state).
bool mayKeep(const Context& context, const Transfer& transfer, CURLcode code)
{
    return code == CURLE_OK && !transfer.body.overLimit && !transfer.body.refused && !context.tracker->abort.load();
}

// One transfer, on a kept handle of the same origin when the pool has one.
HttpDownloadResponse perform(const Context& context, const Request& request, bool useBuiltInCaBundle)
{
    std::optional<ScopedDurationLogger> duration;
    if (!isPost(request))
        duration.emplace("requestHttpGetSynchronous");
    if (isNetworkSwitchedOff(context))
        return failedWith(ErrorCode(std::error_code(CURLE_COULDNT_RESOLVE_HOST, curlErrorCategory()), {}, {}));
    if (!curlLibrary())
        return failedWith(libraryMissing());
    const std::string origin = originOf(request.url);
    HandlePool* pool = origin.empty() ? nullptr : context.handles.get();
    Transfer transfer(pool ? pool->take(origin) : nullptr);
    if (ErrorCode configured = configure(context, request, useBuiltInCaBundle, transfer); configured.failed())
        return failedWith(std::move(configured));
    auto started = std::chrono::steady_clock::now();
    CURLcode code = curl().easy_perform(transfer.handle.get());
    HttpDownloadResponse response = interpret(context, request, transfer, code,
                                              std::chrono::steady_clock::now() - started);
    if (pool && mayKeep(context, transfer, code))
        pool->giveBack(transfer.handle.release(), origin);
    return response;
}

bool isCertificateFailure(const ErrorCode& result)
{
    return result.code == std::error_code(static_cast<int>(ZelkErrorCode::TlsCertificateFailure), zelkErrorCategory());
}

// Whether an attempt's answer calls for the one retry against the built-in bundle (a
// certificate failure of an attempt that did not use it already); says so in the log.
bool retriesWithBuiltInBundle(const Context& context, const Request& request, const HttpDownloadResponse& response,
                              bool usedBuiltInBundle)
{
    if (usedBuiltInBundle || !isCertificateFailure(response.result))
        return false;
    logError(context, "Retrying {}", isPost(request) ? "requestHttpPostSynchronous" : "requestHttpGetSynchronous");
    return true;
}

// The request, and once more against the built-in bundle after a certificate failure.
HttpDownloadResponse performWithRetry(const Context& context, const Request& request)
{
    HttpDownloadResponse response = perform(context, request, false);
    if (retriesWithBuiltInBundle(context, request, response, false))
        response = perform(context, request, true);
    return response;
}

// A set of requests over one multi handle: at most maxParallel transfers at a time, which share
// the handle's connections (kept alive between requests to the same host). Each ends as a
// single request would, the certificate retry included; `each` hears of it at once.
void performAll(const Context& context, const std::vector<Request>& requests, size_t maxParallel,
                const IHttpTransfer::EachCompletion& each)
{
    maxParallel = std::max<size_t>(maxParallel, 1);
    if (!curlLibrary()) {
        for (size_t i = 0; i < requests.size(); ++i)
            each(i, failedWith(libraryMissing()));
        return;
    }
    struct Running {
        std::unique_ptr<Transfer> transfer;
        size_t index = 0;
        bool builtInBundle = false;
        std::chrono::steady_clock::time_point started;
    };
    struct MultiCleanup {
        void operator()(CURLM* multi) const { curl().multi_cleanup(multi); }
    };
    std::unique_ptr<CURLM, MultiCleanup> multi{curl().multi_init()};
    std::vector<Running> running;
    auto finish = [&](size_t index, HttpDownloadResponse response) { each(index, std::move(response)); };
    if (!multi) {
        for (size_t i = 0; i < requests.size(); ++i)
            finish(i, failedWith(makeZelkError(ZelkErrorCode::GeneralFailure, "curl_multi_init")));
        return;
    }
    curl().multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(maxParallel));
    curl().multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(maxParallel));
    curl().multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(maxParallel));

    auto start = [&](size_t index, bool builtInBundle) {
        const Request& request = requests[index];
        if (isNetworkSwitchedOff(context))
            return finish(index, failedWith(ErrorCode(std::error_code(CURLE_COULDNT_RESOLVE_HOST, curlErrorCategory()),
                                                      {}, {})));
        Running entry{std::make_unique<Transfer>(), index, builtInBundle, std::chrono::steady_clock::now()};
        if (ErrorCode configured = configure(context, request, builtInBundle, *entry.transfer); configured.failed())
            return finish(index, failedWith(std::move(configured)));
        if (curl().multi_add_handle(multi.get(), entry.transfer->handle.get()) != CURLM_OK)
            return finish(index, failedWith(makeZelkError(ZelkErrorCode::GeneralFailure, "curl_multi_add_handle")));
        running.push_back(std::move(entry));
    };
    size_t next = 0;
    while (next < requests.size() || !running.empty()) {
        while (running.size() < maxParallel && next < requests.size())
            start(next++, false);
        if (running.empty())
            continue;
        int active = 0;
        if (curl().multi_perform(multi.get(), &active) != CURLM_OK)
            break;
        int left = 0;
        bool ended = false;
        while (CURLMsg* message = curl().multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            auto found = std::find_if(running.begin(), running.end(), [&](const Running& entry) {
                return entry.transfer->handle.get() == message->easy_handle;
            });
            if (found == running.end())
                continue;
            CURLcode code = message->data.result;
            ended = true;
            Running entry = std::move(*found);
            running.erase(found);
            curl().multi_remove_handle(multi.get(), entry.transfer->handle.get());
            const Request& request = requests[entry.index];
            HttpDownloadResponse response = interpret(context, request, *entry.transfer, code,
                                                      std::chrono::steady_clock::now() - entry.started);
            if (retriesWithBuiltInBundle(context, request, response, entry.builtInBundle)) {
                start(entry.index, true);
                continue;
            }
            finish(entry.index, std::move(response));
        }
        // A transfer that ended frees its place at once; otherwise wait for the sockets or
        // libcurl's next timer.
        if (!ended && !running.empty())
            curl().multi_poll(multi.get(), nullptr, 0, 200, nullptr);
    }
    // Only a failing multi handle leaves transfers here.
    for (Running& entry : running) {
        curl().multi_remove_handle(multi.get(), entry.transfer->handle.get());
        finish(entry.index, failedWith(makeZelkError(ZelkErrorCode::GeneralFailure, "curl_multi_perform")));
    }
    for (; next < requests.size(); ++next)
        finish(next, failedWith(makeZelkError(ZelkErrorCode::GeneralFailure, "curl_multi_perform")));
}

// The probe: the key-set document must be a JSON object with "keys".
bool probeInternetConnection(const Context& context)
{
    try {
        Request request;
        request.url = context.probeUrl;
        request.timeoutSeconds = context.networkCheckTimeoutSeconds;
        HttpDownloadResponse response = performWithRetry(context, request);
        if (response.result.failed())
            return false;
        auto value = nlohmann::json::parse(response.body.begin(), response.body.end(), nullptr, false);
        return !value.is_discarded() && value.is_object() && value.contains("keys");
    } catch (const std::exception& e) {
        logError(context, "LibCurlTransfer: internet check failed: {}", e.what());
    } catch (...) {
        logError(context, "LibCurlTransfer: internet check failed");
    }
    return false;
}

// Ends the tracker's count for one transfer when the job goes: after it ran, or unstarted.
struct TransferFinish {
    std::shared_ptr<LibCurlTransfer::Tracker> tracker;
    ~TransferFinish() { tracker->end(); }
};

template <typename Result, typename Body>
std::future<Result> startTransfer(Worker& worker, const std::shared_ptr<const Context>& context, Body body,
                                  Result failValue)
{
    context->tracker->begin();
    // Made in place: a temporary TransferFinish would end the count once more when it goes.
    std::shared_ptr<TransferFinish> finish(new TransferFinish{context->tracker});
    return worker.run<Result>([context, body = std::move(body), finish]() { return body(*context); },
                              std::move(failValue));
}

}  // namespace

// The single requests started on the thread that waits in the engine loop's wake-up, when their
// caller waits for the answer there and never blocks for it: one multi handle on that thread,
// whose sockets and timer join the descriptors the loop sleeps on. An answer reaches the loop
// with no thread in between, and the connections stay open for the next such request. Touched
// on the loop's thread only (the wake-up calls it there); shutdown, after the loop ended,
// finishes what is left.
struct LibCurlTransfer::LoopTransfers final : public LoopSource {
    struct Running {
        std::shared_ptr<const Context> context;
        Request request;
        Completion done;
        std::unique_ptr<Transfer> transfer;
        bool builtInBundle = false;
        std::chrono::steady_clock::time_point started;
        std::optional<ScopedDurationLogger> duration;
        std::shared_ptr<TransferFinish> finish;  // ends the tracker's count when it goes
    };
    struct MultiCleanup {
        void operator()(CURLM* multi) const { curl().multi_cleanup(multi); }
    };
    // At most this many connections stay open for later requests.
    static constexpr long kKeptConnections = 4;

    std::shared_ptr<const Context> madeUnder;  // the settings the multi's connections were made under
    std::unique_ptr<CURLM, MultiCleanup> multi;
    std::vector<std::pair<curl_socket_t, int>> sockets;  // what libcurl asked to watch
    std::optional<std::chrono::steady_clock::time_point> timerDue;
    std::vector<std::unique_ptr<Running>> running;
    bool added = false;  // a source of the loop's wake-up

    ~LoopTransfers() override { close(); }

    // Whether a request made under these settings can start here now.
    bool accepts(const std::shared_ptr<const Context>& context)
    {
        if (multi && madeUnder == context)
            return true;
        if (!running.empty())
            return false;  // the multi still serves requests made under other settings
        // New settings: the connections made under the old ones serve no later request.
        multi.reset(curl().multi_init());
        madeUnder = context;
        sockets.clear();
        timerDue.reset();
        if (!multi)
            return false;
        curl().multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &LoopTransfers::onSocket);
        curl().multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this);
        curl().multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &LoopTransfers::onTimer);
        curl().multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this);
        curl().multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kKeptConnections);
        return true;
    }

    void start(std::shared_ptr<const Context> context, Request request, Completion done, bool builtInBundle)
    {
        auto entry = std::make_unique<Running>();
        entry->context = std::move(context);
        entry->request = std::move(request);
        entry->done = std::move(done);
        entry->builtInBundle = builtInBundle;
        entry->context->tracker->begin();
        entry->finish.reset(new TransferFinish{entry->context->tracker});
        if (!isPost(entry->request))
            entry->duration.emplace("requestHttpGetSynchronous");
        const Context& c = *entry->context;
        if (isNetworkSwitchedOff(c))
            return end(std::move(entry),
                       failedWith(ErrorCode(std::error_code(CURLE_COULDNT_RESOLVE_HOST, curlErrorCategory()), {}, {})));
        entry->transfer = std::make_unique<Transfer>();
        if (ErrorCode configured = configure(c, entry->request, builtInBundle, *entry->transfer); configured.failed())
            return end(std::move(entry), failedWith(std::move(configured)));
        entry->started = std::chrono::steady_clock::now();
        if (curl().multi_add_handle(multi.get(), entry->transfer->handle.get()) != CURLM_OK)
            return end(std::move(entry),
                       failedWith(makeZelkError(ZelkErrorCode::GeneralFailure, "curl_multi_add_handle")));
        running.push_back(std::move(entry));
        // Out at once: the connection and the request go now, not at the loop's next wait.
        act(CURL_SOCKET_TIMEOUT, 0);
    }

    // One step of libcurl for the socket (or its timer), then the transfers that ended.
    void act(curl_socket_t socket, int events)
    {
        int active = 0;
        if (socket == CURL_SOCKET_TIMEOUT)
            timerDue.reset();
        curl().multi_socket_action(multi.get(), socket, events, &active);
        int left = 0;
        while (CURLMsg* message = curl().multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            auto found = std::find_if(running.begin(), running.end(), [&](const std::unique_ptr<Running>& entry) {
                return entry->transfer->handle.get() == message->easy_handle;
            });
            if (found == running.end())
                continue;
            const CURLcode code = message->data.result;
            std::unique_ptr<Running> entry = std::move(*found);
            running.erase(found);
            curl().multi_remove_handle(multi.get(), entry->transfer->handle.get());
            HttpDownloadResponse response = interpret(*entry->context, entry->request, *entry->transfer, code,
                                                      std::chrono::steady_clock::now() - entry->started);
            if (retriesWithBuiltInBundle(*entry->context, entry->request, response, entry->builtInBundle)) {
                // Its first attempt's lines end before the retry's begin.
                std::shared_ptr<const Context> context = entry->context;
                Request request = std::move(entry->request);
                Completion done = std::move(entry->done);
                entry.reset();
                start(std::move(context), std::move(request), std::move(done), true);
                continue;
            }
            end(std::move(entry), std::move(response));
        }
    }

    // The answer goes to its caller after the transfer's own lines and count have ended.
    void end(std::unique_ptr<Running> entry, HttpDownloadResponse response)
    {
        Completion done = std::move(entry->done);
        entry.reset();
        if (done)
            done(std::move(response));
    }

    std::optional<std::chrono::nanoseconds> addWatches(std::vector<pollfd>& watches) override
    {
        for (const auto& [socket, what] : sockets) {
            short events = 0;
            if (what == CURL_POLL_IN || what == CURL_POLL_INOUT)
                events |= POLLIN;
            if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT)
                events |= POLLOUT;
            watches.push_back(pollfd{socket, events, 0});
        }
        if (!timerDue)
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(*timerDue - std::chrono::steady_clock::now());
    }

    void onWaitEnded(const pollfd* watches, size_t count) override
    {
        for (size_t i = 0; i < count && multi; ++i) {
            const short found = watches[i].revents;
            if (found == 0)
                continue;
            int events = 0;
            if (found & (POLLIN | POLLHUP))
                events |= CURL_CSELECT_IN;
            if (found & POLLOUT)
                events |= CURL_CSELECT_OUT;
            if (found & (POLLERR | POLLNVAL))
                events |= CURL_CSELECT_ERR;
            act(watches[i].fd, events);
        }
        if (multi && timerDue && std::chrono::steady_clock::now() >= *timerDue)
            act(CURL_SOCKET_TIMEOUT, 0);
    }

    // Drives the transfers still running on the calling thread until they end or the time is
    // up (the loop has ended by then). True when none is left.
    bool finishWithin(std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!running.empty() && multi) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            std::vector<pollfd> watches;
            std::optional<std::chrono::nanoseconds> due = addWatches(watches);
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            if (due)
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                          std::max(*due, std::chrono::nanoseconds(0))));
            int ready = ::poll(watches.data(), watches.size(), static_cast<int>(wait.count()));
            if (ready < 0 && errno != EINTR)
                return false;
            onWaitEnded(watches.data(), watches.size());
        }
        return running.empty();
    }

    // Ends every transfer still running with the failure of an aborted one, and closes the
    // connections.
    void close()
    {
        std::vector<std::unique_ptr<Running>> ending;
        ending.swap(running);
        for (std::unique_ptr<Running>& entry : ending) {
            curl().multi_remove_handle(multi.get(), entry->transfer->handle.get());
            end(std::move(entry),
                failedWith(ErrorCode(std::error_code(CURLE_ABORTED_BY_CALLBACK, curlErrorCategory()), {}, {})));
        }
        multi.reset();
        madeUnder.reset();
        sockets.clear();
        timerDue.reset();
    }

    static int onSocket(CURL*, curl_socket_t socket, int what, void* user, void*)
    {
        auto& self = *static_cast<LoopTransfers*>(user);
        auto found = std::find_if(self.sockets.begin(), self.sockets.end(),
                                  [socket](const auto& entry) { return entry.first == socket; });
        if (what == CURL_POLL_REMOVE) {
            if (found != self.sockets.end())
                self.sockets.erase(found);
        } else if (found != self.sockets.end()) {
            found->second = what;
        } else {
            self.sockets.emplace_back(socket, what);
        }
        return 0;
    }

    static int onTimer(CURLM*, long timeoutMs, void* user)
    {
        auto& self = *static_cast<LoopTransfers*>(user);
        if (timeoutMs < 0)
            self.timerDue.reset();
        else
            self.timerDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        return 0;
    }
};

LibCurlTransfer::LibCurlTransfer() : LibCurlTransfer(SteadyNow()) { }

LibCurlTransfer::LibCurlTransfer(SteadyNow steadyNow)
    : tracker_(std::make_shared<Tracker>()),
      steadyNow_(std::move(steadyNow)),
      keptThread_(std::make_unique<KeptThread>())
{
    if (!steadyNow_)
        steadyNow_ = [] { return std::chrono::steady_clock::now(); };
    auto context = std::make_shared<Context>();
    context->markerPath = markerPath();
    context->tracker = tracker_;
    context->handles = std::make_shared<HandlePool>();
    context_ = context;
}

LibCurlTransfer::~LibCurlTransfer()
{
    shutdown();
    endLoopTransfers(std::chrono::milliseconds(0));
    // Never initialised, or initialised again: nothing waits for what still runs.
    tracker_->abort = true;
    worker_.shutdown();
    keptThread_->stop();
    context()->handles->close();
    std::lock_guard<std::mutex> lock(probeMutex_);
    pendingProbe_ = {};
}

std::shared_ptr<const LibCurlTransfer::Context> LibCurlTransfer::context() const
{
    std::lock_guard<std::mutex> lock(contextMutex_);
    return context_;
}

void LibCurlTransfer::updateContext(const std::function<void(Context&)>& change)
{
    std::shared_ptr<HandlePool> previous;
    {
        std::lock_guard<std::mutex> lock(contextMutex_);
        auto next = std::make_shared<Context>(*context_);
        change(*next);
        // Connections made under other settings serve no later request.
        previous = next->handles;
        next->handles = std::make_shared<HandlePool>();
        context_ = next;
    }
    previous->close();
}

ErrorCode LibCurlTransfer::init(const std::string& appName, int32_t networkCheckTimeoutSeconds)
{
    if (state_ == 1)
        return {};
    const SystemInfo& system = systemInfo();
    UserAgentFacts facts{system.osName, system.osVersionMajor, system.osVersionMinor, system.osVersionPatch,
                         system.localeIdentifier};
    std::string agent = buildUserAgent(appName, facts);
    std::string marker = markerPath();
    updateContext([&](Context& context) {
        context.userAgent = agent;
        context.networkCheckTimeoutSeconds = networkCheckTimeoutSeconds;
        context.markerPath = marker;
    });
    tracker_->quiet = false;
    tracker_->abort = false;
    state_ = 1;
    return {};
}

void LibCurlTransfer::endLoopTransfers(std::chrono::milliseconds bound)
{
    if (!loop_)
        return;
    // Not called by the loop's wait any more (it may still be in a call: this waits for it).
    LoopWakeup::instance().removeSource(loop_.get());
    loop_->added = false;
    if (bound.count() > 0 && !loop_->finishWithin(bound)) {
        spdlog::warn("LibCurlTransfer: {} transfers of the engine loop still running at shutdown; aborting them",
                     loop_->running.size());
        tracker_->quiet = true;
    }
    loop_->close();
}

ErrorCode LibCurlTransfer::shutdown()
{
    if (state_ != 1)
        return {};
    // Those the loop drove have nobody driving them now.
    endLoopTransfers(std::chrono::milliseconds(HttpTimeouts::kShutdownWaitMilliseconds));
    if (!tracker_->waitIdle(std::chrono::milliseconds(HttpTimeouts::kShutdownWaitMilliseconds))) {
        spdlog::warn("LibCurlTransfer: {} transfers still running at shutdown; aborting them", tracker_->running());
        tracker_->quiet = true;
        tracker_->abort = true;
    }
    worker_.shutdown();
    keptThread_->stop();
    // The kept connections close while libcurl is still initialised.
    updateContext([](Context&) {});
    cleanUpCurlLibrary();
    state_ = 2;
    return {};
}

void LibCurlTransfer::request(HttpRequest request, Completion completion)
{
    const bool kept = !request.bodySink;
    if (kept && request.answeredInLoop && state_ != 2 && LoopWakeup::isLoopThread() && curlLibrary()) {
        std::shared_ptr<const Context> snapshot = context();
        if (!loop_)
            loop_ = std::make_unique<LoopTransfers>();
        if (loop_->accepts(snapshot)) {
            if (!loop_->added) {
                LoopWakeup::instance().addSource(loop_.get());
                loop_->added = true;
            }
            loop_->start(std::move(snapshot), std::move(request), std::move(completion), false);
            return;
        }
    }
    auto done = std::make_shared<Completion>(std::move(completion));
    auto body = [request = std::move(request), done](const Context& c) {
        HttpDownloadResponse response;
        try {
            response = performWithRetry(c, request);
        } catch (const std::exception& e) {
            response.result = makeErrorFromException(e, endpointOf(request.url), "transfer");
        }
        (*done)(std::move(response));
        return true;
    };
    std::shared_ptr<const Context> snapshot = context();
    // A streamed body (an archive) may take long: it keeps the kept thread free for answers.
    if (kept) {
        snapshot->tracker->begin();
        std::shared_ptr<TransferFinish> finish(new TransferFinish{snapshot->tracker});
        std::function<void()> job = [snapshot, body, finish] { body(*snapshot); };
        if (keptThread_->tryRun(job))
            return;
    }
    std::future<bool> started = startTransfer<bool>(worker_, snapshot, std::move(body), false);
    // A worker that ran answers true; false at once means none could start.
    if (started.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !started.get()) {
        HttpDownloadResponse failed;
        failed.result = workerStartFailure();
        (*done)(std::move(failed));
    }
}

void LibCurlTransfer::requestAll(std::vector<HttpRequest> requests, size_t maxParallel, EachCompletion each,
                                 std::function<void()> done)
{
    auto callbacks = std::make_shared<std::pair<EachCompletion, std::function<void()>>>(std::move(each),
                                                                                        std::move(done));
    auto held = std::make_shared<std::vector<HttpRequest>>(std::move(requests));
    std::future<bool> started = startTransfer<bool>(
        worker_, context(),
        [held, maxParallel, callbacks](const Context& c) {
            std::vector<bool> answered(held->size(), false);
            auto each = [&](size_t index, HttpDownloadResponse response) {
                answered[index] = true;
                callbacks->first(index, std::move(response));
            };
            try {
                performAll(c, *held, maxParallel, each);
            } catch (const std::exception& e) {
                for (size_t i = 0; i < held->size(); ++i) {
                    if (!answered[i])
                        each(i, failedWith(makeErrorFromException(e, endpointOf((*held)[i].url), "transfer")));
                }
            }
            callbacks->second();
            return true;
        },
        false);
    if (started.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !started.get()) {
        for (size_t i = 0; i < held->size(); ++i)
            callbacks->first(i, failedWith(workerStartFailure()));
        callbacks->second();
    }
}

std::shared_future<bool> LibCurlTransfer::checkInternetConnection()
{
    spdlog::info("Checking internet connection");
    auto snapshot = context();
    if (isNetworkSwitchedOff(*snapshot)) {
        std::promise<bool> answer;
        answer.set_value(false);
        return answer.get_future().share();
    }
    std::lock_guard<std::mutex> lock(probeMutex_);
    if (pendingProbe_.valid()) {
        if (pendingProbe_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            spdlog::info("Internet check already in progress, reusing pending future");
            return pendingProbe_;
        }
        if (steadyNow_() - lastProbeStart_ <= std::chrono::nanoseconds(1'999'999'999)) {
            spdlog::info("Using cached internet connection result: {}", pendingProbe_.get());
            return pendingProbe_;
        }
    }
    lastProbeStart_ = steadyNow_();
    pendingProbe_ = startTransfer<bool>(
                        worker_, snapshot, [](const Context& c) { return probeInternetConnection(c); }, false)
                        .share();
    return pendingProbe_;
}

void LibCurlTransfer::setTlsRevocationSoftFail(bool softFail)
{
    // Kept for the settings; no request sets TLS options from it.
    tlsRevocationSoftFail_ = softFail;
}

bool LibCurlTransfer::tlsRevocationSoftFail() const { return tlsRevocationSoftFail_; }

void LibCurlTransfer::setInternetProbeUrl(const std::string& url)
{
    updateContext([&](Context& context) { context.probeUrl = url; });
}

void LibCurlTransfer::setCaBundle(const std::string& pem)
{
    auto bundle = std::make_shared<const std::string>(pem);
    updateContext([&](Context& context) { context.caBundleOverride = bundle; });
}

std::string LibCurlTransfer::userAgent() const { return context()->userAgent; }

std::string LibCurlTransfer::buildUserAgent(const std::string& appName, const UserAgentFacts& facts)
{
    std::string agent = appName + "/" + ZELK_SUITE_VERSION + " (";
    agent += "{\"OSName\":\"" + facts.osName + " " + std::to_string(facts.osVersionMajor) + "\",";
    agent += "\"OSVersion\":\"" + std::to_string(facts.osVersionMajor) + "." + std::to_string(facts.osVersionMinor) +
             "." + std::to_string(facts.osVersionPatch) + "\",";
    agent += "\"UserLanguage\":\"" + facts.localeIdentifier + "\"}";
    agent += "; +" + std::string(kAboutPageUrl) + ")";
    return agent;
}

}  // namespace Tarvoline::Zelk

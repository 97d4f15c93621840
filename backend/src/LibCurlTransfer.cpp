#include "backend/LibCurlTransfer.h"

#include "CaBundle.h"
#include "backend/HttpTimeouts.h"
#include "foundation/FileSystem.h"
#include "foundation/Logging.h"
#include "foundation/PlatformServices.h"
#include "foundation/SystemInfo.h"
#include "foundation/Worker.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <optional>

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
        return std::to_string(value) + ": " + curl_easy_strerror(static_cast<CURLcode>(value));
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

// Everything a worker reads; never changed once shared.
struct LibCurlTransfer::Context {
    std::string userAgent;
    std::string markerPath;
    std::string probeUrl = kInternetProbeUrl;
    int32_t networkCheckTimeoutSeconds = HttpTimeouts::kDefaultNetworkCheck;
    std::shared_ptr<const std::string> caBundleOverride;
    std::shared_ptr<Tracker> tracker;
};

namespace {

using Context = LibCurlTransfer::Context;

struct Request {
    bool post = false;
    std::string url;
    HttpParameters parameters;   // query of a GET, form of a POST
    HttpParameters headers;
    int32_t timeoutSeconds = 0;  // 0: none
};

bool quiet(const Context& context)
{
    return context.tracker->quiet.load();
}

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
    // The first "https://" followed by at least one character other than "/".
    const std::string scheme = "https://";
    for (size_t at = url.find(scheme); at != std::string::npos; at = url.find(scheme, at + 1)) {
        size_t hostStart = at + scheme.size();
        size_t hostEnd = url.find('/', hostStart);
        if (hostStart < url.size() && hostEnd != hostStart)
            return url.substr(at, hostEnd == std::string::npos ? std::string::npos : hostEnd - at);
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
        char* escapedName = curl_easy_escape(handle, name.data(), static_cast<int>(name.size()));
        if (escapedName) {
            encoded += escapedName;
            curl_free(escapedName);
        }
        if (!value.empty()) {
            char* escapedValue = curl_easy_escape(handle, value.data(), static_cast<int>(value.size()));
            encoded += '=';
            if (escapedValue) {
                encoded += escapedValue;
                curl_free(escapedValue);
            }
        }
    }
    return encoded;
}

// The header lines of a request. A name or value holding CR, LF or NUL would end the header
// block early and let the text add headers or a second request: such a list is refused whole
// (false, nothing built) and the header is named in the log, never its value.
bool isHeaderBreak(char c)
{
    return c == '\r' || c == '\n' || c == '\0';
}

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
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown)
            break;
        list = grown;
    }
    return true;
}

// Ends the transfer (CURLE_ABORTED_BY_CALLBACK) once shutdown stopped waiting for it.
int curlProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const Context*>(user)->tracker->abort.load() ? 1 : 0;
}

size_t curlWriteCallback(char* data, size_t size, size_t count, void* buffer)
{
    size_t n = size * count;
    try {
        auto* bytes = static_cast<std::vector<uint8_t>*>(buffer);
        bytes->insert(bytes->end(), data, data + n);
    } catch (...) {
        return 0;   // libcurl ends the transfer with its write error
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
        return std::string(body.begin(), body.begin() + kMaxLoggedBodyBytes) + "... <" +
               std::to_string(body.size()) + " bytes>";
    return std::string(body.begin(), body.end());
}

// One transfer on a fresh easy handle.
HttpDownloadResponse perform(const Context& context, const Request& request, bool useBuiltInCaBundle)
{
    std::optional<ScopedDurationLogger> duration;
    if (!request.post)
        duration.emplace("requestHttpGetSynchronous");

    HttpDownloadResponse response;
    if (isNetworkSwitchedOff(context)) {
        response.result = ErrorCode(std::error_code(CURLE_COULDNT_RESOLVE_HOST, curlErrorCategory()), {}, {});
        return response;
    }
    CURL* handle = curl_easy_init();
    if (!handle) {
        response.result = makeZelkError(ZelkErrorCode::GeneralFailure, "curl_easy_init");
        return response;
    }

    curl_blob blob {};
    if (useBuiltInCaBundle) {
        if (context.caBundleOverride) {
            blob.data = const_cast<char*>(context.caBundleOverride->data());
            blob.len = context.caBundleOverride->size();
        } else {
            blob.data = const_cast<char*>(kBuiltInCaBundle);
            blob.len = kBuiltInCaBundleSize;
        }
        blob.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (isDebugLogEnabled() && !quiet(context)) {
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, curlDebugCallback);
        curl_easy_setopt(handle, CURLOPT_DEBUGDATA, const_cast<Context*>(&context));
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    }
    std::string postBody;
    std::string address = request.url;
    if (request.post) {
        postBody = encodeParameters(handle, request.parameters);
    } else if (!request.parameters.empty()) {
        address += "?" + encodeParameters(handle, request.parameters);
    }
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, context.userAgent.c_str());
    char errorBuffer[CURL_ERROR_SIZE + 1] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    if (request.post) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, postBody.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody.size()));
    }
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, curlProgressCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &context);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, HttpTimeouts::kConnectSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, HttpTimeouts::kStallBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, HttpTimeouts::kStallSeconds);
    if (request.timeoutSeconds > 0)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(request.timeoutSeconds));
    curl_slist* headerList = nullptr;
    if (!buildHeaderList(request.headers, headerList)) {
        curl_easy_cleanup(handle);
        response.result = makeZelkError(ZelkErrorCode::GeneralFailure, "header");
        return response;
    }
    if (headerList)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList);
    std::vector<uint8_t> received;
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, curlWriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);

    const char* verb = request.post ? "POST" : "GET";
    CURLcode code = curl_easy_perform(handle);
    bool certificateFailure = false;
    if (code != CURLE_OK) {
        response.result = ErrorCode(std::error_code(code, curlErrorCategory()), {}, {});
        std::string text = curl_easy_strerror(code);
        if (errorBuffer[0] != '\0')
            text += std::string("\n") + errorBuffer;
        logError(context, "Request http {} not OK: {}", verb, text);
        if (code == CURLE_PROXY && !request.post) {
            long proxyError = 0;
            if (curl_easy_getinfo(handle, CURLINFO_PROXY_ERROR, &proxyError) == CURLE_OK && proxyError != 0)
                logError(context, "The detailed proxy error: {}", proxyError);
        }
        if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) {
            response.result = makeZelkError(ZelkErrorCode::TlsCertificateFailure);
            certificateFailure = true;
        }
    }
    if (!certificateFailure) {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        response.httpStatus = static_cast<int32_t>(status);
        if (!received.empty()) {
            if (request.post) {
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
            response.result = makeZelkError(ZelkErrorCode::HttpFailure, message);
            logError(context, "Http {} status code from {}: {}", verb, schemeAndHost(address),
                     response.httpStatus);
        }
    }
    curl_slist_free_all(headerList);
    curl_easy_cleanup(handle);
    return response;
}

bool isCertificateFailure(const ErrorCode& result)
{
    return result.code == std::error_code(static_cast<int>(ZelkErrorCode::TlsCertificateFailure),
                                          zelkErrorCategory());
}

// The request, and once more against the built-in bundle after a certificate failure.
HttpDownloadResponse performWithRetry(const Context& context, const Request& request)
{
    HttpDownloadResponse response = perform(context, request, false);
    if (isCertificateFailure(response.result)) {
        logError(context, "Retrying {}",
                 request.post ? "requestHttpPostSynchronous" : "requestHttpGetSynchronous");
        response = perform(context, request, true);
    }
    return response;
}

HttpResponse asText(HttpDownloadResponse download)
{
    HttpResponse response;
    response.result = std::move(download.result);
    response.httpStatus = download.httpStatus;
    response.body.assign(download.body.begin(), download.body.end());
    return response;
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
    auto finish = std::make_shared<TransferFinish>(TransferFinish{context->tracker});
    return worker.run<Result>([context, body = std::move(body), finish]() { return body(*context); },
                              std::move(failValue));
}

HttpResponse failedStart()
{
    HttpResponse response;
    response.result = workerStartFailure();
    return response;
}

}  // namespace

LibCurlTransfer::LibCurlTransfer() : LibCurlTransfer(SteadyNow()) {}

LibCurlTransfer::LibCurlTransfer(SteadyNow steadyNow)
    : tracker_(std::make_shared<Tracker>()), steadyNow_(std::move(steadyNow))
{
    if (!steadyNow_)
        steadyNow_ = [] { return std::chrono::steady_clock::now(); };
    auto context = std::make_shared<Context>();
    context->markerPath = markerPath();
    context->tracker = tracker_;
    context_ = context;
}

LibCurlTransfer::~LibCurlTransfer()
{
    shutdown();
    // Never initialised, or initialised again: nothing waits for what still runs.
    tracker_->abort = true;
    worker_.shutdown();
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
    std::lock_guard<std::mutex> lock(contextMutex_);
    auto next = std::make_shared<Context>(*context_);
    change(*next);
    context_ = next;
}

ErrorCode LibCurlTransfer::init(const std::string& appName)
{
    return init(appName, HttpTimeouts::kDefaultNetworkCheck);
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
    CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    if (code != CURLE_OK)
        return ErrorCode(std::error_code(code, curlErrorCategory()), {}, {});
    tracker_->quiet = false;
    tracker_->abort = false;
    state_ = 1;
    return {};
}

ErrorCode LibCurlTransfer::shutdown()
{
    if (state_ != 1)
        return {};
    if (!tracker_->waitIdle(std::chrono::milliseconds(HttpTimeouts::kShutdownWaitMilliseconds))) {
        spdlog::warn("LibCurlTransfer: {} transfers still running at shutdown; aborting them",
                     tracker_->running());
        tracker_->quiet = true;
        tracker_->abort = true;
    }
    worker_.shutdown();
    curl_global_cleanup();
    state_ = 2;
    return {};
}

std::future<HttpResponse> LibCurlTransfer::getAsync(const std::string& url)
{
    return getAsync(url, {}, {}, 0);
}

std::future<HttpResponse> LibCurlTransfer::getAsync(const std::string& url, const HttpParameters& queryParameters,
                                                    const HttpParameters& headers)
{
    return getAsync(url, queryParameters, headers, 0);
}

std::future<HttpResponse> LibCurlTransfer::getAsync(const std::string& url, const HttpParameters& queryParameters,
                                                    const HttpParameters& headers, int32_t timeoutSeconds)
{
    Request request{false, url, queryParameters, headers, timeoutSeconds};
    return startTransfer<HttpResponse>(
        worker_, context(), [request](const Context& c) { return asText(performWithRetry(c, request)); },
        failedStart());
}

std::future<HttpDownloadResponse> LibCurlTransfer::downloadAsync(const std::string& url)
{
    Request request{false, url, {}, {}, 0};
    HttpDownloadResponse failed;
    failed.result = workerStartFailure();
    return startTransfer<HttpDownloadResponse>(
        worker_, context(), [request](const Context& c) { return performWithRetry(c, request); }, failed);
}

std::future<HttpResponse> LibCurlTransfer::postAsync(const std::string& url, const HttpParameters& formFields,
                                                     const HttpParameters& headers)
{
    return postAsync(url, formFields, headers, 0);
}

std::future<HttpResponse> LibCurlTransfer::postAsync(const std::string& url, const HttpParameters& formFields,
                                                     const HttpParameters& headers, int32_t timeoutSeconds)
{
    Request request{true, url, formFields, headers, timeoutSeconds};
    return startTransfer<HttpResponse>(
        worker_, context(), [request](const Context& c) { return asText(performWithRetry(c, request)); },
        failedStart());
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
    pendingProbe_ =
        startTransfer<bool>(worker_, snapshot, [](const Context& c) { return probeInternetConnection(c); }, false)
                        .share();
    return pendingProbe_;
}

void LibCurlTransfer::setTlsRevocationSoftFail(bool softFail)
{
    // Kept for the settings; no request sets TLS options from it.
    tlsRevocationSoftFail_ = softFail;
}

bool LibCurlTransfer::tlsRevocationSoftFail() const
{
    return tlsRevocationSoftFail_;
}

std::string LibCurlTransfer::urlEncode(const std::string& text)
{
    CURL* handle = curl_easy_init();
    if (!handle) {
        spdlog::error("LibCurlTransfer::urlEncode: error initializing curl");
        return {};
    }
    std::string encoded;
    char* escaped = curl_easy_escape(handle, text.data(), static_cast<int>(text.size()));
    if (escaped) {
        encoded = escaped;
        curl_free(escaped);
    }
    curl_easy_cleanup(handle);
    return encoded;
}

void LibCurlTransfer::setInternetProbeUrl(const std::string& url)
{
    updateContext([&](Context& context) { context.probeUrl = url; });
}

void LibCurlTransfer::setCaBundle(const std::string& pem)
{
    auto bundle = std::make_shared<const std::string>(pem);
    updateContext([&](Context& context) { context.caBundleOverride = bundle; });
}

std::string LibCurlTransfer::userAgent() const
{
    return context()->userAgent;
}

std::string LibCurlTransfer::buildUserAgent(const std::string& appName, const UserAgentFacts& facts)
{
    std::string agent = appName + "/" + ZELK_SUITE_VERSION + " (";
    agent += "{\"OSName\":\"" + facts.osName + " " + std::to_string(facts.osVersionMajor) + "\",";
    agent += "\"OSVersion\":\"" + std::to_string(facts.osVersionMajor) + "." +
             std::to_string(facts.osVersionMinor) + "." + std::to_string(facts.osVersionPatch) + "\",";
    agent += "\"UserLanguage\":\"" + facts.localeIdentifier + "\"}";
    agent += "; +" + std::string(kAboutPageUrl) + ")";
    return agent;
}

}  // namespace Tarvoline::Zelk

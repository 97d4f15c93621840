/*
 * Builds one libcurl easy transfer and reads it back. configure turns a Request and its Context
 * into options on the Transfer's handle, and keeps the address, the POST body, the header list and
 * the CA blob in the Transfer. libcurl then calls the write, debug, progress and socket-option
 * callbacks, with the Transfer's BodySink or the Context as their user data. interpret turns the
 * CURLcode, the status and the collected body into an HttpDownloadResponse. It checks the body
 * limit, a refusing receiver and the deadline before ordinary errors. Debug lines show sent
 * headers with the Authorization value and request-line query replaced, and POST answers by size
 * only.
 */
#include "CurlRequestSetup.h"

#include "CaBundle.h"
#include "foundation/FileSystem.h"
#include "foundation/Logging.h"
#include "foundation/PlatformServices.h"

#include <fcntl.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

namespace Tarvoline::Zelk::curlTransfer {

namespace {

// A file of this name in the user data folder switches the network off; see isNetworkSwitchedOff.
const char* const kNoInternetMarker = "nointernet";
constexpr size_t kMaxLoggedBodyBytes = 2048;

}  // namespace

const CurlLibrary& curl()
{
    // Looked up once, on first use; every later call returns the same table.
    static const CurlLibrary* const functions = curlFunctions();
    return *functions;
}

HttpDownloadResponse switchedOff()
{
    // Reported as a failure to resolve the host, so a switched-off network reads like a missing
    // one.
    return failedWith(ErrorCode(std::error_code(CURLE_COULDNT_RESOLVE_HOST, curlErrorCategory()), {}, {}));
}

bool isNetworkSwitchedOff(const Context& context)
{
    // An empty marker path, when there is no data folder, never switches the network off.
    return !context.markerPath.empty() && fileSystem().exists(context.markerPath);
}

std::string markerPath()
{
    std::string folder = platformServices().directory(DirectoryKind::SingleUserData, kAppFolderName);
    return folder.empty() ? std::string() : joinPath(fileSystem(), folder, kNoInternetMarker);
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    // Compares without case: "Authorization: Basic x" starts with "authorization:".
    size_t length = std::strlen(prefix);
    return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

namespace {

std::string schemeAndHost(const std::string& url)
{
    // The first "http://" or "https://" followed by a host: up to the path, query or fragment.
    for (size_t at = 0; (at = url.find("://", at)) != std::string::npos; ++at) {
        size_t schemeStart = at >= 5 && url.compare(at - 5, 5, "https") == 0  ? at - 5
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
    // The bytes before the first NUL, or all of them when there is none.
    auto nul = std::find(bytes.begin(), bytes.end(), 0);
    return std::string(bytes.begin(), nul);
}

std::string encodeParameters(CURL* handle, const HttpParameters& parameters)
{
    // Pairs are joined with '&' and each part is escaped. An empty value gives the name alone,
    // without '='. For example, {a:"x y", b:""} gives "a=x%20y&b". A part whose escaping fails is
    // left out.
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
    // Every header is checked before any line is appended, so a refused list leaves nothing to
    // free.
    for (const auto& [name, value] : headers) {
        // An empty value gives "Name:", which libcurl reads as removing that header rather than
        // sending it empty.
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
    // FD_CLOEXEC is added to the flags already set. If reading them fails, the socket is left as
    // it is and the connection still goes ahead.
    int flags = ::fcntl(socket, F_GETFD);
    if (flags >= 0)
        ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
    return CURL_SOCKOPT_OK;
}

// Ends the transfer (CURLE_ABORTED_BY_CALLBACK) once shutdown stopped waiting for it.
int curlProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Any nonzero return makes libcurl abort the transfer.
    return static_cast<const Context*>(user)->tracker->abort.load() ? 1 : 0;
}

size_t curlWriteCallback(char* data, size_t size, size_t count, void* user)
{
    size_t n = size * count;
    auto* sink = static_cast<BodySink*>(user);
    // received never exceeds limit, so the subtraction cannot wrap. For example, with limit 1000
    // and 900 received, 200 more bytes set overLimit.
    if (n > sink->limit - sink->received) {
        sink->overLimit = true;
        return 0;  // libcurl ends the transfer with its write error
    }
    sink->received += n;
    // Decided once, at the first write. A 200 status, or 0 with no HTTP status, streams to the
    // receiver. Any other status collects the bytes as the body, so the error answer can be
    // reported.
    if (sink->stream && sink->streaming < 0) {
        long status = 0;
        curl().easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
        sink->streaming = status == 200 || status == 0 ? 1 : 0;
    }
    try {
        if (sink->streaming == 1) {
            // A receiver answering false ends the transfer with libcurl's write error, and
            // interpret reports it as refused.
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

// A sent header block with its secrets taken out: the Authorization value and the query of
// the request line. Line feeds and carriage returns are dropped, as for every debug line.
std::string redactSentHeaders(const std::string& block)
{
    // The lines are joined with no separator. "GET /p?t=x HTTP/1.1" becomes "GET /p?<redacted>
    // HTTP/1.1", and the header name keeps its sent case.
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
    // Every return is 0, which libcurl requires of this callback.
    if (quiet(*context))
        return 0;
    std::string text(data, size);
    // The sent block arrives with its line breaks, and the redaction drops them itself.
    if (type == CURLINFO_HEADER_OUT) {
        spdlog::debug("Header OUT: {}", redactSentHeaders(text));
        return 0;
    }
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    switch (type) {
    case CURLINFO_TEXT: spdlog::info("{}", text); break;
    case CURLINFO_HEADER_IN: spdlog::debug("Header IN: {}", text); break;
    // Data is shown by size only, never by content.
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
    // A NUL marks the body as binary, so only its size shows. A 5000-byte text body shows its
    // first 2048 bytes, then "... <5000 bytes>".
    if (std::find(body.begin(), body.end(), 0) != body.end())
        return "<" + std::to_string(body.size()) + " bytes>";
    if (body.size() > kMaxLoggedBodyBytes)
        return std::string(body.begin(), body.begin() + kMaxLoggedBodyBytes) + "... <" + std::to_string(body.size()) +
               " bytes>";
    return std::string(body.begin(), body.end());
}

int32_t responseStatus(Transfer& transfer)
{
    long status = 0;
    // The status is 0 when no answer arrived.
    curl().easy_getinfo(transfer.handle.get(), CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int32_t>(status);
}

}  // namespace

std::string endpointOf(const std::string& address) { return address.substr(0, address.find_first_of("?#")); }

const char* verbOf(const Request& request) { return isPost(request) ? "POST" : "GET"; }

HttpDownloadResponse failedWith(ErrorCode result, int32_t httpStatus)
{
    HttpDownloadResponse response;
    response.result = std::move(result);
    response.httpStatus = httpStatus;
    return response;
}

ErrorCode libraryMissing() { return makeZelkError(ZelkErrorCode::GeneralFailure, kCurlLibraryName, "not loaded"); }

ErrorCode configure(const Context& context, const Request& request, bool useBuiltInCaBundle, Transfer& transfer)
{
    CURL* handle = transfer.handle.get();
    if (!handle)
        return makeZelkError(ZelkErrorCode::GeneralFailure, "curl_easy_init");
    curl_slist* headerList = nullptr;
    if (!buildHeaderList(request.headers, headerList))
        return makeZelkError(ZelkErrorCode::GeneralFailure, "header");
    // The list is owned by the transfer, so it lives as long as libcurl uses it.
    transfer.headers.reset(headerList);

    if (useBuiltInCaBundle) {
        const std::string* override = context.caBundleOverride.get();
        transfer.caBundle.data = const_cast<char*>(override ? override->data() : kBuiltInCaBundle);
        transfer.caBundle.len = override ? override->size() : kBuiltInCaBundleSize;
        // With CURL_BLOB_NOCOPY, libcurl reads the bundle in place, so the context's override or
        // the built-in bundle must outlive the transfer.
        transfer.caBundle.flags = CURL_BLOB_NOCOPY;
        curl().easy_setopt(handle, CURLOPT_CAINFO_BLOB, &transfer.caBundle);
    }
    if (isDebugLogEnabled() && !quiet(context)) {
        curl().easy_setopt(handle, CURLOPT_DEBUGFUNCTION, curlDebugCallback);
        curl().easy_setopt(handle, CURLOPT_DEBUGDATA, const_cast<Context*>(&context));
        curl().easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    }
    // libcurl copies the URL string, but the address is kept for interpret's endpoint and log
    // lines.
    transfer.address = request.url;
    if (isPost(request)) {
        transfer.postBody = encodeParameters(handle, request.parameters);
        // libcurl does not copy POSTFIELDS, so the body lives in the transfer. The explicit size
        // spares libcurl a strlen.
        curl().easy_setopt(handle, CURLOPT_POSTFIELDS, transfer.postBody.c_str());
        curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(transfer.postBody.size()));
    } else if (!request.parameters.empty()) {
        transfer.address += "?" + encodeParameters(handle, request.parameters);
    }
    curl().easy_setopt(handle, CURLOPT_URL, transfer.address.c_str());
    curl().easy_setopt(handle, CURLOPT_USERAGENT, context.userAgent.c_str());
    // The buffer lives in the transfer; interpret appends its text to the error line.
    curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    // No signals for timeouts, which libcurl needs when the program runs several threads.
    curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, curlSocketOptionCallback);
    // The progress callback is called only with NOPROGRESS off.
    curl().easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, curlProgressCallback);
    // The context is passed by address, so it must outlive the transfer.
    curl().easy_setopt(handle, CURLOPT_XFERINFODATA, &context);
    curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, HttpTimeouts::kConnectSeconds);
    curl().easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, HttpTimeouts::kStallBytesPerSecond);
    curl().easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, HttpTimeouts::kStallSeconds);
    // A timeout of 0 or less takes the API deadline.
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
    // The sink carries the handle, so the write callback can ask for the status.
    curl().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer.body);
    return {};
}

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
    // The limit was hit either when libcurl refused an announced length or when the write callback
    // refused more bytes.
    if (code == CURLE_FILESIZE_EXCEEDED || transfer.body.overLimit) {
        logError(context, "Http {} answer from {} is larger than its limit of {} bytes; refused", verb, endpoint,
                 request.maxBodyBytes);
        return bounded(kOverLimitDetail + std::to_string(request.maxBodyBytes) + " bytes");
    }
    if (transfer.body.refused) {
        logError(context, "Http {} answer from {} was refused by its receiver", verb, endpoint);
        return bounded("body refused by its receiver");
    }
    // libcurl's own clock started after ours, but libcurl takes a timer that is due within a
    // few milliseconds as due (its allowance for imprecise timers, 40 ms on some systems): woken
    // by the connection just before the deadline, it ends the transfer that much early.
    constexpr auto kEarlyTimers = std::chrono::milliseconds(50);
    // With a 30 s deadline, a timeout at 29.96 s counts as the deadline. A connect timeout at 12 s
    // falls through as an ordinary error with the timeout detail.
    if (code == CURLE_OPERATION_TIMEDOUT && took + kEarlyTimers >= std::chrono::seconds(transfer.deadlineSeconds)) {
        logError(context, "Http {} to {} did not finish within its deadline of {} s", verb, endpoint,
                 transfer.deadlineSeconds);
        return bounded(kDeadlineDetail + std::to_string(transfer.deadlineSeconds) + " s");
    }

    HttpDownloadResponse response;
    if (code != CURLE_OK) {
        // The CURLcode is kept while status and body are still read. A non-200 status below
        // replaces it.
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
        // Certificate failures return at once, without status or body.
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
    // A status of 0 also lands here. For example, "couldn't connect" gives the message "0" with
    // libcurl's text as the detail.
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
        // Only scheme and host are logged, so the path and query stay out.
        logError(context, "Http {} status code from {}: {}", verb, schemeAndHost(transfer.address),
                 response.httpStatus);
    }
    return response;
}

std::string originOf(const std::string& address)
{
    const bool web = startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://");
    if (!web)
        return {};
    size_t hostStart = address.find("://") + 3;
    return address.substr(0, address.find_first_of("/?#", hostStart));
}

}  // namespace Tarvoline::Zelk::curlTransfer

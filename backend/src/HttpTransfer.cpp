/*
 * Builds the convenience calls of IHttpTransfer on its single request() entry. Each call fills an
 * HttpRequest and turns the completion callback into a future, converting the raw download into a
 * text answer where needed. requestAll fans a batch out through request() and gathers the answers
 * in one shared RequestSet, which serialises `each` and calls `done` after the last answer.
 * failureCause sorts an error into a short cause word, and urlEncode escapes text for addresses.
 */
#include "backend/HttpTransfer.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace Tarvoline::Zelk {

namespace {

HttpResponse asText(HttpDownloadResponse download)
{
    HttpResponse response;
    response.result = std::move(download.result);
    response.httpStatus = download.httpStatus;
    response.body.assign(download.body.begin(), download.body.end());
    return response;
}

// Starts the request and hands its answer, converted, to a promise.
template <typename Answer, typename Convert>
std::future<Answer> start(IHttpTransfer& transfer, HttpRequest request, Convert convert)
{
    // The promise is shared because the completion may be copied and outlive this call; if it is
    // destroyed unanswered, the future reports a broken promise.
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> future = promise->get_future();
    transfer.request(std::move(request), [promise, convert](HttpDownloadResponse response) {
        promise->set_value(convert(std::move(response)));
    });
    return future;
}

HttpDownloadResponse asReceived(HttpDownloadResponse response) { return response; }

}  // namespace

std::future<HttpDownloadResponse> IHttpTransfer::requestAsync(HttpRequest request)
{
    return start<HttpDownloadResponse>(*this, std::move(request), asReceived);
}

namespace {

// The requests of one requestAll still to end.
struct RequestSet {
    std::mutex mutex;
    size_t left = 0;
    IHttpTransfer::EachCompletion each;
    std::function<void()> done;

    // done runs after the lock is released, once, by whichever answer brings left to zero.
    void deliver(size_t index, HttpDownloadResponse response)
    {
        bool last = false;
        {
            // One `each` at a time, as from a single worker.
            std::lock_guard<std::mutex> lock(mutex);
            each(index, std::move(response));
            last = --left == 0;
        }
        if (last)
            done();
    }
};

// One request's answer; a completion dropped unanswered (a worker that died) still counts, as
// a failure, so that `done` always comes.
struct SetMember {
    std::shared_ptr<RequestSet> set;
    size_t index = 0;
    std::string url;
    bool answered = false;

    // answered guards against a second delivery, so a response followed by the destructor counts
    // only once.
    void answer(HttpDownloadResponse response)
    {
        if (answered)
            return;
        answered = true;
        set->deliver(index, std::move(response));
    }
    ~SetMember()
    {
        // When the last copy of the completion is destroyed without being called, this answers
        // with a failure naming the url, so left still reaches zero.
        if (!answered)
            answer(HttpDownloadResponse{
                makeZelkError(ZelkErrorCode::GeneralFailure, url, "the transfer ended without an answer"), {}, 0});
    }
};

}  // namespace

void IHttpTransfer::requestAll(std::vector<HttpRequest> requests, size_t, EachCompletion each,
                               std::function<void()> done)
{
    // An empty batch calls done at once, since no answer would ever bring left to zero.
    if (requests.empty()) {
        done();
        return;
    }
    auto set = std::make_shared<RequestSet>();
    // left holds the full count before the first request goes out, so an answer arriving
    // synchronously cannot reach zero early.
    set->left = requests.size();
    set->each = std::move(each);
    set->done = std::move(done);
    for (size_t i = 0; i < requests.size(); ++i) {
        auto member = std::make_shared<SetMember>();
        member->set = set;
        member->index = i;
        member->url = requests[i].url;
        // Each completion holds its member, and through it the set; both live until the last
        // completion is gone.
        request(std::move(requests[i]),
                [member](HttpDownloadResponse response) { member->answer(std::move(response)); });
    }
}

std::future<HttpResponse> IHttpTransfer::getAsync(const std::string& url, const HttpParameters& queryParameters,
                                                  const HttpParameters& headers, int32_t timeoutSeconds)
{
    HttpRequest request;
    request.url = url;
    request.parameters = queryParameters;
    request.headers = headers;
    request.timeoutSeconds = timeoutSeconds;
    return start<HttpResponse>(*this, std::move(request), asText);
}

std::future<HttpResponse> IHttpTransfer::postAsync(const std::string& url, const HttpParameters& formFields,
                                                   const HttpParameters& headers, int32_t timeoutSeconds)
{
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = url;
    request.parameters = formFields;
    request.headers = headers;
    request.timeoutSeconds = timeoutSeconds;
    return start<HttpResponse>(*this, std::move(request), asText);
}

std::future<HttpDownloadResponse> IHttpTransfer::downloadAsync(const std::string& url, uint64_t maxBodyBytes,
                                                               int32_t timeoutSeconds)
{
    HttpRequest request;
    request.url = url;
    request.timeoutSeconds = timeoutSeconds;
    // Unlike getAsync, the bytes stay binary and the body is bounded by maxBodyBytes.
    request.maxBodyBytes = maxBodyBytes;
    return requestAsync(std::move(request));
}

std::string failureCause(const ErrorCode& error)
{
    if (error.ok())
        return {};
    const auto startsWith = [](const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; };
    // Generic and system categories cover errno-style failures such as file access, reported as
    // storage.
    if (error.code.category() == std::generic_category() || error.code.category() == std::system_category())
        return "storage";
    if (std::string(error.code.category().name()) == "CURLError")
        return error.value() == 28 ? "timeout" : "no answer";  // 28: CURLE_OPERATION_TIMEDOUT
    if (error.is(ZelkErrorCode::HttpFailure)) {
        // Detail prefixes mark the body bound and the deadline; otherwise a message "404 ..."
        // gives "HTTP 404", and "0 ..." gives no answer.
        if (startsWith(error.detail, kOverLimitDetail))
            return "too large";
        if (startsWith(error.detail, kDeadlineDetail) || error.detail == kTimeoutDetail)
            return "timeout";
        // The message begins with the HTTP status, 0 when no answer came.
        long status = std::strtol(error.message.c_str(), nullptr, 10);
        return status > 0 ? "HTTP " + std::to_string(status) : "no answer";
    }
    // Checked in order; an error that matches none of them is plain "failed".
    static const std::pair<ZelkErrorCode, const char*> causes[] = {
        {ZelkErrorCode::NoInternet, "no internet"},
        {ZelkErrorCode::AuthorisationFailure, "not signed in"},
        {ZelkErrorCode::TlsCertificateFailure, "certificate"},
    };
    for (const auto& [kind, cause] : causes) {
        if (error.is(kind))
            return cause;
    }
    return "failed";
}

std::string IHttpTransfer::urlEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (unsigned char c : text) {
        // Only the RFC 3986 unreserved characters pass; every other byte, UTF-8 bytes included,
        // becomes %XX in upper-case hex, so a space gives %20 and '/' gives %2F.
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

}  // namespace Tarvoline::Zelk

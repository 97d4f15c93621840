#include "backend/HttpTransfer.h"

#include <memory>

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
    request.maxBodyBytes = maxBodyBytes;
    return requestAsync(std::move(request));
}

std::string IHttpTransfer::urlEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (unsigned char c : text) {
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

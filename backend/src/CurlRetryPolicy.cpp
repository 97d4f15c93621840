/*
 * Runs one request on an easy handle and repeats it at most once against the built-in certificate
 * authorities when the first attempt fails on the server's certificate. When the pool holds a
 * handle for the request's origin, that handle is used. perform does the transfer and decides
 * whether its handle goes back to the pool. performWithRetry chains two perform calls through
 * retriesWithBuiltInBundle, so a second retry never happens.
 */
#include "CurlRetryPolicy.h"

#include "CurlHandlePool.h"
#include "foundation/Logging.h"

#include <optional>

namespace Tarvoline::Zelk::curlTransfer {

namespace {

// Whether the handle's connection may serve another request: the transfer ran to its end and
// nothing cut it short (a bound, a refusal, an abort leave the connection in an unknown state).
bool mayKeep(const Context& context, const Transfer& transfer, CURLcode code)
{
    return code == CURLE_OK && !transfer.body.overLimit && !transfer.body.refused && !context.tracker->abort.load();
}

bool isCertificateFailure(const ErrorCode& result) { return result.is(ZelkErrorCode::TlsCertificateFailure); }

}  // namespace

HttpDownloadResponse perform(const Context& context, const Request& request, bool useBuiltInCaBundle)
{
    // Only a GET is timed under this name; the optional leaves a POST without a logger.
    std::optional<ScopedDurationLogger> duration;
    if (!isPost(request))
        duration.emplace("requestHttpGetSynchronous");
    // The marker is checked before the library, so a switched-off network fails the same way
    // whether or not libcurl loaded.
    if (isNetworkSwitchedOff(context))
        return switchedOff();
    if (!curlLibrary())
        return failedWith(libraryMissing());
    const std::string origin = originOf(request.url);
    // file: and other non-http(s) addresses give an empty origin and never touch the pool; a null
    // kept handle makes Transfer create a fresh one with easy_init.
    LibCurlTransfer::HandlePool* pool = origin.empty() ? nullptr : context.handles.get();
    Transfer transfer(pool ? pool->take(origin) : nullptr);
    if (ErrorCode configured = configure(context, request, useBuiltInCaBundle, transfer); configured.failed())
        return failedWith(std::move(configured));
    auto started = std::chrono::steady_clock::now();
    CURLcode code = curl().easy_perform(transfer.handle.get());
    HttpDownloadResponse response = interpret(context, request, transfer, code,
                                              std::chrono::steady_clock::now() - started);
    // release() hands the handle to the pool so Transfer's cleanup does not free it; a handle that
    // may not be kept is freed along with the transfer.
    if (pool && mayKeep(context, transfer, code))
        pool->giveBack(transfer.handle.release(), origin);
    return response;
}

bool retriesWithBuiltInBundle(const Context& context, const Request& request, const HttpDownloadResponse& response,
                              bool usedBuiltInBundle)
{
    if (usedBuiltInBundle || !isCertificateFailure(response.result))
        return false;
    logError(context, "Retrying {}", isPost(request) ? "requestHttpPostSynchronous" : "requestHttpGetSynchronous");
    return true;
}

HttpDownloadResponse performWithRetry(const Context& context, const Request& request)
{
    HttpDownloadResponse response = perform(context, request, false);
    if (retriesWithBuiltInBundle(context, request, response, false))
        response = perform(context, request, true);
    return response;
}

}  // namespace Tarvoline::Zelk::curlTransfer

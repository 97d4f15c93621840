/*
 * Drives a batch of requests through one libcurl multi handle, with at most maxParallel of them in
 * flight, and reports each through `each` as it ends. A loop fills free slots from the next
 * unstarted index, lets multi_perform advance the transfers and collects finished ones from
 * multi_info_read. A certificate failure is restarted under the same index against the built-in
 * bundle; any other end is delivered. A request that fails before it starts is delivered from
 * start at once. If the multi handle fails, everything still running or unstarted is delivered as
 * a failure, so every index gets an answer.
 */
#include "CurlTransferSet.h"

#include "CurlRetryPolicy.h"

#include <algorithm>

namespace Tarvoline::Zelk::curlTransfer {

void performAll(const Context& context, const std::vector<Request>& requests, size_t maxParallel,
                const IHttpTransfer::EachCompletion& each)
{
    // A bound of 0 would never start a transfer, so it counts as 1.
    maxParallel = std::max<size_t>(maxParallel, 1);
    if (!curlLibrary()) {
        for (size_t i = 0; i < requests.size(); ++i)
            each(i, failedWith(libraryMissing()));
        return;
    }
    // A Transfer cannot move because its handle points into it, so each entry owns it through a
    // unique_ptr and the vector moves only the pointer.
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
    // The same bound caps connections per host, in total and in the kept connection cache, so
    // reuse stays within maxParallel sockets.
    curl().multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(maxParallel));
    curl().multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(maxParallel));
    curl().multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(maxParallel));

    auto start = [&](size_t index, bool builtInBundle) {
        const Request& request = requests[index];
        if (isNetworkSwitchedOff(context))
            return finish(index, switchedOff());
        // started is taken here, so a retry's duration counts from its own start and not from the
        // first attempt.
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
        // Every request just started may already have finished (switched off, or a failed set-up),
        // and the outer loop then starts the next ones.
        if (running.empty())
            continue;
        int active = 0;
        // A failing multi handle leaves the loop, and the code after it fails whatever remains.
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
            // The entry leaves running and the multi handle before interpret and any retry, and
            // the retry adds a fresh Transfer for the same index.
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

}  // namespace Tarvoline::Zelk::curlTransfer

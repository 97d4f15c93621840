/*
 * Runs single requests on one libcurl multi handle that the engine loop's poll drives. start adds
 * an easy handle and lets libcurl act at once. onSocket and onTimer record what libcurl wants
 * watched and when. addWatches turns that record into pollfds and a timeout, and onWaitEnded feeds
 * readiness back through act. act reads finished transfers and either ends each or restarts it
 * with the built-in bundle. The multi belongs to the Context it was made under. finishWithin
 * repeats the same cycle with its own poll once the loop has ended, and close fails whatever is
 * left.
 */
#include "CurlLoopTransfers.h"

#include "CurlRetryPolicy.h"

#include <algorithm>
#include <cerrno>

namespace Tarvoline::Zelk {

bool LibCurlTransfer::LoopTransfers::accepts(const std::shared_ptr<const Context>& context)
{
    // The same settings and a live multi: the request reuses the multi and its kept connections.
    if (multi && madeUnder == context)
        return true;
    if (!running.empty())
        return false;  // the multi still serves requests made under other settings
    // New settings: the connections made under the old ones serve no later request.
    multi.reset(curlTransfer::curl().multi_init());
    madeUnder = context;
    // Sockets and the timer recorded for the old multi mean nothing for the new one. If they
    // stayed, addWatches would poll descriptors that the old multi's cleanup closed.
    sockets.clear();
    timerDue.reset();
    // madeUnder is already set, so the next accepts under the same context finds no multi and
    // tries multi_init again.
    if (!multi)
        return false;
    // Both callbacks get this as their user data, so the object must stay where it is while the
    // multi lives.
    curlTransfer::curl().multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &LoopTransfers::onSocket);
    curlTransfer::curl().multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this);
    curlTransfer::curl().multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &LoopTransfers::onTimer);
    curlTransfer::curl().multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this);
    curlTransfer::curl().multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kKeptConnections);
    return true;
}

void LibCurlTransfer::LoopTransfers::start(std::shared_ptr<const Context> context, Request request, Completion done,
                                           bool builtInBundle)
{
    auto entry = std::make_unique<Running>();
    entry->context = std::move(context);
    entry->request = std::move(request);
    entry->done = std::move(done);
    entry->builtInBundle = builtInBundle;
    // The tracker's count begins here and ends when the TransferFinish goes with the entry, on
    // every path through end.
    entry->context->tracker->begin();
    entry->finish.reset(new TransferFinish{entry->context->tracker});
    if (!curlTransfer::isPost(entry->request))
        entry->duration.emplace("requestHttpGetSynchronous");
    const Context& c = *entry->context;
    // Switched off: the request is answered before any handle is made.
    if (curlTransfer::isNetworkSwitchedOff(c))
        return end(std::move(entry), curlTransfer::switchedOff());
    entry->transfer = std::make_unique<Transfer>();
    if (ErrorCode configured = curlTransfer::configure(c, entry->request, builtInBundle, *entry->transfer);
        configured.failed())
        return end(std::move(entry), curlTransfer::failedWith(std::move(configured)));
    // interpret compares the time since this point with the deadline.
    entry->started = std::chrono::steady_clock::now();
    // The entry is not yet in running, so end alone disposes of it.
    if (curlTransfer::curl().multi_add_handle(multi.get(), entry->transfer->handle.get()) != CURLM_OK)
        return end(std::move(entry),
                   curlTransfer::failedWith(makeZelkError(ZelkErrorCode::GeneralFailure, "curl_multi_add_handle")));
    running.push_back(std::move(entry));
    // Out at once: the connection and the request go now, not at the loop's next wait.
    act(CURL_SOCKET_TIMEOUT, 0);
}

void LibCurlTransfer::LoopTransfers::act(curl_socket_t socket, int events)
{
    int active = 0;
    // A timeout call uses up the pending timer. libcurl sets a new one through onTimer during
    // multi_socket_action if it still needs one.
    if (socket == CURL_SOCKET_TIMEOUT)
        timerDue.reset();
    curlTransfer::curl().multi_socket_action(multi.get(), socket, events, &active);
    int left = 0;
    while (CURLMsg* message = curlTransfer::curl().multi_info_read(multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        auto found = std::find_if(running.begin(), running.end(), [&](const std::unique_ptr<Running>& entry) {
            return entry->transfer->handle.get() == message->easy_handle;
        });
        // A message for a handle that is not in running is passed over.
        if (found == running.end())
            continue;
        const CURLcode code = message->data.result;
        // The entry leaves running and the multi before its answer is read, so a retry can add a
        // fresh handle. A completion that starts a new request also sees a consistent list.
        std::unique_ptr<Running> entry = std::move(*found);
        running.erase(found);
        curlTransfer::curl().multi_remove_handle(multi.get(), entry->transfer->handle.get());
        HttpDownloadResponse response = curlTransfer::interpret(*entry->context, entry->request, *entry->transfer, code,
                                                                std::chrono::steady_clock::now() - entry->started);
        if (curlTransfer::retriesWithBuiltInBundle(*entry->context, entry->request, response, entry->builtInBundle)) {
            // Its first attempt's lines end before the retry's begin.
            std::shared_ptr<const Context> context = entry->context;
            Request request = std::move(entry->request);
            Completion done = std::move(entry->done);
            entry.reset();
            // start calls act again, which may read the remaining messages itself. This outer loop
            // then finds none left.
            start(std::move(context), std::move(request), std::move(done), true);
            continue;
        }
        end(std::move(entry), std::move(response));
    }
}

void LibCurlTransfer::LoopTransfers::end(std::unique_ptr<Running> entry, HttpDownloadResponse response)
{
    // The callback is taken out before the entry that holds it is destroyed.
    Completion done = std::move(entry->done);
    entry.reset();
    // With no callback, the answer is dropped.
    if (done)
        done(std::move(response));
}

std::optional<std::chrono::nanoseconds> LibCurlTransfer::LoopTransfers::addWatches(std::vector<pollfd>& watches)
{
    // libcurl's interest maps to poll flags: CURL_POLL_INOUT gives POLLIN|POLLOUT. Any other value
    // gives 0, and poll then reports only errors and hangups.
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
    // The value is negative once the timer is overdue.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(*timerDue - std::chrono::steady_clock::now());
}

void LibCurlTransfer::LoopTransfers::onWaitEnded(const pollfd* watches, size_t count)
{
    // A completion run inside act can end in close, which drops the multi. The remaining watches
    // are then ignored.
    for (size_t i = 0; i < count && multi; ++i) {
        const short found = watches[i].revents;
        if (found == 0)
            continue;
        int events = 0;
        // A hangup counts as readable, so libcurl reads the end of the stream and sees the closed
        // connection.
        if (found & (POLLIN | POLLHUP))
            events |= CURL_CSELECT_IN;
        if (found & POLLOUT)
            events |= CURL_CSELECT_OUT;
        if (found & (POLLERR | POLLNVAL))
            events |= CURL_CSELECT_ERR;
        act(watches[i].fd, events);
    }
    // The timer is checked after the sockets, since their act calls may have moved or cleared it.
    if (multi && timerDue && std::chrono::steady_clock::now() >= *timerDue)
        act(CURL_SOCKET_TIMEOUT, 0);
}

bool LibCurlTransfer::LoopTransfers::finishWithin(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!running.empty() && multi) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        std::vector<pollfd> watches;
        std::optional<std::chrono::nanoseconds> due = addWatches(watches);
        // The wait is rounded up to whole milliseconds so that a near timer does not spin at 0.
        // For example, 1500 ms to the deadline and a timer due in 2.4 ms give 3 ms.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (due)
            wait = std::min(wait,
                            std::chrono::ceil<std::chrono::milliseconds>(std::max(*due, std::chrono::nanoseconds(0))));
        int ready = ::poll(watches.data(), watches.size(), static_cast<int>(wait.count()));
        // An interrupted wait goes round again. Any other poll error gives up with the transfers
        // still running.
        if (ready < 0 && errno != EINTR)
            return false;
        onWaitEnded(watches.data(), watches.size());
    }
    return running.empty();
}

void LibCurlTransfer::LoopTransfers::close()
{
    std::vector<std::unique_ptr<Running>> ending;
    // running is empty before any completion runs, so a completion that calls accepts sees no
    // transfer running.
    ending.swap(running);
    for (std::unique_ptr<Running>& entry : ending) {
        // The easy handle leaves the multi before end destroys the Transfer that owns it.
        curlTransfer::curl().multi_remove_handle(multi.get(), entry->transfer->handle.get());
        end(std::move(entry), curlTransfer::failedWith(
                                  ErrorCode(std::error_code(CURLE_ABORTED_BY_CALLBACK, curlErrorCategory()), {}, {})));
    }
    multi.reset();
    madeUnder.reset();
    sockets.clear();
    timerDue.reset();
}

int LibCurlTransfer::LoopTransfers::onSocket(CURL*, curl_socket_t socket, int what, void* user, void*)
{
    auto& self = *static_cast<LoopTransfers*>(user);
    auto found = std::find_if(self.sockets.begin(), self.sockets.end(),
                              [socket](const auto& entry) { return entry.first == socket; });
    // CURL_POLL_REMOVE drops the socket; any other value updates its entry or adds a new one.
    // Returning 0 tells libcurl the call succeeded.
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

int LibCurlTransfer::LoopTransfers::onTimer(CURLM*, long timeoutMs, void* user)
{
    auto& self = *static_cast<LoopTransfers*>(user);
    // -1 asks for no timer. 0 makes timerDue now, so the next wait returns at once and fires it.
    if (timeoutMs < 0)
        self.timerDue.reset();
    else
        self.timerDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
}

}  // namespace Tarvoline::Zelk

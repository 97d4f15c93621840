#pragma once

#include "CurlRequestSetup.h"
#include "foundation/LoopWakeup.h"
#include "foundation/Logging.h"

#include <poll.h>

#include <optional>

namespace Tarvoline::Zelk {

// The single requests started on the thread that waits in the engine loop's wake-up, when their
// caller waits for the answer there and never blocks for it: one multi handle on that thread,
// whose sockets and timer join the descriptors the loop sleeps on. An answer reaches the loop
// with no thread in between, and the connections stay open for the next such request. Touched
// on the loop's thread only (the wake-up calls it there); shutdown, after the loop ended,
// finishes what is left.
struct LibCurlTransfer::LoopTransfers final : public LoopSource {
    using Context = curlTransfer::Context;
    using Request = curlTransfer::Request;
    using Transfer = curlTransfer::Transfer;
    using TransferFinish = curlTransfer::TransferFinish;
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
        void operator()(CURLM* multi) const { curlTransfer::curl().multi_cleanup(multi); }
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
    bool accepts(const std::shared_ptr<const Context>& context);

    void start(std::shared_ptr<const Context> context, Request request, Completion done, bool builtInBundle);

    // One step of libcurl for the socket (or its timer), then the transfers that ended.
    void act(curl_socket_t socket, int events);

    // The answer goes to its caller after the transfer's own lines and count have ended.
    void end(std::unique_ptr<Running> entry, HttpDownloadResponse response);

    std::optional<std::chrono::nanoseconds> addWatches(std::vector<pollfd>& watches) override;

    void onWaitEnded(const pollfd* watches, size_t count) override;

    // Drives the transfers still running on the calling thread until they end or the time is
    // up (the loop has ended by then). True when none is left.
    bool finishWithin(std::chrono::milliseconds bound);

    // Ends every transfer still running with the failure of an aborted one, and closes the
    // connections.
    void close();

    static int onSocket(CURL*, curl_socket_t socket, int what, void* user, void*);

    static int onTimer(CURLM*, long timeoutMs, void* user);
};

}  // namespace Tarvoline::Zelk

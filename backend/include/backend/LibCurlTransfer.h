#pragma once

#include "backend/HttpTransfer.h"
#include "foundation/Worker.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace Tarvoline::Zelk {

// The facts about the machine that the user agent reports.
struct UserAgentFacts {
    std::string osName;
    int osVersionMajor = 0;
    int osVersionMinor = 0;
    int osVersionPatch = 0;
    std::string localeIdentifier;
};

// IHttpTransfer over libcurl's easy interface. Each request runs on a thread of its own, which
// holds a shared, immutable snapshot of what it needs (never this object); a single request
// whose answer is kept runs on a thread kept for the next such request when that one is free.
// A single request answered in the loop (HttpRequest::answeredInLoop) started on the engine
// loop's thread runs on that thread instead, driven by the loop's wait.
// A single request reuses the connection a finished request to the same origin kept alive.
// Shutdown and the destructor abort the transfers still running, join their threads and close
// kept connections.
class LibCurlTransfer : public IHttpTransfer {
public:
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

    LibCurlTransfer();
    // steadyNow: the monotonic clock of the internet check's cache (tests set it).
    explicit LibCurlTransfer(SteadyNow steadyNow);
    ~LibCurlTransfer() override;
    LibCurlTransfer(const LibCurlTransfer&) = delete;
    LibCurlTransfer& operator=(const LibCurlTransfer&) = delete;

    using IHttpTransfer::init;
    // Takes the user agent and the probe's bound. libcurl itself is loaded and initialised by
    // the first transfer: a transfer fails when it cannot be (a line names the library).
    ErrorCode init(const std::string& appName, int32_t networkCheckTimeoutSeconds) override;
    // Waits up to 2 s for transfers in flight, then aborts those still running (their futures
    // hold the failure) and joins their threads before libcurl is cleaned up.
    void shutdown() override;
    // Configures an easy handle (a kept one of the same origin, else a fresh one), performs the
    // transfer and interprets its end on a worker.
    void request(HttpRequest request, Completion completion) override;
    // All on one worker and one multi handle, whose connections the transfers share.
    void requestAll(std::vector<HttpRequest> requests, size_t maxParallel, EachCompletion each,
                    std::function<void()> done) override;
    std::shared_future<bool> checkInternetConnection() override;
    void setTlsRevocationSoftFail(bool softFail) override;

    // Developer overrides, set before the first request: the address of the internet probe,
    // and a PEM bundle that replaces the built-in one on the certificate retry.
    void setInternetProbeUrl(const std::string& url);
    void setCaBundle(const std::string& pem);

    bool tlsRevocationSoftFail() const;
    std::string userAgent() const;

    // "<app>/<version> ({"OSName":"<os> <major>","OSVersion":"a.b.c","UserLanguage":"<locale>"}; +<about>)"
    static std::string buildUserAgent(const std::string& appName, const UserAgentFacts& facts);

    struct Context;
    struct Tracker;
    struct HandlePool;
    struct KeptThread;
    struct LoopTransfers;

private:
    // Removes the loop's transfers from its wake-up, drives those still running up to bound on
    // the calling thread, then aborts the rest.
    void endLoopTransfers(std::chrono::milliseconds bound);

    std::shared_ptr<const Context> context() const;
    void updateContext(const std::function<void(Context&)>& change);

    mutable std::mutex contextMutex_;
    std::shared_ptr<const Context> context_;
    std::shared_ptr<Tracker> tracker_;
    int state_ = 0;  // 0 not initialised, 1 initialised, 2 shut down
    SteadyNow steadyNow_;

    std::mutex probeMutex_;
    std::shared_future<bool> pendingProbe_;
    std::chrono::steady_clock::time_point lastProbeStart_;

    std::atomic<bool> tlsRevocationSoftFail_{false};
    Worker worker_{"LibCurlTransfer"};
    std::unique_ptr<KeptThread> keptThread_;
    std::unique_ptr<LoopTransfers> loop_;  // made by the first request answered in the loop
};

// The internet probe's built-in address and the suite's about page.
extern const char* const kInternetProbeUrl;
extern const char* const kAboutPageUrl;

}  // namespace Tarvoline::Zelk

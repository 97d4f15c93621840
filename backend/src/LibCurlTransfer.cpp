/*
 * Runs HTTP transfers through libcurl. Settings live in a Context snapshot that updateContext
 * copies, changes and swaps under a mutex, giving every change a new handle pool; each transfer
 * keeps the snapshot it started with. A single request goes to the engine loop when it is made on
 * the loop thread and answered there, else to the kept thread, else to a worker; requestAll and
 * the connectivity probe use the worker. The tracker counts running transfers, so shutdown can
 * wait for them and then abort them before libcurl is cleaned up.
 */
#include "backend/LibCurlTransfer.h"

#include "CurlHandlePool.h"
#include "CurlLoopTransfers.h"
#include "CurlRequestSetup.h"
#include "CurlRetryPolicy.h"
#include "CurlTransferSet.h"
#include "KeptTransferThread.h"
#include "TransferTracker.h"
#include "foundation/LoopWakeup.h"
#include "foundation/SystemInfo.h"
#include "foundation/Worker.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

const char* const kInternetProbeUrl = "https://api.tarvoline.example/.well-known/jwks.json";
const char* const kAboutPageUrl = "https://www.tarvoline.example/about";

namespace {

class CurlErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "CURLError"; }
    // Formats a libcurl code as its number plus libcurl's text, with a fixed text when the library
    // functions are not loaded.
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
    // The function-local static gives one category object, so codes from separate calls compare
    // equal by category.
    static CurlErrorCategory category;
    return category;
}

namespace {

using Context = LibCurlTransfer::Context;
using Request = HttpRequest;

// The probe: the key-set document must be a JSON object with "keys".
bool probeInternetConnection(const Context& context)
{
    try {
        Request request;
        request.url = context.probeUrl;
        request.timeoutSeconds = context.networkCheckTimeoutSeconds;
        HttpDownloadResponse response = curlTransfer::performWithRetry(context, request);
        if (response.result.failed())
            return false;
        // The body is parsed without exceptions: a body that is not JSON comes back discarded, and
        // the probe answers false.
        auto value = nlohmann::json::parse(response.body.begin(), response.body.end(), nullptr, false);
        return !value.is_discarded() && value.is_object() && value.contains("keys");
    } catch (const std::exception& e) {
        curlTransfer::logError(context, "LibCurlTransfer: internet check failed: {}", e.what());
    } catch (...) {
        curlTransfer::logError(context, "LibCurlTransfer: internet check failed");
    }
    return false;
}

template <typename Result, typename Body>
std::future<Result> startTransfer(Worker& worker, const std::shared_ptr<const Context>& context, Body body,
                                  Result failValue)
{
    // The count begins before the job is queued. The shared TransferFinish ends it when the last
    // copy of the job goes, whether the job ran or was dropped.
    context->tracker->begin();
    // Made in place: a temporary TransferFinish would end the count once more when it goes.
    std::shared_ptr<curlTransfer::TransferFinish> finish(new curlTransfer::TransferFinish{context->tracker});
    return worker.run<Result>([context, body = std::move(body), finish]() { return body(*context); },
                              std::move(failValue));
}

}  // namespace

LibCurlTransfer::LibCurlTransfer() : LibCurlTransfer(SteadyNow()) { }

LibCurlTransfer::LibCurlTransfer(SteadyNow steadyNow)
    : tracker_(std::make_shared<Tracker>()),
      steadyNow_(std::move(steadyNow)),
      keptThread_(std::make_unique<KeptThread>())
{
    // An empty function falls back to steady_clock::now; the probe cache reads time only through
    // steadyNow_.
    if (!steadyNow_)
        steadyNow_ = [] { return std::chrono::steady_clock::now(); };
    auto context = std::make_shared<Context>();
    context->markerPath = curlTransfer::markerPath();
    context->tracker = tracker_;
    context->handles = std::make_shared<HandlePool>();
    context_ = context;
}

LibCurlTransfer::~LibCurlTransfer()
{
    // shutdown acts only while initialised. The steps after it run in any state, so the loop's
    // transfers, the worker, the kept thread and the pooled handles are all closed; a bound of 0
    // ms closes the loop's transfers without waiting.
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
        // The context is copied and changed, never edited in place, because running transfers
        // still hold the old snapshot.
        auto next = std::make_shared<Context>(*context_);
        change(*next);
        // Connections made under other settings serve no later request.
        previous = next->handles;
        next->handles = std::make_shared<HandlePool>();
        context_ = next;
    }
    // The old pool is closed outside the lock and after the swap, so no new request can pick it
    // up.
    previous->close();
}

ErrorCode LibCurlTransfer::init(const std::string& appName, int32_t networkCheckTimeoutSeconds)
{
    // A second init while initialised does nothing. Init after shutdown (state 2) runs again and
    // clears the quiet and abort flags.
    if (state_ == 1)
        return {};
    const SystemInfo& system = systemInfo();
    UserAgentFacts facts{system.osName, system.osVersionMajor, system.osVersionMinor, system.osVersionPatch,
                         system.localeIdentifier};
    std::string agent = buildUserAgent(appName, facts);
    std::string marker = curlTransfer::markerPath();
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
    // With a positive bound the loop's transfers get that long to finish. Past it, or with no
    // bound, close ends them; quiet is set only when the bound runs out.
    if (bound.count() > 0 && !loop_->finishWithin(bound)) {
        spdlog::warn("LibCurlTransfer: {} transfers of the engine loop still running at shutdown; aborting them",
                     loop_->running.size());
        tracker_->quiet = true;
    }
    loop_->close();
}

void LibCurlTransfer::shutdown()
{
    if (state_ != 1)
        return;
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
}

void LibCurlTransfer::request(HttpRequest request, Completion completion)
{
    // A request with a body sink streams its body and runs only on a worker.
    const bool kept = !request.bodySink;
    // The engine loop takes a request only when the caller is on the loop thread, the request is
    // answered in the loop, shutdown has not happened and libcurl is loaded. loop_ is created and
    // registered as a wakeup source on first use.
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
    // The completion is shared because body is copied into the kept-thread job and is also moved
    // to the worker, and both copies must call the same completion.
    auto done = std::make_shared<Completion>(std::move(completion));
    auto body = [request = std::move(request), done](const Context& c) {
        HttpDownloadResponse response;
        try {
            response = curlTransfer::performWithRetry(c, request);
        } catch (const std::exception& e) {
            response.result = makeErrorFromException(e, curlTransfer::endpointOf(request.url), "transfer");
        }
        (*done)(std::move(response));
        return true;
    };
    std::shared_ptr<const Context> snapshot = context();
    // A streamed body (an archive) may take long: it keeps the kept thread free for answers.
    if (kept) {
        // The kept-thread path counts itself like startTransfer does. If tryRun refuses, job still
        // holds its copy, and that count ends when job goes at the end of the block.
        snapshot->tracker->begin();
        std::shared_ptr<curlTransfer::TransferFinish> finish(new curlTransfer::TransferFinish{snapshot->tracker});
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
            // answered records which indices already had their callback. After an exception part
            // way through, only the rest get the exception's error, and done runs once in either
            // case.
            std::vector<bool> answered(held->size(), false);
            auto each = [&](size_t index, HttpDownloadResponse response) {
                answered[index] = true;
                callbacks->first(index, std::move(response));
            };
            try {
                curlTransfer::performAll(c, *held, maxParallel, each);
            } catch (const std::exception& e) {
                for (size_t i = 0; i < held->size(); ++i) {
                    if (!answered[i])
                        each(i, curlTransfer::failedWith(
                                    makeErrorFromException(e, curlTransfer::endpointOf((*held)[i].url), "transfer")));
                }
            }
            callbacks->second();
            return true;
        },
        false);
    if (started.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !started.get()) {
        for (size_t i = 0; i < held->size(); ++i)
            callbacks->first(i, curlTransfer::failedWith(workerStartFailure()));
        callbacks->second();
    }
}

std::shared_future<bool> LibCurlTransfer::checkInternetConnection()
{
    spdlog::info("Checking internet connection");
    auto snapshot = context();
    // With the network switched off, the answer is false at once, with no transfer and no change
    // to the cached probe.
    if (curlTransfer::isNetworkSwitchedOff(*snapshot)) {
        std::promise<bool> answer;
        answer.set_value(false);
        return answer.get_future().share();
    }
    std::lock_guard<std::mutex> lock(probeMutex_);
    if (pendingProbe_.valid()) {
        // A probe still running is shared by every caller.
        if (pendingProbe_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            spdlog::info("Internet check already in progress, reusing pending future");
            return pendingProbe_;
        }
        // A finished probe is reused for just under two seconds after it started. For example, one
        // begun at t=0 is reused at t=1.9 s, while at t=2 s a new one starts.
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
    // Builds "name/version (JSON facts; +about page)". For example, osName "Linux", version 6.1.0
    // and locale "en_US" give OSName "Linux 6" and OSVersion "6.1.0".
    std::string agent = appName + "/" + ZELK_SUITE_VERSION + " (";
    agent += "{\"OSName\":\"" + facts.osName + " " + std::to_string(facts.osVersionMajor) + "\",";
    agent += "\"OSVersion\":\"" + std::to_string(facts.osVersionMajor) + "." + std::to_string(facts.osVersionMinor) +
             "." + std::to_string(facts.osVersionPatch) + "\",";
    agent += "\"UserLanguage\":\"" + facts.localeIdentifier + "\"}";
    agent += "; +" + std::string(kAboutPageUrl) + ")";
    return agent;
}

}  // namespace Tarvoline::Zelk

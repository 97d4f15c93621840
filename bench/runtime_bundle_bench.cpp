// The runtime-service bundle as a host sees it, each figure beside a reference measured in the
// same run:
//   - the time from a version-check request to its callback with 1, 10 and 100 requests
//     outstanding, beside the same request sent through engine-client's RuntimeSession (the
//     engine has no internet, so it answers every version check at once);
//   - the CPU time (utime + stime) of this process over a period while it holds one connected
//     object and does nothing, beside a thread that sleeps 10 ms in a loop for the same period
//     (ZELK_BENCH_IDLE_SECONDS, 60 by default).
// The bundle is loaded with dlopen and called through the public header only.

#include "BenchPaths.h"

#include "BundleBenchHost.h"
#include "EngineProcess.h"
#include "EngineSessions.h"
#include "bundles/BundleInterfaces.h"
#include "ipc/RuntimePayloads.h"
#include "ipc/Vocabulary.h"

#include <boost/filesystem.hpp>

#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using Tarvoline::Zelk::Bench::BenchClientInfo;
using Tarvoline::Zelk::Bench::percentile;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Rounds per depth. Each round adds up to `depth` samples to each side, so depth 100 gives up to
// 2,000 latencies per side and depth 1 only 20.
constexpr int kRounds = 20;

double msBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Counts version-check callbacks and keeps the time of each.
class BenchHost : public IVersionCheckCallback {
public:
    // The callback answers only for its own interface id and the base id, and hands out `this`. A
    // null `out` is rejected before anything is written, and any other id clears `*out`.
    int32_t queryInterface(const uint8_t* id, void** out) override
    {
        if (!out)
            return kResultInvalidArgument;
        if (!sameInterfaceId(id, kVersionCheckCallbackId) && !sameInterfaceId(id, kBaseInterfaceId)) {
            *out = nullptr;
            return kResultNoInterface;
        }
        *out = static_cast<IVersionCheckCallback*>(this);
        return kResultOk;
    }
    // The counts are constant and nothing is ever freed, because the host lives on main's stack
    // rather than being owned by the bundle.
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    // Both version arguments are ignored because only the arrival time matters. Times are appended
    // in arrival order, and `latencies` pairs them with requests by position, which assumes
    // callbacks come back in sending order.
    void onVersionCheckResult(IVersionInfo*, IVersionInfo*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        arrivals.push_back(SteadyClock::now());
        arrived.notify_all();
    }

    // Returns false if fewer than `count` callbacks arrive within 30 s. The predicate also covers
    // callbacks that arrived before the wait began.
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, 30s, [&] { return arrivals.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<SteadyClock::time_point> arrivals;
};

// User plus system time of the whole process, all threads included, so work on the bundle's own
// threads counts. Seconds and microseconds are summed separately; for example 1 s 700000 us user
// and 400000 us system give 1 + 1.1 = 2.1 s.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Each request's time to its answer, requests and answers taken in order.
std::vector<double> latencies(const std::vector<SteadyClock::time_point>& sent,
                              const std::vector<SteadyClock::time_point>& answered)
{
    std::vector<double> times;
    // Pairs by index and stops at the shorter list. With 10 sent and 8 answered, the last two
    // requests simply get no sample instead of counting as failures.
    for (size_t i = 0; i < std::min(sent.size(), answered.size()); ++i)
        times.push_back(msBetween(sent[i], answered[i]));
    return times;
}

// All requests go out back to back, then answers are awaited by id in sending order. An answer
// that arrived early is only timestamped once the wait for it returns. The first 30 s timeout ends
// the collection.
std::vector<double> sessionLatencies(EngineClient::RuntimeSession& session, int depth)
{
    std::vector<SteadyClock::time_point> sent, answered;
    std::vector<int32_t> ids;
    for (int i = 0; i < depth; ++i) {
        CheckUpdateAvailableMessage request{"LINUX", "1.0.0", "g", session.nextRequestId(), session.senderID()};
        ids.push_back(request.requestID);
        sent.push_back(SteadyClock::now());
        session.send(kMsgCheckUpdateAvailable, *CheckUpdateAvailableMessage::toJson(request));
    }
    for (int32_t id : ids) {
        if (!session.waitForAnswer(kMsgCheckUpdateAvailableResponse, id, SteadyClock::now() + 30s))
            break;
        answered.push_back(SteadyClock::now());
    }
    return latencies(sent, answered);
}

}  // namespace

int main()
{
    TestEnvironment env;
    boost::filesystem::create_directories(engineAppFolder(env));
    writeFileText(engineAppFolder(env) + "/nointernet", "");
    EngineProcess engine(env);
    if (!engine.waitUntilRunning()) {
        std::printf("engine did not start\n");
        return 1;
    }
    const std::string bundle = Bench::buildDir() + "/lib/tarvoline-runtime-access.so";
    // RTLD_NOW resolves every symbol at load, so a missing one fails here. If dlopen itself fails,
    // `create` stays null and dlerror reports that failure.
    void* handle = ::dlopen(bundle.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto create = handle ? reinterpret_cast<CreateTarvolineRuntimeServiceFunction>(
                               ::dlsym(handle, kCreateTarvolineRuntimeServiceSymbol))
                         : nullptr;
    if (!create) {
        std::printf("cannot load %s: %s\n", bundle.c_str(), ::dlerror());
        return 1;
    }
    BenchHost host;
    BenchClientInfo info;
    ITarvolineRuntimeService* service = create(static_cast<IVersionCheckCallback*>(&host), &info);
    IVersionCheckService* versions = nullptr;
    // Any nonzero result is treated as failure, not only the named error codes.
    if (!service || service->queryInterface(kVersionCheckServiceId.bytes, reinterpret_cast<void**>(&versions)) != 0) {
        std::printf("no runtime object\n");
        return 1;
    }
    // The reference session talks to the same engine process, so both sides face the same engine.
    EngineClient::RuntimeSession session(engine.pid(), "bench");
    if (session.connect(5000).failed()) {
        std::printf("runtime session did not connect\n");
        return 1;
    }

    for (int depth : {1, 10, 100}) {
        std::vector<double> bundled, reference;
        for (int round = 0; round < kRounds; ++round) {
            {
                // Arrivals are cleared under the lock before the round, so `waitFor(depth)` counts
                // only this round's callbacks.
                std::lock_guard<std::mutex> lock(host.mutex);
                host.arrivals.clear();
            }
            std::vector<SteadyClock::time_point> sent;
            for (int i = 0; i < depth; ++i) {
                // The time is taken before each call, so a request's latency includes the cost of
                // the call itself.
                sent.push_back(SteadyClock::now());
                versions->checkUpdateAvailable("LINUX", "1.0.0", "g");
            }
            if (!host.waitFor(static_cast<size_t>(depth))) {
                std::printf("callbacks missing at depth %d\n", depth);
                return 1;
            }
            std::vector<SteadyClock::time_point> answered;
            {
                std::lock_guard<std::mutex> lock(host.mutex);
                // The copy is taken under the lock so that reading it cannot race with a callback.
                answered = host.arrivals;
            }
            const auto b = latencies(sent, answered);
            bundled.insert(bundled.end(), b.begin(), b.end());
            // The reference runs right after the bundle's round in the same loop, so both sides
            // see the engine in a similar state.
            const auto r = sessionLatencies(session, depth);
            reference.insert(reference.end(), r.begin(), r.end());
        }
        const double p50 = percentile(bundled, 0.5), r50 = percentile(reference, 0.5);
        // The ratio is printed as 0 when the reference median is 0. Otherwise p50 0.8 ms against
        // 0.4 ms prints 2.00.
        std::printf("version check to callback, %3d outstanding: p50 %.3f ms, p95 %.3f ms; RuntimeSession p50 %.3f ms, "
                    "p95 %.3f ms; ratio p50 %.2f\n",
                    depth, p50, percentile(bundled, 0.95), r50, percentile(reference, 0.95), r50 > 0 ? p50 / r50 : 0.0);
    }

    const char* configured = std::getenv("ZELK_BENCH_IDLE_SECONDS");
    // A non-numeric or negative value makes atoi give 0 or less, which is raised to 1 s; an unset
    // variable gives 60 s.
    const int idleSeconds = configured ? std::max(1, std::atoi(configured)) : 60;
    double start = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double idleObject = cpuSeconds() - start;
    // The object is terminated and released before the second period, so the sleeper is measured
    // without it.
    service->terminate();
    service->release();

    std::atomic<bool> stop{false};
    start = cpuSeconds();
    std::thread sleeper([&] {
        // `stop` is read about every 10 ms, and the thread is joined before CPU time is read
        // again.
        while (!stop)
            std::this_thread::sleep_for(10ms);
    });
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    stop = true;
    sleeper.join();
    const double idleSleeper = cpuSeconds() - start;
    std::printf("CPU over %d s: one connected object %.4f s; a thread sleeping 10 ms in a loop %.4f s; ratio %.2f\n",
                idleSeconds, idleObject, idleSleeper, idleSleeper > 0 ? idleObject / idleSleeper : 0.0);

    // The exit result is not checked; the run returns 0 either way.
    engine.signal(SIGTERM);
    engine.waitExit(20s);
    return 0;
}

// The HTTP transport against the fake backend on 127.0.0.1: 1,000 sequential GETs (median and
// 99th percentile in ms), a burst of 200 concurrent GETs (wall time, peak threads, peak RSS),
// and 1,000 internet checks within 2 s (probes that reached the fake).
#include "BenchSupport.h"
#include "backend/LibCurlTransfer.h"
#include "fake-backend/FakeBackendProcess.h"
#include "test-support/TestEnvironment.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Tarvoline::Zelk;
using Tarvoline::Zelk::Bench::percentile;
using Tarvoline::Zelk::Bench::statusField;

namespace {

// The base class is constructed first, so fake already exists in the constructor body. The probe
// URL points at the same jwks path that the GET benches fetch, which lets the fake count each
// internet probe.
struct Arrangement : Bench::FakeBackendArrangement {
    Arrangement()
    {
        transfer.init("TarvolineLicenseEngine");
        transfer.setInternetProbeUrl(fake->baseUrl() + "/.well-known/jwks.json");
    }
    LibCurlTransfer transfer;
};

void BM_SequentialGets(benchmark::State& state)
{
    Arrangement arrangement;
    const std::string url = arrangement.fake->baseUrl() + "/.well-known/jwks.json";
    std::vector<double> milliseconds;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            auto start = std::chrono::steady_clock::now();
            // get() blocks until the answer arrives, so the GETs are strictly one after another,
            // and each sample includes the wait on the future.
            HttpResponse response = arrangement.transfer.getAsync(url).get();
            milliseconds.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            // The first failure ends the bench before any percentile is set.
            if (response.result.failed()) {
                state.SkipWithError("GET failed");
                return;
            }
        }
    }
    state.counters["p50_ms"] = percentile(milliseconds, 0.50);
    state.counters["p99_ms"] = percentile(milliseconds, 0.99);
}
BENCHMARK(BM_SequentialGets)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ConcurrentBurst(benchmark::State& state)
{
    Arrangement arrangement;
    const std::string url = arrangement.fake->baseUrl() + "/.well-known/jwks.json";
    Bench::ThreadPeakSampler threads;
    int failed = 0;
    for (auto _ : state) {
        std::vector<std::future<HttpResponse>> burst;
        // All 200 requests are started before the first get(), so they are in flight together;
        // failures are counted, not fatal.
        for (int i = 0; i < 200; ++i)
            burst.push_back(arrangement.transfer.getAsync(url));
        for (auto& pending : burst)
            failed += pending.get().result.failed() ? 1 : 0;
    }
    state.counters["failed"] = failed;
    // The sampler is created before the burst, and stop() gives the highest thread count it saw.
    state.counters["peak_threads"] = static_cast<double>(threads.stop());
    // This is this process's own VmHWM, in kB.
    state.counters["peak_rss_kib"] = static_cast<double>(statusField("VmHWM"));
}
BENCHMARK(BM_ConcurrentBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InternetChecks(benchmark::State& state)
{
    Arrangement arrangement;
    int online = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            online += arrangement.transfer.checkInternetConnection().get() ? 1 : 0;
    }
    state.counters["online_answers"] = online;
    // This is the number of probe requests the fake recorded on that path, to set against
    // online_answers.
    state.counters["probes_at_fake"] = static_cast<double>(
        arrangement.fake->requestsTo("GET", "/.well-known/jwks.json").size());
}
BENCHMARK(BM_InternetChecks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Hub content requests with 0, 10 and 100 images against the fake backend, cold (nothing
// stored, first request of an engine run) and warm (document and images stored): wall time,
// engine loop passes (one queue pass every 10 ms, as the engine loop makes them), peak threads
// and peak RSS of this process, which plays the engine.
#include "BenchSupport.h"

#include "../runtime-services/tests/HubTestSupport.h"

#include "backend/LibCurlTransfer.h"
#include "engine/EngineContext.h"
#include "foundation/FileSystem.h"
#include "runtime-services/HubContentService.h"
#include "runtime-services/HubContentStore.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <boost/filesystem.hpp>

#include <chrono>
#include <optional>
#include <thread>

using namespace Tarvoline::Zelk;

namespace {

DownloadHubContentMessage benchRequest(int32_t requestID)
{
    DownloadHubContentMessage request = HubTest::hubRequest(requestID);
    request.value = "bench";
    request.senderID.clear();
    return request;
}

// An engine context whose transport and discovery point at the fake backend.
struct BenchEngine {
    explicit BenchEngine(const TestSupport::FakeBackendProcess& fake)
    {
        auto transfer = std::make_unique<LibCurlTransfer>();
        transfer->init("TarvolineLicenseEngine");
        transfer->setInternetProbeUrl(fake.baseUrl() + "/.well-known/jwks.json");
        EngineContextParts parts;
        parts.httpTransfer = std::move(transfer);
        context = std::make_unique<EngineContext>(clock, std::move(parts));
        setDiscoveryBaseUrl(fake.discoveryBaseUrl());
    }
    ~BenchEngine() { setDiscoveryBaseUrl(kDiscoveryBaseUrl); }

    // One request polled to its end; the number of loop passes it took, or -1 on failure.
    int request(HubContentService& service, int32_t requestID)
    {
        std::optional<DownloadHubContentResponseMessage> answer;
        service.downloadHubContent(benchRequest(requestID),
                                   [&](const DownloadHubContentResponseMessage& response) { answer = response; });
        int passes = 0;
        while ((!answer || !queue.empty()) && passes < 3000) {
            queue.runReady();
            ++passes;
            if (!answer || !queue.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return answer && answer->success ? passes : -1;
    }

    SystemClock clock;
    std::unique_ptr<EngineContext> context;
    DeferredTaskQueue queue;
};

void BM_HubContentRequest(benchmark::State& state)
{
    const int images = static_cast<int>(state.range(0));
    const bool warm = state.range(1) != 0;
    Bench::FakeBackendArrangement arrangement;
    auto& fake = *arrangement.fake;
    boost::filesystem::create_directories(fake.dir() + "/fixtures");
    nlohmann::json tiles = nlohmann::json::array();
    for (int i = 0; i < images; ++i) {
        std::string name = "image-" + std::to_string(i) + ".png";
        TestSupport::writeFileText(fake.dir() + "/fixtures/" + name,
                                   std::string(20000, static_cast<char>('a' + i % 26)));
        tiles.push_back({{"image", name}, {"caption", name}});
    }
    fake.setHubDocument({{"title", "bench"}, {"tiles", tiles}});
    BenchEngine engine(fake);
    auto service = std::make_unique<HubContentService>(*engine.context, engine.queue);
    int32_t requestID = 0;
    if (warm && engine.request(*service, ++requestID) < 0) {
        state.SkipWithError("the first request failed");
        return;
    }

    double passes = 0;
    long peakThreads = 0;
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            // Nothing stored and a new engine run (the asset base is looked up again).
            boost::filesystem::remove_all(hubContentFolder(engine.context->authConfiguration().getEnvironment()));
            service = std::make_unique<HubContentService>(*engine.context, engine.queue);
            state.ResumeTiming();
        }
        Bench::ThreadPeakSampler sampler;
        int taken = engine.request(*service, ++requestID);
        peakThreads = std::max(peakThreads, sampler.stop());
        if (taken < 0) {
            state.SkipWithError("a request failed");
            return;
        }
        passes += taken;
    }
    // The reference: the same images fetched one after the other on one kept-alive connection.
    {
        httplib::Client direct(fake.baseUrl());
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < images; ++i)
            direct.Get("/fixtures/image-" + std::to_string(i) + ".png");
        state.counters["ref_sequential_image_gets_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["loop_passes"] = benchmark::Counter(passes, benchmark::Counter::kAvgIterations);
    state.counters["peak_threads"] = static_cast<double>(peakThreads);
    state.counters["peak_rss_kb"] = static_cast<double>(Bench::statusField("VmHWM"));
}
BENCHMARK(BM_HubContentRequest)
    ->ArgNames({"images", "warm"})
    ->ArgsProduct({{0, 10, 100}, {0, 1}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

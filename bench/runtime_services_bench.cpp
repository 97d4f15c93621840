// Runtime services under load: many runtime clients checking for updates at once against the
// real engine and the fake backend, and the cost of one pass over the handler's task queue.

#include "BenchPaths.h"

#include "BenchSupport.h"

#include "../runtime-services/tests/RuntimeTestSupport.h"
#include "foundation/DeferredTaskQueue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::RuntimeTest;

namespace {

// 10 runtime clients send 20 version checks each, all at once; every answer must come back on
// the asking client's channel with one of its own requestIDs.
void BM_ConcurrentVersionChecks(benchmark::State& state)
{
    constexpr int kClients = 10;
    constexpr int kPerClient = 20;
    // Warnings and above only, so engine-side logging in this process stays out of the timings.
    spdlog::set_level(spdlog::level::warn);
    TestEnvironment env;
    FakeBackendProcess fake(withoutProxies());
    if (!fake.running()) {
        state.SkipWithError("the fake backend did not start");
        return;
    }
    // Requests matching "GET /version/" get a 200 with a minor update, so every check has a
    // version to report.
    fake.addFaults(nlohmann::json::array({{{"match", "GET /version/"},
                                           {"status", 200},
                                           {"body", R"({"minor":{"version":"1.0.1","more-info-link":"L"}})"}}}));
    RuntimeEngine setup(env, fake);
    if (!setup.engine->waitUntilRunning()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    std::vector<std::unique_ptr<RuntimeClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(setup.connectClient("RB" + std::to_string(i) + "_1.0.lic."));
        if (!clients.back()) {
            state.SkipWithError("a runtime client could not connect");
            return;
        }
    }

    std::vector<double> latenciesMs;
    long peakThreads = 0;
    int misrouted = 0;
    int unanswered = 0;
    int32_t nextId = 0;
    // `received` is indexed from `seen[c]` on, so answers counted in an earlier pass or iteration
    // are not counted again.
    std::vector<size_t> seen(kClients, 0);  // answers already counted, per client
    for (auto _ : state) {
        std::atomic<bool> sampling{true};
        std::atomic<long> peak{0};
        // The only writer of `peak`, so the load-then-store maximum needs no compare-exchange. It
        // samples the engine's thread count every millisecond.
        std::thread sampler([&] {
            while (sampling) {
                peak = std::max(peak.load(), Bench::statusField("Threads", setup.engine->pid()));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        using Clock = std::chrono::steady_clock;
        // Outstanding requestIDs per client with their send times. An answer is looked up only in
        // the asking client's map, so an answer on the wrong channel, with an unknown id, or
        // repeated after erase counts as misrouted.
        std::vector<std::map<int32_t, Clock::time_point>> sent(kClients);
        for (int c = 0; c < kClients; ++c) {
            for (int r = 0; r < kPerClient; ++r) {
                CheckUpdateAvailableMessage request;
                request.platform = "LINUX";
                request.version = "1.0.0";
                request.value = "product-" + std::to_string(c);
                // Ids keep growing across clients and iterations, so no two requests share one.
                request.requestID = ++nextId;
                request.senderID = clients[c]->senderID();
                sent[c][request.requestID] = Clock::now();
                clients[c]->send(kMsgCheckUpdateAvailable, request);
            }
        }
        size_t answered = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        // Polls until all 200 answers are in or 60 s pass; whatever is left is added to
        // `unanswered`.
        while (answered < static_cast<size_t>(kClients * kPerClient) && Clock::now() < deadline) {
            for (int c = 0; c < kClients; ++c) {
                auto messages = clients[c]->received(kMsgCheckUpdateAvailableResponse);
                for (size_t m = seen[c]; m < messages.size(); ++m) {
                    auto answer = CheckUpdateAvailableResponseMessage::fromJson(messages[m].payload);
                    auto it = answer ? sent[c].find(answer->requestID) : sent[c].end();
                    if (it == sent[c].end()) {
                        ++misrouted;
                        continue;
                    }
                    latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
                    sent[c].erase(it);
                    ++answered;
                }
                seen[c] = messages.size();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Accumulated over all iterations; the counters report totals, not per-iteration values.
        unanswered += kClients * kPerClient - static_cast<int>(answered);
        sampling = false;
        sampler.join();
        peakThreads = std::max(peakThreads, peak.load());
    }
    state.counters["p50_ms"] = Bench::percentile(latenciesMs, 0.50);
    state.counters["p99_ms"] = Bench::percentile(latenciesMs, 0.99);
    state.counters["misrouted"] = misrouted;
    state.counters["unanswered"] = unanswered;
    state.counters["peak_engine_threads"] = static_cast<double>(peakThreads);
}
BENCHMARK(BM_ConcurrentVersionChecks)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pass over 1,000 waiting tasks, none of them ready (the engine loop's usual case).
void BM_RunReadyPassOverWaitingTasks(benchmark::State& state)
{
    DeferredTaskQueue queue;
    bool ready = false;
    // `ready` stays false, so no task ever runs and each pass only evaluates all 1,000 predicates.
    for (int i = 0; i < 1000; ++i)
        queue.post([&ready] { return ready; }, [] {});
    for (auto _ : state)
        queue.runReady();
    benchmark::DoNotOptimize(queue.size());
}
BENCHMARK(BM_RunReadyPassOverWaitingTasks)->Unit(benchmark::kMicrosecond);

// One pass over 1,000 tasks of which every other one is ready (and posted again for the next
// pass, as a polling step would be).
void BM_RunReadyPassHalfReady(benchmark::State& state)
{
    DeferredTaskQueue queue;
    // Each task's action calls `post` again with the same `i`, so even tasks are ready on every
    // pass and odd ones never are. `post` is captured by reference and must outlive every task's
    // run.
    std::function<void(int)> post = [&](int i) { queue.post([i] { return i % 2 == 0; }, [&post, i] { post(i); }); };
    for (int i = 0; i < 1000; ++i)
        post(i);
    for (auto _ : state)
        queue.runReady();
    benchmark::DoNotOptimize(queue.size());
}
BENCHMARK(BM_RunReadyPassHalfReady)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

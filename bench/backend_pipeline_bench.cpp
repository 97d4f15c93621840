// Signed backend answers against the fake backend on 127.0.0.1: Ed25519 verification of one
// signed answer; pipeline latency cold (discovery every run) and warm (cached endpoint), p50/p99
// over 500 runs polled every 10 ms; a burst of 200 concurrent signed ticket runs (wall time,
// peak threads, peak RSS).
#include "EngineFakes.h"
#include "BenchSupport.h"
#include "backend/LibCurlTransfer.h"
#include "backend/BackendRequestPipeline.h"
#include "engine/EngineContext.h"
#include "fake-backend/FakeBackendProcess.h"
#include "foundation/Jwt.h"
#include "test-support/TestEnvironment.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Tarvoline::Zelk;
using Tarvoline::Zelk::Bench::percentile;
using Tarvoline::Zelk::Bench::statusField;

namespace {

// An engine context on the fake: discovery, probe and signed-answer key point at it, and the
// OAuth service holds a bearer token the fake issued.
struct Arrangement : Bench::FakeBackendArrangement {
    // Each step in this constructor points the context at this arrangement's fake: the probe URL,
    // the bearer token, the verification key and the discovery base. The engine context is built
    // only after the transfer and OAuth parts are filled in, because `parts` is moved into it.
    Arrangement()
    {
        auto transfer = std::make_unique<LibCurlTransfer>();
        transfer->init("TarvolineLicenseEngine");
        // The internet probe goes to a path on the fake instead of an outside host.
        transfer->setInternetProbeUrl(fake->baseUrl() + "/.well-known/jwks.json");
        auto oauth = std::make_unique<TestSupport::ScriptedOAuthService>();
        // The token comes from the fake's own `mintTokens`. If the answer has no `access_token`,
        // it falls back to an empty string.
        oauth->signInWith(fake->mintTokens().value("access_token", ""));
        EngineContextParts parts;
        parts.httpTransfer = std::move(transfer);
        parts.oauthService = std::move(oauth);
        context = std::make_unique<EngineContext>(clock, std::move(parts));
        // Signed answers from the fake are checked against the fake's public key rather than the
        // configured one.
        context->authConfiguration().setVerificationKeyOverride(fake->signingPublicKeyPem());
        setDiscoveryBaseUrl(fake->discoveryBaseUrl());
    }
    // Puts the discovery base back to `kDiscoveryBaseUrl`, so the setting made in the constructor
    // does not outlive this arrangement's fake.
    ~Arrangement() { setDiscoveryBaseUrl(kDiscoveryBaseUrl); }

    // Builds a create-ticket pipeline: a POST with an empty body, scope-change detection, and a
    // required `content` claim in the signed answer. With `cache` the endpoint is kept after the
    // first discovery; without it every run discovers again, which is the cold case.
    BackendRequestPipeline tickets(bool cache)
    {
        BackendRequestPipeline::Builder builder(*context, queue, ServiceEndpointId::CreateTicket,
                                                "AuthorizationTicketService");
        builder.usePost({}).detectScopeChange().expectJwtClaim("content");
        if (cache)
            builder.cacheEndpoint();
        return builder.build();
    }
    static BackendRequest ticketRequest()
    {
        BackendRequest request;
        // Fills the endpoint's `purpose` substitution with `download`.
        request.endpointSubstitutions = {{"purpose", "download"}};
        return request;
    }
    // Polls every 10 ms, as the engine loop does, until `pending` runs have completed.
    void pollUntilDone(const int& pending)
    {
        // The loop is capped at 6000 passes of 10 ms, so it gives up after roughly 60 s even when
        // runs are still pending. `pending` is taken by reference, so decrements made by callbacks
        // during `runReady` end the loop. The sleep is skipped once nothing is pending, so the
        // final pass adds no 10 ms.
        for (int pass = 0; pass < 6000 && pending > 0; ++pass) {
            queue.runReady();
            if (pending > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    SystemClock clock;
    DeferredTaskQueue queue;
    std::unique_ptr<EngineContext> context;
};

// Fetches one signed answer straight from the fake's `/tickets/bench` before timing starts. The
// timed loop then only verifies the decoded token, with no network work in it.
void BM_VerifySignedAnswer(benchmark::State& state)
{
    Arrangement arrangement;
    HttpParameters bearer = {{"Authorization", "Bearer " + arrangement.fake->mintTokens().value("access_token", "")}};
    HttpResponse answer =
        arrangement.context->httpTransfer().postAsync(arrangement.fake->baseUrl() + "/tickets/bench", {}, bearer).get();
    // Parsing with exceptions off turns a malformed body into a discarded value. That value fails
    // `is_object`, so `decoded` stays empty and the benchmark is skipped.
    auto body = nlohmann::json::parse(answer.body, nullptr, false);
    auto decoded = body.is_object() && body["jwt"].is_string() ? decodeJwt(body["jwt"].get<std::string>())
                                                               : std::nullopt;
    if (!decoded) {
        state.SkipWithError("no signed answer");
        return;
    }
    // The key and the verifier are fetched once, outside the timed loop.
    const std::string key = arrangement.fake->signingPublicKeyPem();
    const IJwtVerifier& verifier = arrangement.context->responseVerifier();
    for (auto _ : state) {
        JwtVerifyResult result = verifier.verify(*decoded, key);
        benchmark::DoNotOptimize(result);
        if (!result.ok()) {
            state.SkipWithError("verification failed");
            return;
        }
    }
}
BENCHMARK(BM_VerifySignedAnswer)->Unit(benchmark::kMicrosecond);

// `Iterations(1)` makes the state loop run once, so each figure is taken over exactly 500 runs.
// Each run's time includes waiting for the next 10 ms poll, so samples come in steps of about 10
// ms.
void pipelineLatency(benchmark::State& state, bool warm)
{
    Arrangement arrangement;
    BackendRequestPipeline cached = arrangement.tickets(true);
    std::vector<double> milliseconds;
    int failed = 0;
    for (auto _ : state) {
        for (int i = 0; i < 500; ++i) {
            // Warm reuses the pipeline built with `cacheEndpoint`; cold builds a fresh uncached
            // one for every run.
            BackendRequestPipeline pipeline = warm ? cached : arrangement.tickets(false);
            // One outstanding run. The callback decrements it, and `pollUntilDone` watches it
            // through the reference.
            int pending = 1;
            auto start = std::chrono::steady_clock::now();
            pipeline.run(Arrangement::ticketRequest(), [&](BackendResponse& response) {
                failed += response.failed;
                --pending;
            });
            arrangement.pollUntilDone(pending);
            milliseconds.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    state.counters["failed"] = failed;
    state.counters["p50_ms"] = percentile(milliseconds, 0.50);
    state.counters["p99_ms"] = percentile(milliseconds, 0.99);
    // Counts every GET on the create-ticket path that the fake recorded during the whole
    // benchmark, 500 runs plus any setup, which shows how many discoveries took place.
    state.counters["discovery_requests"] = static_cast<double>(
        arrangement.fake->requestsTo("GET", "/rest/zelk-create-download-ticket").size());
}

void BM_PipelineCold(benchmark::State& state) { pipelineLatency(state, false); }
void BM_PipelineWarm(benchmark::State& state) { pipelineLatency(state, true); }
BENCHMARK(BM_PipelineCold)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelineWarm)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// All 200 runs are started before any polling, so they are in flight together. The thread sampler
// starts before them and stops only after polling ends, so it sees the peak.
void BM_ConcurrentSignedTickets(benchmark::State& state)
{
    Arrangement arrangement;
    BackendRequestPipeline pipeline = arrangement.tickets(true);
    Bench::ThreadPeakSampler threads;
    int failed = 0;
    for (auto _ : state) {
        int pending = 200;
        for (int i = 0; i < 200; ++i) {
            pipeline.run(Arrangement::ticketRequest(), [&](BackendResponse& response) {
                failed += response.failed;
                --pending;
            });
        }
        arrangement.pollUntilDone(pending);
        // Runs still pending when polling gave up count as failures.
        failed += pending;
    }
    state.counters["failed"] = failed;
    state.counters["peak_threads"] = static_cast<double>(threads.stop());
    // `VmHWM` is the process's peak resident set, reported in kB.
    state.counters["peak_rss_kib"] = static_cast<double>(statusField("VmHWM"));
}
BENCHMARK(BM_ConcurrentSignedTickets)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

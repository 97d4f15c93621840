// The engine program against answers far over their limits: a 48 MB hub document and a 300 MB
// archive whose signed product announces 1 KB, each refused while it arrives. Reported: the
// engine's peak resident memory after both refusals beside its peak when idle, and how long each
// refusal took. Run once with the lengths announced (refused before the body) and once sent
// chunked without a length (refused by the receiving side at the limit).
#include "BenchPaths.h"

#include "BenchSupport.h"
#include "EngineProcess.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "../runtime-services/tests/MidiScriptsTestSupport.h"
#include "EngineSessions.h"
#include "fake-backend/FakeBackendProcess.h"
#include "ipc/RuntimePayloads.h"
#include "ipc/Vocabulary.h"

#include <chrono>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Returns the time elapsed since start in milliseconds, as a double so that fractions show; a
// start 1.5 s back gives 1500.0.
double msSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Sends the request and waits for its answer's payload; null when none came within a minute.
nlohmann::json ask(EngineClient::RuntimeSession& session, const char* type, const char* answerType,
                   nlohmann::json payload, int32_t requestID)
{
    // The request goes out before the wait begins, and the wait is tied to the same requestID, so
    // an answer to another request of the session is not taken for this one.
    session.send(type, payload);
    auto answer = session.waitForAnswer(answerType, requestID, SteadyClock::now() + 60s);
    // An empty json is what the caller receives when no matching answer arrived before the
    // deadline.
    return answer ? answer->payload : nlohmann::json();
}

void BM_OversizedAnswersRefused(benchmark::State& state)
{
    // Argument 0 is the announced run; the "unannounced" argument value 1 selects the chunked run.
    const bool announced = state.range(0) == 0;
    const char* kind = announced ? "oversized" : "oversized-unannounced";
    for (auto _ : state) {
        // Clears the proxy variables so that requests to the fake on the local address are not
        // sent through a proxy named in the environment.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(name);
        TestEnvironment env;
        FakeBackendProcess fake;
        boost::filesystem::create_directories(fake.dir() + "/fixtures");
        // The real archive on disk is 1024 bytes of 'a', and its hash and size go into the
        // product, so that only the fault below makes the answer oversized.
        const std::string archive(1024, 'a');
        writeFileText(fake.dir() + "/fixtures/scripts.zip", archive);
        fake.setMidiRemoteScriptsProduct(ScriptsTest::productFor(fake.baseUrl() + "/fixtures/scripts.zip", "1.0",
                                                                 ScriptsTest::sha256Hex(archive), 1024));
        fake.setHubDocument({{"title", "Hub"}});
        // 48 << 20 is 50,331,648 bytes and 300 << 20 is 314,572,800 bytes; each fault pairs a
        // request pattern with the kind chosen above.
        fake.addFaults({{{"match", "GET /hub/"}, {"kind", kind}, {"bytes", 48 << 20}},
                        {{"match", "GET /fixtures/scripts.zip"}, {"kind", kind}, {"bytes", 300 << 20}}});
        boost::filesystem::create_directories(engineAppFolder(env));
        // The overrides that point the engine at the fake are written before the EngineProcess is
        // constructed.
        writeFileText(engineAppFolder(env) + "/diagsettings.json", developerOverridesFor(fake).dump());
        EngineProcess engine(env);
        if (!engine.waitUntilRunning())
            return state.SkipWithError("engine did not start");
        EngineClient::RuntimeSession session(engine.pid(), "bench");
        if (session.connect(5000).failed())
            return state.SkipWithError("runtime client did not connect");
        // The pause comes before VmHWM is read, so that the idle figure follows the engine's
        // startup. VmHWM is a high-water mark in kB, so each later reading is at least the one
        // before.
        std::this_thread::sleep_for(1s);
        const long idleKb = Bench::statusField("VmHWM", engine.pid());

        DownloadHubContentMessage hub = Bench::benchHubRequest(session.senderID(), session.nextRequestId());
        auto start = SteadyClock::now();
        nlohmann::json hubAnswer = ask(session, kMsgDownloadHubContent, kMsgDownloadHubContentResponse,
                                       *DownloadHubContentMessage::toJson(hub), hub.requestID);
        const double hubMs = msSince(start);
        // Read between the two requests, so that the hub refusal's share of the peak can be told
        // apart from the archive's.
        const long afterHubKb = Bench::statusField("VmHWM", engine.pid());

        DownloadMidiRemoteScriptsMessage scripts;
        scripts.requestID = session.nextRequestId();
        scripts.senderID = session.senderID();
        start = SteadyClock::now();
        nlohmann::json scriptsAnswer = ask(session, kMsgDownloadMidiRemoteScripts,
                                           kMsgDownloadMidiRemoteScriptsResponse,
                                           *DownloadMidiRemoteScriptsMessage::toJson(scripts), scripts.requestID);
        const double scriptsMs = msSince(start);
        const long peakKb = Bench::statusField("VmHWM", engine.pid());

        // The figures are only kept when both answers carry the error "too large"; otherwise both
        // answers are dumped into the skip message.
        if (hubAnswer.value("error", "") != "too large" || scriptsAnswer.value("error", "") != "too large")
            return state.SkipWithError(
                ("not refused as too large: " + hubAnswer.dump() + " " + scriptsAnswer.dump()).c_str());
        // The readings are in kB, so 153,600 kB is reported as 150.0 MB.
        state.counters["idle_peak_rss_mb"] = idleKb / 1024.0;
        state.counters["after_hub_peak_rss_mb"] = afterHubKb / 1024.0;
        state.counters["peak_rss_mb"] = peakKb / 1024.0;
        state.counters["growth_mb"] = (peakKb - idleKb) / 1024.0;
        state.counters["hub_refused_ms"] = hubMs;
        state.counters["archive_refused_ms"] = scriptsMs;
        // The engine is stopped and waited for, up to 20 s, in each iteration, so each argument
        // runs its own engine.
        engine.signal(SIGTERM);
        engine.waitExit(20s);
    }
}
// Wall time is measured because the work happens in the engine and the fake, not on this thread.
BENCHMARK(BM_OversizedAnswersRefused)
    ->ArgName("unannounced")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The engine program as a whole: its idle CPU use over 60 s (utime + stime from
// /proc/<pid>/stat, as a percentage of one core), and the time from exec to
// "Running - waiting for clients and Gui app" with the "nointernet" marker present.
#include "BenchPaths.h"

#include "BenchSupport.h"
#include <boost/filesystem.hpp>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "EngineProcess.h"

using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

// CPU ticks are read before and after a 60 s sleep, then converted with `_SC_CLK_TCK`. For
// example, 30 ticks at 100 per second over 60 s gives 0.5 percent of one core.
void BM_EngineIdleCpu(benchmark::State& state)
{
    for (auto _ : state) {
        TestEnvironment env;
        EngineProcess engine(env);
        if (!engine.waitUntilRunning()) {
            state.SkipWithError("engine did not start");
            return;
        }
        long long before = Tarvoline::Zelk::Bench::cpuTicks(engine.pid());
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(60s);
        long long after = Tarvoline::Zelk::Bench::cpuTicks(engine.pid());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
        state.counters["cpu_percent_of_one_core"] = 100.0 * (after - before) / ticksPerSecond / seconds;
        engine.signal(SIGTERM);
        engine.waitExit(20s);
    }
}
BENCHMARK(BM_EngineIdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

// Building the environment and writing the marker are paused, so the time runs from constructing
// `EngineProcess` until the log line appears. The wait for it is bounded at 20 s.
void BM_EngineStartToRunning(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        TestEnvironment env;
        boost::filesystem::create_directories(engineAppFolder(env));
        writeFileText(engineAppFolder(env) + "/nointernet", "");
        state.ResumeTiming();
        EngineProcess engine(env);
        bool running = EngineProcess::waitFor(
            [&] {
                return logMessages(readFileText(engineLogPath(env)))
                           .find("Running - waiting for clients and Gui app") != std::string::npos;
            },
            20s);
        // Shutdown is paused too, and it happens even when the engine never reached running.
        state.PauseTiming();
        if (!running)
            state.SkipWithError("engine did not start");
        engine.signal(SIGTERM);
        engine.waitExit(20s);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EngineStartToRunning)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

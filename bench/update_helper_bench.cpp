// The update helper against the real engine:
// - from the desktop application's "shutdownForInstallationCancelled" (engine-client's
//   shutdown-dialog, timed when it reports the send) to the helper's exit, p50 of 10, beside an
//   engine-client free-module round trip for a free module (one engine pass and an answer);
// - the helper's CPU time (utime + stime) while it waits 30 s for a module that stays held,
//   beside a child that sleeps 10 ms in a loop for the same 30 s.
#include "BenchPaths.h"

#include "BenchSupport.h"
#include "EngineProcess.h"
#include "test-support/ChildProcess.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kSleepLoop[] = "--sleep-loop";

std::string helperPath() { return std::string(ZELK_BIN_DIR) + "/zelk-update-helper"; }

std::string engineClientPath() { return std::string(ZELK_BIN_DIR) + "/engine-client"; }

nlohmann::json jsonLine(ChildProcess& child) { return nlohmann::json::parse(child.readLine(60000), nullptr, false); }

// The engine in the environment, or none (the benchmark skipped).
std::unique_ptr<EngineProcess> startEngine(const TestEnvironment& env, benchmark::State& state)
{
    boost::filesystem::create_directories(engineAppFolder(env));
    writeFileText(engineAppFolder(env) + "/settings.json", "{\"exitPeriodKeepAlive\": 1}");
    auto engine = std::make_unique<EngineProcess>(env);
    if (engine->waitUntilRunning())
        return engine;
    state.SkipWithError("engine did not start");
    return nullptr;
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_CancelToHelperExitBesideAFreeModuleRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        TestEnvironment env;
        auto engine = startEngine(env, state);
        if (!engine)
            return;
        std::vector<double> cancelToExit;
        std::vector<double> freeModule;
        for (int round = 0; round < 10; ++round) {
            ChildProcess dialog(engineClientPath(), {"--timeout", "60", "shutdown-dialog", "cancel"});
            if (!jsonLine(dialog).contains("connected")) {
                state.SkipWithError("the dialog did not connect");
                return;
            }
            ChildProcess helper(helperPath(), {"--shutdown-for-update"});
            if (!jsonLine(dialog).contains("shutdownRequest")) {
                state.SkipWithError("no shutdown request shown");
                return;
            }
            if (!jsonLine(dialog).value("cancelled", false)) {
                state.SkipWithError("not cancelled");
                return;
            }
            const auto cancelled = Clock::now();
            if (helper.wait() != 1) {
                state.SkipWithError("the helper did not end with 1");
                return;
            }
            cancelToExit.push_back(millisecondsSince(cancelled));

            ChildProcess client(engineClientPath(), {"--json", "free-module", env.home() + "/free-module.so"});
            nlohmann::json answer = jsonLine(client);
            if (!answer.value("ok", false)) {
                state.SkipWithError("free-module not answered");
                return;
            }
            freeModule.push_back(answer.value("ms", 0.0));
        }
        const double cancelP50 = Tarvoline::Zelk::Bench::percentile(cancelToExit, 0.5);
        const double freeP50 = Tarvoline::Zelk::Bench::percentile(freeModule, 0.5);
        state.counters["cancel_to_exit_p50_ms"] = cancelP50;
        state.counters["free_module_p50_ms"] = freeP50;
        state.counters["ratio"] = freeP50 > 0 ? cancelP50 / freeP50 : 0;
        engine->signal(SIGTERM);
        engine->waitExit(20s);
    }
}
BENCHMARK(BM_CancelToHelperExitBesideAFreeModuleRoundTrip)->Iterations(1)->Unit(benchmark::kSecond);

void BM_HelperCpuWhileItWaitsBesideASleepLoop(benchmark::State& state)
{
    for (auto _ : state) {
        TestEnvironment env;
        auto engine = startEngine(env, state);
        if (!engine)
            return;
        const std::string module = env.home() + "/held-module.so";
        copyFile(testProgram("libZelkFixtureModule.so"), module);
        ChildProcess holder(testProgram("module_loader"), {module});
        holder.readLine();  // "loaded"
        ChildProcess helper(helperPath(), {"--shutdown-module-processes", "--checkModule", module});
        if (!engine->waitForLog("Module is locked by other processes\n")) {
            state.SkipWithError("request not taken");
            return;
        }
        const std::string self = boost::filesystem::read_symlink("/proc/self/exe").string();
        ChildProcess sleeper(self, {kSleepLoop});
        const long long helperBefore = Tarvoline::Zelk::Bench::cpuTicks(helper.pid());
        const long long sleeperBefore = Tarvoline::Zelk::Bench::cpuTicks(sleeper.pid());
        std::this_thread::sleep_for(30s);
        const long long helperTicks = Tarvoline::Zelk::Bench::cpuTicks(helper.pid()) - helperBefore;
        const long long sleeperTicks = Tarvoline::Zelk::Bench::cpuTicks(sleeper.pid()) - sleeperBefore;
        const double msPerTick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
        state.counters["helper_cpu_ms_per_30s"] = helperTicks * msPerTick;
        state.counters["sleep_loop_cpu_ms_per_30s"] = sleeperTicks * msPerTick;
        state.counters["ratio"] = sleeperTicks > 0 ? static_cast<double>(helperTicks) / sleeperTicks : 0;
        holder.kill(SIGKILL);
        holder.wait();
        helper.wait();
        engine->signal(SIGTERM);
        engine->waitExit(20s);
    }
}
BENCHMARK(BM_HelperCpuWhileItWaitsBesideASleepLoop)->Iterations(1)->Unit(benchmark::kSecond);

// The comparison child: sleeps 10 ms at a time for a little longer than the measurement.
int sleepLoop()
{
    const auto end = Clock::now() + 40s;
    while (Clock::now() < end)
        ::usleep(10000);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], kSleepLoop) == 0)
        return sleepLoop();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}

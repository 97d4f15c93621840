// The engine while an installer waits for a module that stays loaded: its CPU use over 30 s
// (utime + stime from /proc/<pid>/stat, as a percentage of one core) with about 300 processes
// of the user running, so every module-lock check walks all of them; and meanwhile the round
// trip (p50, p99) of another client's ping on "zelk.service".
#include "BenchPaths.h"

#include "BenchSupport.h"
#include "ClientPeers.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <memory>
#include <string>

using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

void BM_EngineCpuWhileAModuleStaysHeld(benchmark::State& state)
{
    for (auto _ : state) {
        TestEnvironment env;
        std::string module = env.home() + "/held-module.so";
        copyFile(testProgram("libZelkFixtureModule.so"), module);
        std::vector<std::unique_ptr<ChildProcess>> sleepers;
        for (int i = 0; i < 300; ++i)
            sleepers.push_back(std::make_unique<ChildProcess>("/bin/sleep", std::vector<std::string>{"120"}));
        ChildProcess holder(testProgram("module_loader"), {module});
        holder.readLine();  // "loaded"
        EngineProcess engine(env);
        if (!engine.waitUntilRunning()) {
            state.SkipWithError("engine did not start");
            return;
        }
        std::string address = "ipc://" + engine.socketPath("zelk.update.helper");
        nlohmann::json request = {{"header",
                                   {{"IPCSocketAddress", address},
                                    {"destinationID", address},
                                    {"messageType", "requestShutdownForInstallation"}}},
                                  {"payload",
                                   {{"module", module}, {"shutdownZelkClients", false}, {"title", "Update"}}}};
        ChildProcess peer(testProgram("update_helper_peer"), {address, request.dump(), "--wait-ms", "60000"});
        if (!engine.waitForLog("Module is locked by other processes\n")) {
            state.SkipWithError("request not taken");
            return;
        }
        ServiceClient other(engine.pid(), makeClientAddress("other.bench."));
        std::vector<double> pings;
        long long before = Tarvoline::Zelk::Bench::cpuTicks(engine.pid());
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < 30s) {
            auto sent = std::chrono::steady_clock::now();
            if (!other.request("ping")) {
                state.SkipWithError("ping not answered");
                return;
            }
            pings.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
            std::this_thread::sleep_for(50ms);
        }
        long long after = Tarvoline::Zelk::Bench::cpuTicks(engine.pid());
        state.counters["ping_p50_us"] = Tarvoline::Zelk::Bench::percentile(pings, 0.50);
        state.counters["ping_p99_us"] = Tarvoline::Zelk::Bench::percentile(pings, 0.99);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
        state.counters["cpu_percent_of_one_core"] = 100.0 * (after - before) / ticksPerSecond / seconds;
        engine.signal(SIGTERM);
        engine.waitExit(20s);
    }
}
BENCHMARK(BM_EngineCpuWhileAModuleStaysHeld)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

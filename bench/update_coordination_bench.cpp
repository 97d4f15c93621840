// The engine while an installer waits for a module that stays loaded: its CPU use over 30 s
// (utime + stime from /proc/<pid>/stat, as a percentage of one core) with about 300 processes
// of the user running, so every module-lock check walks all of them.
#include "BenchSupport.h"
#include <boost/filesystem.hpp>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string buildDir()
{
    return boost::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

std::string benchBinDir()
{
    return buildDir() + "/bin";
}

}  // namespace

#define ZELK_BIN_DIR benchBinDir().c_str()
#include "../engine/tests/EngineProcess.h"
#include "test-support/ChildProcess.h"

using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

std::string testProgramPath(const std::string& name)
{
    return buildDir() + "/tests/" + name;
}

void BM_EngineCpuWhileAModuleStaysHeld(benchmark::State& state)
{
    for (auto _ : state) {
        TestEnvironment env;
        std::string module = env.home() + "/held-module.so";
        boost::filesystem::copy_file(testProgramPath("libZelkFixtureModule.so"), module);
        std::vector<std::unique_ptr<ChildProcess>> sleepers;
        for (int i = 0; i < 300; ++i)
            sleepers.push_back(std::make_unique<ChildProcess>("/bin/sleep", std::vector<std::string>{"120"}));
        ChildProcess holder(testProgramPath("module_loader"), {module});
        holder.readLine();  // "loaded"
        EngineProcess engine(env);
        if (!engine.waitUntilRunning()) {
            state.SkipWithError("engine did not start");
            return;
        }
        std::string address = "ipc://" + engine.socketPath("zelk.update.helper");
        nlohmann::json request = {
            {"header", {{"IPCSocketAddress", address}, {"destinationID", address}, {"messageType", "requestShutdownForInstallation"}}},
            {"payload", {{"module", module}, {"shutdownZelkClients", false}, {"title", "Update"}}}};
        ChildProcess peer(testProgramPath("update_helper_peer"), {address, request.dump(), "--wait-ms", "60000"});
        if (!engine.waitForLog("Module is locked by other processes\n")) {
            state.SkipWithError("request not taken");
            return;
        }
        long long before = Tarvoline::Zelk::Bench::cpuTicks(engine.pid());
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(30s);
        long long after = Tarvoline::Zelk::Bench::cpuTicks(engine.pid());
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

// The engine probe runs in every pass of the clients' ping loops, and the process checks scan
// all of /proc: both must stay cheap as the number of processes grows.

#include "foundation/ApplicationLauncher.h"
#include "foundation/PlatformServices.h"
#include "foundation/ProcessChecks.h"
#include "test-support/ChildProcess.h"
#include "test-support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Tarvoline::Zelk;
using TestSupport::ChildProcess;

namespace {

// The tests' helper programs lie in build/tests, beside build/bench.
std::string helperProgram(const std::string& name) { return platformServices().resourcePath() + "/../tests/" + name; }

// count sleeping processes; every fifth has the fixture module mapped.
std::vector<std::unique_ptr<ChildProcess>> startSleepers(int count)
{
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < count; ++i) {
        if (i % 5 == 0) {
            children.push_back(
                std::make_unique<ChildProcess>(helperProgram("module_loader"),
                                               std::vector<std::string>{helperProgram("libZelkFixtureModule.so")}));
        } else {
            children.push_back(std::make_unique<ChildProcess>("/bin/sleep", std::vector<std::string>{"120"}));
        }
    }
    for (int i = 0; i < count; i += 5)
        children[static_cast<size_t>(i)]->readLine();  // "loaded"
    return children;
}

void BM_EngineProbe(benchmark::State& state)
{
    TestSupport::TestEnvironment env;
    ChildProcess engine(helperProgram("lock_holder"), {"LicenseEngine"});
    if (engine.readLine().empty()) {
        state.SkipWithError("the lock holder did not start");
        return;
    }
    ApplicationLauncher launcher;
    std::string suffix;
    for (auto _ : state)
        benchmark::DoNotOptimize(launcher.isLicenseEngineRunning(suffix));
}
BENCHMARK(BM_EngineProbe)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_FindProcessesUsingFile(benchmark::State& state)
{
    auto children = startSleepers(static_cast<int>(state.range(0)));
    const std::string module = helperProgram("libZelkFixtureModule.so");
    for (auto _ : state) {
        std::vector<std::string> names;
        benchmark::DoNotOptimize(findProcessesUsingFile(module, &names));
    }
}
BENCHMARK(BM_FindProcessesUsingFile)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_IsProcessRunning(benchmark::State& state)
{
    auto children = startSleepers(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(isProcessRunning("/no/such/program"));  // a full scan
}
BENCHMARK(BM_IsProcessRunning)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();

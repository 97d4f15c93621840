// The desktop application's shell as the desktop starts it, beside engine-client doing the
// same engine work in the same run:
// - the headless pass: `tarvoline-rirovivoza-vadedar --redirect <address>` from spawn to exit
//   (it connects to the engine, forwards, waits for the answer and ends without a window),
//   beside `engine-client open-url <address>` from spawn to exit;
// - with the application running: `xdg-open <address>` until the engine logs "Received
//   protocol handler URI" (xdg-open, the URL-handler entry, a second instance that forwards),
//   beside `engine-client open-url` of that address until the same line.
//
// Needs an X display and a D-Bus session: tools/gui-session build/bench/gui_shell_bench

#include "BenchPaths.h"

#include "GuiBenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace Tarvoline::Zelk::GuiSession;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kRuns = 10;
const std::string kAddress = "net-tarvoline-activation-manager://account-linking";

struct Arrangement : Bench::InstalledSystem {
    int received() const { return occurrences(readFileText(engineLogPath(env)), "Received protocol handler URI"); }
    // Runs the command and waits for the engine's next "Received protocol handler URI".
    double untilReceived(const std::string& program, const std::vector<std::string>& arguments)
    {
        const int before = received();
        const auto start = SteadyClock::now();
        Program run(program, arguments, env.home() + "/run");
        if (!waitUntil([&] { return received() > before; }, 30000))
            return -1;
        const double elapsed = Bench::millisecondsSince(start);
        run.waitExit(std::chrono::seconds(30));
        return elapsed;
    }
    double untilExit(const std::string& program, const std::vector<std::string>& arguments)
    {
        const auto start = SteadyClock::now();
        Program run(program, arguments, env.home() + "/run");
        if (run.waitExit(std::chrono::seconds(60)) != 0)
            return -1;
        return Bench::millisecondsSince(start);
    }
    std::vector<std::string> engineClient(const std::string& address) const
    {
        return {"--engine-pid", std::to_string(engine->pid()), "open-url", address};
    }
};

void report(benchmark::State& state, const std::vector<double>& shell, const std::vector<double>& reference)
{
    for (double value : shell) {
        if (value < 0) {
            state.SkipWithError("a run failed");
            return;
        }
    }
    const double shellMedian = Bench::percentile(shell, 0.5);
    const double referenceMedian = Bench::percentile(reference, 0.5);
    state.counters["shell_p50_ms"] = shellMedian;
    state.counters["shell_max_ms"] = Bench::percentile(shell, 1.0);
    state.counters["engine_client_p50_ms"] = referenceMedian;
    state.counters["engine_client_max_ms"] = Bench::percentile(reference, 1.0);
    state.counters["ratio_p50"] = referenceMedian > 0 ? shellMedian / referenceMedian : 0;
}

void BM_HeadlessPass(benchmark::State& state)
{
    Arrangement arrangement;
    if (!arrangement.ready) {
        state.SkipWithError("no engine, fake backend or install");
        return;
    }
    std::vector<double> shell, reference;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            shell.push_back(arrangement.untilExit(installedApplication(arrangement.env), {"--redirect", kAddress}));
            reference.push_back(
                arrangement.untilExit(Bench::binDir() + "/engine-client", arrangement.engineClient(kAddress)));
        }
    }
    report(state, shell, reference);
}
BENCHMARK(BM_HeadlessPass)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_XdgOpenToTheEngine(benchmark::State& state)
{
    Arrangement arrangement;
    if (!arrangement.ready) {
        state.SkipWithError("no engine, fake backend or install");
        return;
    }
    Program app(installedApplication(arrangement.env), {}, arrangement.env.home() + "/app");
    const std::string log = engineAppFolder(arrangement.env) + "/Logs";
    if (!waitUntil(
            [&] { return logText(log, kMainLog).find("Mediator: User login status changed") != std::string::npos; },
            60000)) {
        state.SkipWithError("the application did not start");
        return;
    }
    std::vector<double> shell, reference;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            shell.push_back(arrangement.untilReceived("xdg-open", {kAddress}));
            reference.push_back(
                arrangement.untilReceived(Bench::binDir() + "/engine-client", arrangement.engineClient(kAddress)));
        }
    }
    report(state, shell, reference);
}
BENCHMARK(BM_XdgOpenToTheEngine)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    spdlog::set_level(spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

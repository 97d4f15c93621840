// The desktop application's window beside the smallest Qt Quick program of its size
// (bench/programs/minimal_quick_window, one rectangle), in the same run under Xvfb:
// - start: spawn of the installed program (the engine already running, signed out) until its
//   log shows "Current stack: LoginPage | LoadingPage | HomePage", beside spawn of the
//   minimal program until its first frame; 10 runs each, alternating;
// - resident memory idle on the login page (2 s after it showed) beside the minimal
//   program's 2 s after its first frame;
// - processor time (utime + stime) over the next idle period (ZELK_BENCH_IDLE_SECONDS, 10 by
//   default) on the login page, beside the minimal program's over as long.
//
// Needs an X display and a D-Bus session: tools/gui-session build/bench/gui_pages_bench

#include "BenchPaths.h"

#include "GuiBenchSupport.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace Tarvoline::Zelk::GuiSession;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kRuns = 10;
constexpr auto kIdle = std::chrono::seconds(2);

std::chrono::seconds idleSeconds()
{
    const char* configured = std::getenv("ZELK_BENCH_IDLE_SECONDS");
    const int seconds = configured ? std::atoi(configured) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 10);
}

struct Sample {
    double startMs = -1;
    long residentKb = 0;
    double idleCpuMs = -1;
};

// The memory of an idle process after kIdle, then its processor time over the idle period.
void measureIdle(pid_t pid, Sample& sample)
{
    std::this_thread::sleep_for(kIdle);
    sample.residentKb = Bench::statusField("VmRSS", pid);
    const long long before = Bench::cpuTicks(pid);
    std::this_thread::sleep_for(idleSeconds());
    const long long after = Bench::cpuTicks(pid);
    if (before >= 0 && after >= before)
        sample.idleCpuMs = 1000.0 * static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Arrangement : Bench::InstalledSystem {
    // One start of the application until the login page, then its idle figures when asked.
    Sample application(bool measureIdle)
    {
        Sample sample;
        const auto start = SteadyClock::now();
        Program app(installedApplication(env), {}, env.home() + "/app");
        // Lines of the main thread carry the process id.
        const std::string line = "[" + std::to_string(app.pid()) +
                                 "] Current stack: LoginPage | LoadingPage | HomePage";
        const std::string log = engineAppFolder(env) + "/Logs/" + kMainLog + ".txt";
        if (!waitUntil([&] { return readFileText(log).find(line) != std::string::npos; }, 60000))
            return sample;
        sample.startMs = Bench::millisecondsSince(start);
        if (measureIdle)
            ::measureIdle(app.pid(), sample);
        app.kill(SIGTERM);
        app.waitExit(std::chrono::seconds(30));
        return sample;
    }

    Sample minimal(bool measureIdle)
    {
        Sample sample;
        const auto start = SteadyClock::now();
        ChildProcess program(Bench::buildDir() + "/bench/minimal_quick_window", {});
        if (program.readLine(60000) != "first frame")
            return sample;
        sample.startMs = Bench::millisecondsSince(start);
        if (measureIdle)
            ::measureIdle(program.pid(), sample);
        return sample;
    }
};

void BM_StartToTheLoginPage(benchmark::State& state)
{
    Arrangement arrangement;
    if (!arrangement.ready) {
        state.SkipWithError("no engine, fake backend or install");
        return;
    }
    std::vector<double> application, minimal;
    long applicationKb = 0, minimalKb = 0;
    double applicationCpuMs = 0, minimalCpuMs = 0;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            const bool last = run == kRuns - 1;
            const Sample app = arrangement.application(last);
            const Sample reference = arrangement.minimal(last);
            if (app.startMs < 0 || reference.startMs < 0) {
                state.SkipWithError("a run failed");
                return;
            }
            application.push_back(app.startMs);
            minimal.push_back(reference.startMs);
            applicationKb = std::max(applicationKb, app.residentKb);
            minimalKb = std::max(minimalKb, reference.residentKb);
            applicationCpuMs = std::max(applicationCpuMs, app.idleCpuMs);
            minimalCpuMs = std::max(minimalCpuMs, reference.idleCpuMs);
        }
    }
    const double applicationMedian = Bench::percentile(application, 0.5);
    const double minimalMedian = Bench::percentile(minimal, 0.5);
    state.counters["app_p50_ms"] = applicationMedian;
    state.counters["app_max_ms"] = Bench::percentile(application, 1.0);
    state.counters["minimal_p50_ms"] = minimalMedian;
    state.counters["minimal_max_ms"] = Bench::percentile(minimal, 1.0);
    state.counters["start_ratio_p50"] = minimalMedian > 0 ? applicationMedian / minimalMedian : 0;
    state.counters["app_rss_kb"] = applicationKb;
    state.counters["minimal_rss_kb"] = minimalKb;
    state.counters["rss_ratio"] = minimalKb > 0 ? static_cast<double>(applicationKb) / minimalKb : 0;
    state.counters["idle_s"] = static_cast<double>(idleSeconds().count());
    state.counters["app_idle_cpu_ms"] = applicationCpuMs;
    state.counters["minimal_idle_cpu_ms"] = minimalCpuMs;
}
BENCHMARK(BM_StartToTheLoginPage)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    spdlog::set_level(spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Cost of logging through the default logger set up as the programs do (rotating file,
// thread ids, every info line flushed at once).
//   BM_InfoLine: lines per second (items_per_second, all threads together) and the 99th
//   percentile of the time one line takes (p99_us), with 1 and 4 threads.
//   BM_InfoLineInABatch: lines per second logged 100 at a time inside a LogLineBatch.
//   BM_AddressLineInABatch: the same with a forwarded address in the line, /0 a plain one, /1 one
//   with a line break and an escape sequence (the copy that escaping the message makes).
//   BM_ScopedDurationLogger: one duration logger (its start and end lines).
#include "BenchSupport.h"

#include "foundation/Logging.h"
#include "test-support/TestEnvironment.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace Tarvoline::Zelk;

namespace {

void BM_InfoLine(benchmark::State& state)
{
    std::vector<double> micros;
    micros.reserve(1 << 20);
    int64_t line = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        spdlog::info("LoggingBench: line {} of thread {}", line++, state.thread_index());
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["p99_us"] = benchmark::Counter(Bench::percentile(micros, 0.99), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_InfoLine)->Threads(1)->Threads(4)->UseRealTime();

// One info line inside a batch of 100 lines (the lines of an engine pass), the batch's one
// write included.
void BM_InfoLineInABatch(benchmark::State& state)
{
    int64_t line = 0;
    for (auto _ : state) {
        LogLineBatch batch;
        for (int i = 0; i < 100; ++i)
            spdlog::info("LoggingBench: batched line {}", line++);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_InfoLineInABatch)->UseRealTime();

void BM_AddressLineInABatch(benchmark::State& state)
{
    const std::string address =
        state.range(0) == 0 ? "net-tarvoline-activation-manager://account-linking/x [2001-01-01] FORGED"
                            : "net-tarvoline-activation-manager://account-linking/x\n[2001-01-01] FORGED\x1b[2K";
    for (auto _ : state) {
        LogLineBatch batch;
        for (int i = 0; i < 100; ++i)
            spdlog::info("Received protocol handler URI: uri={}", address);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_AddressLineInABatch)->Arg(0)->Arg(1)->UseRealTime();

void BM_ScopedDurationLogger(benchmark::State& state)
{
    for (auto _ : state) {
        ScopedDurationLogger timer("LoggingBench block");
    }
}
BENCHMARK(BM_ScopedDurationLogger);

}  // namespace

int main(int argc, char** argv)
{
    TestSupport::TestEnvironment environment;  // the log files go to a temporary HOME
    initLogging("Logging bench", false, true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shutdownLogging();
    return 0;
}

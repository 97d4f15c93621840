// Cost of one atomic JSON write (temporary file, fsync, rename, folder fsync) for a small and a
// large document. Each iteration is one writeJson; the counters give the median and the 99th
// percentile of the single writes in milliseconds.
#include "foundation/FileSystem.h"
#include "test-support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

using namespace Tarvoline::Zelk;

namespace {

// An object of short records whose written form is about `bytes` long.
nlohmann::json documentOfSize(size_t bytes)
{
    nlohmann::json document = {{"items", nlohmann::json::array()}};
    size_t written = 0;
    for (int i = 0; written < bytes; ++i) {
        nlohmann::json item = {{"id", i}, {"name", "item " + std::to_string(i)}, {"enabled", i % 2 == 0}};
        written += item.dump(4).size() + 10;
        document["items"].push_back(std::move(item));
    }
    return document;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

void BM_WriteJson(benchmark::State& state)
{
    TestSupport::TestEnvironment env;
    FileSystem& fs = fileSystem();
    const nlohmann::json document = documentOfSize(static_cast<size_t>(state.range(0)));
    const std::string path = env.home() + "/Data/settings.json";
    if (fs.writeJson(document, path).failed()) {
        state.SkipWithError("writeJson failed");
        return;
    }

    std::vector<double> milliseconds;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        ErrorCode result = fs.writeJson(document, path);
        auto end = std::chrono::steady_clock::now();
        if (result.failed()) {
            state.SkipWithError("writeJson failed");
            break;
        }
        milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(document.dump(4).size() + 1));
    state.counters["median_ms"] = percentile(milliseconds, 0.5);
    state.counters["p99_ms"] = percentile(milliseconds, 0.99);
}

BENCHMARK(BM_WriteJson)
    ->ArgName("bytes")
    ->Arg(1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

// The MIDI remote scripts update through the engine program: archives of 1, 10 and 50 MB served
// by the fake backend, from request to answer (discovery, signed product, download, size and
// checksum, unpack, swap), with the engine's peak resident memory; and what the extractor adds
// to running bsdtar alone on the same archive.
#include "BenchPaths.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <cstdio>
#include <random>
#include <string>

#include "../runtime-services/tests/MidiScriptsTestSupport.h"

#include "backend/LibCurlTransfer.h"
#include "engine/ArchiveExtractor.h"

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::ScriptsTest;
using namespace std::chrono_literals;

namespace {

// A zip of about `megabytes` MB that does not compress: a few scripts and one block of noise.
std::string noiseArchive(const std::string& work, size_t megabytes)
{
    std::mt19937 random(42);
    std::string noise(megabytes << 20, '\0');
    for (char& byte : noise)
        byte = static_cast<char>(random());
    return makeZip(work, {{"__init__.py", "# scripts\n"}, {"Device/map.py", "MAP = 1\n"}, {"Device/blob.bin", noise}});
}

// The reference: the same archive fetched straight into a file by libcurl (one GET, no checks),
// then unpacked by bsdtar alone into a fresh folder; mean of 5, in milliseconds.
double directDownloadAndBsdtarMs(const TestSupport::TestEnvironment& env, const std::string& url)
{
    LibCurlTransfer transfer;
    transfer.init("Bench");
    double total = 0;
    const int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        std::string file = env.tmpDir() + "/direct.zip";
        std::string folder = env.tmpDir() + "/direct-" + std::to_string(round);
        fs::create_directories(folder);
        auto start = std::chrono::steady_clock::now();
        std::FILE* out = std::fopen(file.c_str(), "wb");
        HttpRequest request;
        request.url = url;
        request.maxBodyBytes = 1ull << 32;
        request.bodySink = [out](const uint8_t* data, size_t size) { return std::fwrite(data, 1, size, out) == size; };
        HttpDownloadResponse response = transfer.requestAsync(request).get();
        std::fclose(out);
        TestSupport::ChildProcess bsdtar("/usr/bin/bsdtar", {"-xf", file, "-C", folder});
        int status = bsdtar.wait();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (response.result.failed() || status != 0)
            return -1;
        fs::remove_all(folder);
    }
    transfer.shutdown();
    return total / kRounds;
}

void BM_ScriptsUpdateThroughTheEngine(benchmark::State& state)
{
    TestSupport::TestEnvironment env;
    ScriptsBackend backend(env);
    std::string archive = noiseArchive(env.tmpDir(), static_cast<size_t>(state.range(0)));
    backend.offer("bench.zip", archive, "1.0.0");
    ScriptsEngine setup(env);
    if (!setup.connected) {
        state.SkipWithError("engine did not start");
        return;
    }
    long idleRss = Bench::statusField("VmHWM", setup.engine->pid());
    int32_t requestID = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(scriptsBase(env) + "/midi-remote-scripts-version.json");  // download again
        state.ResumeTiming();
        auto answer = setup.client->download(++requestID);
        if (!answer || !answer->success) {
            state.SkipWithError("the update failed");
            return;
        }
    }
    long peakRss = Bench::statusField("VmHWM", setup.engine->pid());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.size()));
    state.counters["engine_peak_rss_mb"] = peakRss / 1024.0;
    state.counters["engine_rss_before_mb"] = idleRss / 1024.0;
    state.counters["rss_growth_mb"] = (peakRss - idleRss) / 1024.0;
    state.counters["archive_mb"] = archive.size() / 1048576.0;
    state.counters["ref_download_and_bsdtar_ms"] = directDownloadAndBsdtarMs(env, backend.archiveUrl("bench.zip"));
}
BENCHMARK(BM_ScriptsUpdateThroughTheEngine)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Same archive, fresh folder each time: bsdtar alone, then through the extractor (its thread,
// spawn with descriptor clean-up and its 20 ms polling).
void BM_ExtractorOverheadOverBsdtar(benchmark::State& state)
{
    TestSupport::TestEnvironment env;
    std::string path = env.tmpDir() + "/bench.zip";
    writeBytes(path, noiseArchive(env.tmpDir(), static_cast<size_t>(state.range(0))));
    TarArchiveExtractor extractor;
    double plainSeconds = 0, extractorSeconds = 0;
    int round = 0;
    for (auto _ : state) {
        std::string plainFolder = env.tmpDir() + "/plain-" + std::to_string(round);
        std::string viaFolder = env.tmpDir() + "/via-" + std::to_string(round++);
        fs::create_directories(plainFolder);
        fs::create_directories(viaFolder);
        auto start = std::chrono::steady_clock::now();
        TestSupport::ChildProcess bsdtar("/usr/bin/bsdtar", {"-xf", path, "-C", plainFolder});
        int status = bsdtar.wait();
        auto middle = std::chrono::steady_clock::now();
        ErrorCode result = extractor.extract(path, viaFolder).get();
        auto end = std::chrono::steady_clock::now();
        if (status != 0 || result.failed()) {
            state.SkipWithError("extraction failed");
            return;
        }
        plainSeconds += std::chrono::duration<double>(middle - start).count();
        extractorSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
        fs::remove_all(plainFolder);
        fs::remove_all(viaFolder);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["bsdtar_alone_ms"] = 1000 * plainSeconds / n;
    state.counters["extractor_ms"] = 1000 * extractorSeconds / n;
    state.counters["overhead_ms"] = 1000 * (extractorSeconds - plainSeconds) / n;
}
BENCHMARK(BM_ExtractorOverheadOverBsdtar)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Keychain calls against a real Secret Service (store, load, remove: milliseconds per call),
// and the diagnostic report over a large data tree (1 GB of logs, 2,000 images and one video):
// wall time and the report's peak resident memory, which must not grow with the video's size.
// The keychain benchmarks need a private keyring: without a session bus the program runs
// itself again through tools/keyring-session.
#include "BenchSupport.h"

#include "foundation/FileSystem.h"
#include "foundation/SecretStore.h"
#include "foundation/Storage.h"
#include "test-support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Tarvoline::Zelk;

namespace {

const char* const appName = "Rirovivoza Vadedar";

void BM_KeychainStore(benchmark::State& state)
{
    KeychainSecretStore store;
    int round = 0;
    for (auto _ : state) {
        ErrorCode result = store.store("Tarvoline Rirovivoza Vadedar_bench", "refresh-" + std::to_string(round++));
        if (result.failed()) {
            state.SkipWithError(result.toString().c_str());
            break;
        }
    }
    state.SetLabel("per call");
}
BENCHMARK(BM_KeychainStore)->Unit(benchmark::kMillisecond);

void BM_KeychainLoad(benchmark::State& state)
{
    KeychainSecretStore store;
    if (store.store("Tarvoline Rirovivoza Vadedar_bench", "refresh").failed()) {
        state.SkipWithError("no Secret Service");
        return;
    }
    for (auto _ : state) {
        std::optional<std::string> value;
        if (store.load("Tarvoline Rirovivoza Vadedar_bench", value).failed()) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_KeychainLoad)->Unit(benchmark::kMillisecond);

void BM_KeychainRemove(benchmark::State& state)
{
    KeychainSecretStore store;
    for (auto _ : state) {
        state.PauseTiming();
        const bool stored = store.store("Tarvoline Rirovivoza Vadedar_bench", "refresh").ok();
        state.ResumeTiming();
        if (!stored || store.remove("Tarvoline Rirovivoza Vadedar_bench").failed()) {
            state.SkipWithError("remove failed");
            break;
        }
    }
}
BENCHMARK(BM_KeychainRemove)->Unit(benchmark::kMillisecond);

void writeFile(const std::string& path, std::size_t bytes, const std::string& line)
{
    fileSystem().createDirectories(fileSystem().parentPath(path));
    std::ofstream out(path, std::ios::binary);
    std::string block;
    while (block.size() < (1 << 20))
        block += line;
    for (std::size_t written = 0; written < bytes; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
}

// Lets the next peak reading cover only what follows.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// range(0): size of the video in MB.
void BM_DiagnosticReport(benchmark::State& state)
{
    TestSupport::TestEnvironment env;
    const std::string app = env.makerFolder() + "/" + appName;
    const std::string hub = env.makerFolder() + "/Tarvoline Runtime/hub";
    for (int file = 0; file < 8; ++file) {
        writeFile(app + "/Logs/log" + std::to_string(file) + ".txt", std::size_t(128) << 20,
                  "[2026-01-01 10:00:00.000] [info] Header OUT: Authorization: Bearer eyJhbGciOiJFZERTQSJ9."
                  "eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl request done\n");
    }
    for (int image = 0; image < 2000; ++image)
        writeFile(hub + "/image" + std::to_string(image) + ".png", 20 * 1024, "\x89PNG-bytes");
    writeFile(hub + "/video.mp4", std::size_t(state.range(0)) << 20, "video-bytes");
    writeFile(app + "/Data/access.txt", 100, "{}");

    TestSupport::ManualClock clock;
    Storage storage(&clock, &fileSystem(), &keychainSecretStore(), appName, "");
    storage.initialise(EnvironmentType::Production);
    long peak = 0;
    int round = 0;
    for (auto _ : state) {
        const std::string folder = env.tmpDir() + "/report" + std::to_string(round++);
        resetPeakResident();
        ErrorCode result = storage.createDiagnosticReport(
            "unused.zip", [](const std::string&, const std::string&, const std::string&) { return true; },
            [&folder](const std::string&) {
                fileSystem().createDirectories(folder);
                return folder;
            });
        peak = std::max(peak, Bench::statusField("VmHWM"));
        if (result.failed()) {
            state.SkipWithError("report failed");
            break;
        }
        state.PauseTiming();
        fileSystem().remove(folder, true);
        state.ResumeTiming();
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_DiagnosticReport)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

// tools/keyring-session beside the source tree of this build (build*/bench/storage_bench).
std::string keyringSession()
{
    if (const char* path = std::getenv("ZELK_KEYRING_SESSION"))
        return path;
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string path(self, static_cast<std::size_t>(length));
    for (int up = 0; up < 3; ++up)
        path = path.substr(0, path.rfind('/'));
    return path + "/tools/keyring-session";
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        const std::string session = keyringSession();
        if (::access(session.c_str(), X_OK) == 0) {
            std::vector<char*> arguments{const_cast<char*>(session.c_str())};
            for (int i = 0; i < argc; ++i)
                arguments.push_back(argv[i]);
            arguments.push_back(nullptr);
            ::execv(session.c_str(), arguments.data());
        }
        std::fprintf(stderr, "storage_bench: no keyring session; the keychain benchmarks will be skipped\n");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

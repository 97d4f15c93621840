// The diagnostic report over some 200 MB of user data (logs, 2,000 hub images, a 100 MB video)
// beside what a shell user would do by hand, `cp -a` of the same folders and
// `bsdtar --format zip` of the copy; and the GUI thread's longest stall while the report is
// written (lateness of a 10 ms timer) beside the same timer on an idle GUI thread.
//
//   build/bench/diagnostic_report_bench

#include "BenchPaths.h"

#include "BenchSupport.h"

#include "gui/DiagnosticReportTask.h"
#include "test-support/ChildProcess.h"
#include "test-support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

using Clock = std::chrono::steady_clock;

// Three report rounds are run inside the single benchmark iteration; the medians are taken over
// these three.
constexpr int kRuns = 3;

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Refills a 64 KiB block with fresh random words for every chunk, so the data does not repeat and
// zip cannot shrink it much. The last chunk is cut to what is left. A 20,000-byte image is
// therefore one chunk of 20,000 bytes.
void writeRandom(const std::string& path, size_t size, std::mt19937_64& random)
{
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> block(64 * 1024 / sizeof(uint64_t));
    for (size_t written = 0; written < size;) {
        for (uint64_t& word : block)
            word = random();
        const size_t chunk = std::min(size - written, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(chunk));
        written += chunk;
    }
}

// Log lines as the programs write them, with the odd bearer header the scrubber must find.
void writeLog(const std::string& path, size_t size, std::mt19937_64& random)
{
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    size_t written = 0;
    for (uint64_t line = 0; written < size; ++line) {
        std::string text = "[2026-12-14 10:" + std::to_string(line % 60) + ":00.123] [info] [" +
                           std::to_string(random() % 100000) + "] ";
        text += line % 97 == 0 ? "Header OUT: Authorization: Bearer opaque" + std::to_string(random()) + "\n"
                               : "Mediator: Notifications state updated, page " + std::to_string(random() % 12) + "\n";
        out << text;
        written += text.size();
    }
}

// The user's data: "Rirovivoza Vadedar" (settings, sign-in file, 60 MB of logs) and
// "Tarvoline Runtime" (2,000 images of 20 KB and a 100 MB video). Its size in bytes.
uint64_t writeUserData(const TestEnvironment& env)
{
    // The fixed seed makes every run write the same bytes. The tree is 6 × 10 MB of logs, 2,000 ×
    // 20 KB of images and a 100 MB video, about 200 MB in all.
    std::mt19937_64 random(42);
    const std::string app = env.makerFolder() + "/Rirovivoza Vadedar";
    const std::string runtime = env.makerFolder() + "/Tarvoline Runtime";
    boost::filesystem::create_directories(app + "/Data");
    writeFileText(app + "/settings.json", R"({"environmentType":"production"})");
    writeFileText(app + "/Data/access.txt", R"({"idToken":"eyJ0.eyJ1.c2ln","userEmail":"fay@example.com"})");
    for (int file = 0; file < 6; ++file)
        writeLog(app + "/Logs/Dudever Aduriz" + std::to_string(file) + ".txt", 10'000'000, random);
    for (int image = 0; image < 2000; ++image)
        writeRandom(runtime + "/Data/Hub Content/images/image" + std::to_string(image) + ".png", 20'000, random);
    writeRandom(runtime + "/Data/Hub Content/videos/intro.mp4", 100'000'000, random);
    uint64_t total = 0;
    // Sums every regular file under the maker folder, the two small JSON files included.
    for (boost::filesystem::recursive_directory_iterator it(env.makerFolder()), end; it != end; ++it) {
        if (boost::filesystem::is_regular_file(it->status()))
            total += boost::filesystem::file_size(it->path());
    }
    return total;
}

// Runs work while a 10 ms timer ticks on this (the GUI) thread until finished() holds; the
// longest lateness of a tick in milliseconds.
double longestLatenessMs(const std::function<void()>& work, const std::function<bool()>& finished)
{
    // `work` runs synchronously before the event loop starts. A tick cannot fire until `exec`, so
    // any time `work` blocks lands in the first tick's lateness. Lateness is the gap between ticks
    // minus 10 ms; early ticks give negative values, which the max with 0 ignores. The loop quits
    // at the first tick after `finished` holds.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    Clock::time_point last = Clock::now();
    double longest = 0;
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count() - 10.0);
        last = now;
        if (finished())
            loop.quit();
    });
    tick.start(10);
    // `last` is reset just after the timer starts, so setup before it does not count as lateness.
    last = Clock::now();
    work();
    loop.exec();
    return longest;
}

int run(const std::string& program, const std::vector<std::string>& arguments)
{
    ChildProcess child(program, arguments);
    return child.wait();
}

// The tree is written once before the rounds, so its writing is not in any timing.
void BM_DiagnosticReport(benchmark::State& state)
{
    TestEnvironment env;
    const uint64_t treeBytes = writeUserData(env);
    const std::string desktop = env.home() + "/Desktop";
    const std::string copy = env.home() + "/copy";
    std::vector<double> reports;
    std::vector<double> zipSteps;
    std::vector<double> references;
    std::vector<double> stalls;
    std::vector<double> idleStalls;
    uint64_t zipBytes = 0;
    uint64_t referenceZipBytes = 0;
    for (auto _ : state) {
        // The collection (copy, placeholders, scrubbing) ends where the zip step starts.
        std::atomic<Clock::rep> zipStarted{0};
        DiagnosticReportTaskOptions options;
        options.beforeZip = [&](const std::atomic<bool>&) { zipStarted = Clock::now().time_since_epoch().count(); };
        DiagnosticReportTask task(options);
        for (int round = 0; round < kRuns; ++round) {
            // The outer optional stays empty until the callback runs. An inner `nullopt` means the
            // report failed.
            std::optional<std::optional<QString>> answer;
            const auto started = Clock::now();
            const double stall = longestLatenessMs(
                [&] {
                    task.start({"Rirovivoza Vadedar", EnvironmentType::Production},
                               [&](std::optional<QString> path) { answer = path; });
                },
                [&] { return answer.has_value(); });
            const auto finished = Clock::now();
            reports.push_back(seconds(finished - started));
            zipSteps.push_back(seconds(finished - Clock::time_point(Clock::duration(zipStarted.load()))));
            stalls.push_back(stall);
            if (!*answer) {
                state.SkipWithError("the report failed");
                return;
            }
            // Each report is sized and then deleted, so rounds do not pile up reports.
            zipBytes = QFileInfo(**answer).size();
            QFile::remove(**answer);

            // The same wall time with nothing to do.
            const auto idleUntil = Clock::now() + (Clock::now() - started);
            idleStalls.push_back(longestLatenessMs([] {}, [&] { return Clock::now() >= idleUntil; }));

            // The reference copy folder is emptied and recreated each round.
            boost::filesystem::remove_all(copy);
            boost::filesystem::create_directories(copy);
            const std::string report = copy + "/Rirovivoza Vadedar";
            const auto referenceStarted = Clock::now();
            // The runtime folder is copied inside the app copy, so one zip of `copy` holds both
            // folders. The `&&` chain skips the remaining steps after the first nonzero exit, but
            // the elapsed time is still recorded.
            const bool copied = run("/usr/bin/cp", {"-a", env.makerFolder() + "/Rirovivoza Vadedar", report}) == 0 &&
                                run("/usr/bin/cp", {"-a", env.makerFolder() + "/Tarvoline Runtime",
                                                    report + "/Tarvoline Runtime"}) == 0 &&
                                run("/usr/bin/bsdtar", {"--format", "zip", "-cf", env.home() + "/reference.zip", "-C",
                                                        copy, "Rirovivoza Vadedar"}) == 0;
            references.push_back(seconds(Clock::now() - referenceStarted));
            if (!copied) {
                state.SkipWithError("the reference failed");
                return;
            }
            referenceZipBytes = boost::filesystem::file_size(env.home() + "/reference.zip");
            boost::filesystem::remove(env.home() + "/reference.zip");
        }
    }
    const double report = Bench::percentile(reports, 0.5);
    const double reference = Bench::percentile(references, 0.5);
    // Stalls are reported as the worst across rounds, while times are reported as medians.
    const double stall = *std::max_element(stalls.begin(), stalls.end());
    const double idleStall = *std::max_element(idleStalls.begin(), idleStalls.end());
    state.counters["tree_MB"] = treeBytes / 1e6;
    state.counters["report_s_p50"] = report;
    state.counters["zip_step_s_p50"] = Bench::percentile(zipSteps, 0.5);
    state.counters["reference_s_p50"] = reference;
    state.counters["report_over_reference"] = report / reference;
    state.counters["zip_MB"] = zipBytes / 1e6;
    state.counters["reference_zip_MB"] = referenceZipBytes / 1e6;
    state.counters["stall_ms_max"] = stall;
    state.counters["idle_stall_ms_max"] = idleStall;
    // The ratio is 0 when the idle timer was never late.
    state.counters["stall_over_idle"] = idleStall > 0 ? stall / idleStall : 0;
}
BENCHMARK(BM_DiagnosticReport)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    // The `QCoreApplication` must exist before any benchmark runs, since the stall measure relies
    // on `QTimer` and `QEventLoop`.
    QCoreApplication app(argc, argv);
    spdlog::set_level(spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

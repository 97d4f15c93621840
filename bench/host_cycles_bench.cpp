// Host objects coming and going at once against one engine: 4 host processes (the C host with the
// client-service bundle, as the end-to-end tests drive it), each running 500 cycles of create,
// openTAM, terminate and release, all four at the same time. Figures:
// - noticed_per_connect: the objects whose "Client disconnect received" the engine logged, over
//   the objects it logged "Client connected" for (1.0 when no departure went unnoticed);
// - release_to_disconnect p50/p99/max: from the moment a host sends "release" to the moment the
//   engine's log holds that object's disconnect line (the log is followed every 2 ms);
// - stalled_closes: closes that nng never finished ("goes on in the background"), and
//   backstop_disconnects: departures that only the engine's own connection check noticed.
// The engine runs in a temporary HOME with the "nointernet" marker, so nothing reaches the network.

#include "BenchPaths.h"
#include "BenchSupport.h"
#include "BundleHost.h"
#include "EngineProcess.h"
#include "foundation/Strings.h"
#include "test-support/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kHosts = 4;
constexpr int kCyclesPerHost = 500;
// The host program serves 256 objects in its life: a new host process takes over before that.
constexpr int kCyclesPerHostProcess = 250;

int countOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Follows the engine's log as it grows: which object name registered which sender, and when
// each sender's disconnect line was first seen.
class LogFollower {
public:
    explicit LogFollower(std::string path) : path_(std::move(path))
    {
        thread_ = std::thread([this] {
            while (!stop_) {
                readMore();
                std::this_thread::sleep_for(2ms);
            }
            readMore();
        });
    }
    ~LogFollower()
    {
        stop_ = true;
        thread_.join();
    }

    std::optional<SteadyClock::time_point> disconnectOf(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto sender = senders_.find(name);
        if (sender == senders_.end())
            return std::nullopt;
        auto seen = disconnects_.find(sender->second);
        if (seen == disconnects_.end())
            return std::nullopt;
        return seen->second;
    }
    size_t connects()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return senders_.size();
    }
    size_t disconnects()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return disconnects_.size();
    }

private:
    void readMore()
    {
        std::ifstream file(path_, std::ios::binary);
        if (!file)
            return;
        file.seekg(static_cast<std::streamoff>(offset_));
        std::string chunk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const size_t lastLine = chunk.rfind('\n');
        if (lastLine == std::string::npos)
            return;
        chunk.resize(lastLine + 1);
        offset_ += chunk.size();
        const auto now = SteadyClock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : splitString(chunk, "\n")) {
            static const std::string connected = "Client connected: ";
            static const std::string left = "Client disconnect received: ";
            if (size_t at = line.find(connected); at != std::string::npos) {
                // "<name>1.2 [<sender>]"
                const std::string rest = line.substr(at + connected.size());
                const size_t open = rest.find(" [");
                if (open != std::string::npos && rest.size() > open + 3)
                    senders_[rest.substr(0, open)] = rest.substr(open + 2, rest.size() - open - 3);
            } else if (size_t at = line.find(left); at != std::string::npos) {
                disconnects_.emplace(line.substr(at + left.size()), now);
            }
        }
    }

    std::string path_;
    size_t offset_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, std::string> senders_;  // "<name>1.2" -> sender
    std::map<std::string, SteadyClock::time_point> disconnects_;
    std::thread thread_;
};

void BM_HostObjectCyclesFourHosts(benchmark::State& state)
{
    TestEnvironment env;
    boost::filesystem::create_directories(engineAppFolder(env));
    writeFileText(engineAppFolder(env) + "/nointernet", "");
    E2e::InstalledEngine installed(Bench::binDir() + "/tarvoline-dudever-aduriz");
    LogFollower log(engineLogPath(env));

    std::mutex releasesMutex;
    std::map<std::string, SteadyClock::time_point> releases;  // "<name>1.2" -> release sent
    std::atomic<int> failures{0};
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int h = 0; h < kHosts; ++h) {
            threads.emplace_back([&, h] {
                std::unique_ptr<E2e::TestHost> host;
                for (int i = 0; i < kCyclesPerHost; ++i) {
                    if (i % kCyclesPerHostProcess == 0) {
                        host = std::make_unique<E2e::TestHost>();
                        host->loadClientService();
                    }
                    const std::string name = "B" + std::to_string(h) + "c" + std::to_string(i);
                    const nlohmann::json created = host->command("create name=" + name, 60000);
                    if (!created.is_object() || !created["object"].is_number()) {
                        ++failures;
                        continue;
                    }
                    const std::string id = created["object"].dump();
                    host->command("openTAM " + id, 60000);
                    host->command("terminate " + id, 60000);
                    {
                        std::lock_guard<std::mutex> lock(releasesMutex);
                        releases[name + "1.2"] = SteadyClock::now();
                    }
                    if (host->command("release " + id, 60000).value("result", -99) != 0)
                        ++failures;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        const size_t objects = kHosts * kCyclesPerHost;
        waitUntil([&] { return log.disconnects() >= objects; }, 60000);
    }

    std::vector<double> latencies;
    for (const auto& [name, released] : releases)
        if (auto seen = log.disconnectOf(name))
            latencies.push_back(std::chrono::duration<double, std::milli>(*seen - released).count());
    const std::string text = logMessages(readFileText(engineLogPath(env)));
    state.counters["connects"] = static_cast<double>(log.connects());
    state.counters["noticed_per_connect"] = static_cast<double>(log.disconnects()) /
                                            std::max<size_t>(1, log.connects());
    state.counters["release_to_disconnect_p50_ms"] = Bench::percentile(latencies, 0.5);
    state.counters["release_to_disconnect_p99_ms"] = Bench::percentile(latencies, 0.99);
    state.counters["release_to_disconnect_max_ms"] = Bench::percentile(latencies, 1.0);
    state.counters["stalled_closes"] = countOf(text, "did not finish; it goes on in the background");
    state.counters["backstop_disconnects"] = countOf(text, "ended without a notice from the socket");
    state.counters["failed_commands"] = failures.load();
}
BENCHMARK(BM_HostObjectCyclesFourHosts)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

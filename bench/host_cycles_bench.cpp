// Host objects coming and going at once against one engine: 4 host processes (the C host with the
// client-service bundle, as the end-to-end tests drive it), each running 500 cycles of create,
// openTAM, terminate and release, all four at the same time (ZELK_BENCH_HOSTS and
// ZELK_BENCH_CYCLES change the two numbers; bench/host_cycles_soak.sh runs it on one processor
// beside a busy loop). Figures:
// - noticed_per_connect: the objects whose "Client disconnect received" the engine logged, over
//   the objects it logged "Client connected" for (1.0 when no departure went unnoticed);
// - release_to_disconnect p50/p99/max: from the moment a host sends "release" to the moment the
//   engine's log holds that object's disconnect line (the log is followed every 2 ms);
// - stalled_closes: closes that nng did not finish within their wait ("goes on in the
//   background"), and backstop_disconnects: departures that only the engine's own connection
//   check noticed;
// - engine_descriptors_before/after: the engine's open descriptors after a first object has come
//   and gone, and after every object's disconnect was noticed and the closes had a moment to
//   finish;
// - failed_commands: host commands (create, openTAM, terminate, release) that failed, the first
//   few named on standard error; refused_registrations: connects refused for want of places;
// - engines: the engine processes that served the run.
// BM_TerminateBesideManyDescriptors (below) sets a host with many descriptors beside a plain one.
// The engine runs in a temporary HOME with the "nointernet" marker, so nothing reaches the network.

#include "BenchPaths.h"
#include "BenchSupport.h"
#include "BundleHost.h"
#include "EngineProcess.h"
#include "foundation/Strings.h"
#include "test-support/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kHosts = 4;
constexpr int kCyclesPerHost = 500;
// The host program serves 1024 objects of each bundle in its life: a new host process takes over before that.
constexpr int kCyclesPerHostProcess = 250;

int configured(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value ? std::max(1, std::atoi(value)) : fallback;
}

// The open descriptors of a process; -1 when it cannot be read.
int descriptorCount(int pid)
{
    DIR* folder = pid > 0 ? ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str()) : nullptr;
    if (!folder)
        return -1;
    int count = 0;
    while (const dirent* item = ::readdir(folder))
        count += item->d_name[0] != '.';
    ::closedir(folder);
    return count;
}

// A process's descriptors ("<number> -> <what it names>") not among those given.
std::set<std::string> descriptorsOf(int pid, const std::set<std::string>& known)
{
    std::set<std::string> found;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return found;
    while (const dirent* item = ::readdir(listing)) {
        if (item->d_name[0] == '.')
            continue;
        char target[512];
        const ssize_t length = ::readlink((folder + "/" + item->d_name).c_str(), target, sizeof target - 1);
        const std::string line = std::string(item->d_name) + " -> " +
                                 (length > 0 ? std::string(target, static_cast<size_t>(length)) : "?");
        if (known.count(line) == 0)
            found.insert(line);
    }
    ::closedir(listing);
    return found;
}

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
        const std::string chunk = Bench::readNewLines(path_, offset_);
        if (chunk.empty())
            return;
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
    const int hosts = configured("ZELK_BENCH_HOSTS", kHosts);
    const int cyclesPerHost = configured("ZELK_BENCH_CYCLES", kCyclesPerHost);
    TestEnvironment env;
    boost::filesystem::create_directories(engineAppFolder(env));
    writeFileText(engineAppFolder(env) + "/nointernet", "");
    E2e::InstalledEngine installed(Bench::binDir() + "/tarvoline-dudever-aduriz");
    LogFollower log(engineLogPath(env));

    // The first object starts the engine and opens what it keeps for all later ones.
    int descriptorsBefore = -1;
    {
        E2e::TestHost first;
        first.loadClientService();
        const nlohmann::json created = first.command("create name=first", 60000);
        if (created.is_object() && created["object"].is_number())
            first.command("release " + created["object"].dump(), 60000);
        waitUntil([&] { return log.disconnects() >= 1; }, 20000);
        descriptorsBefore = descriptorCount(E2e::InstalledEngine::runningPid());
    }

    // Every engine process that served the run (a planned restart brings a new one).
    std::mutex enginesMutex;
    std::set<int> engines;
    std::atomic<bool> cyclesDone{false};
    std::thread engineWatch([&] {
        while (!cyclesDone) {
            if (const int pid = E2e::InstalledEngine::runningPid(); pid > 0) {
                std::lock_guard<std::mutex> lock(enginesMutex);
                engines.insert(pid);
            }
            std::this_thread::sleep_for(50ms);
        }
    });

    std::mutex releasesMutex;
    std::map<std::string, SteadyClock::time_point> releases;  // "<name>1.2" -> release sent
    std::atomic<int> failures{0};
    std::mutex failedMutex;
    std::vector<std::string> failed;  // the first few, for the report
    auto fail = [&](const std::string& what, const nlohmann::json& answer) {
        ++failures;
        std::lock_guard<std::mutex> lock(failedMutex);
        if (failed.size() < 10)
            failed.push_back(what + " gave " + answer.dump());
    };
    int descriptorsAfter = -1;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int h = 0; h < hosts; ++h) {
            threads.emplace_back([&, h] {
                std::unique_ptr<E2e::TestHost> host;
                for (int i = 0; i < cyclesPerHost; ++i) {
                    if (i % kCyclesPerHostProcess == 0) {
                        host = std::make_unique<E2e::TestHost>();
                        host->loadClientService();
                    }
                    const std::string name = "B" + std::to_string(h) + "c" + std::to_string(i);
                    const nlohmann::json created = host->command("create name=" + name, 60000);
                    if (!created.is_object() || !created["object"].is_number()) {
                        fail(name + " create", created);
                        continue;
                    }
                    const std::string id = created["object"].dump();
                    for (const std::string step : {"openTAM ", "terminate ", "release "}) {
                        if (step == "release ") {
                            std::lock_guard<std::mutex> lock(releasesMutex);
                            releases[name + "1.2"] = SteadyClock::now();
                        }
                        const nlohmann::json answer = host->command(step + id, 60000);
                        if (!answer.is_object() || answer.value("result", -99) != 0)
                            fail(name + " " + step, answer);
                    }
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        // Every object that registered has left.
        waitUntil([&] { return log.disconnects() >= log.connects(); }, 60000);
        // Closes finish in the background: a moment for the last ones.
        std::this_thread::sleep_for(2s);
        descriptorsAfter = descriptorCount(E2e::InstalledEngine::runningPid());
    }
    cyclesDone = true;
    engineWatch.join();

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
    state.counters["refused_registrations"] = countOf(text, "clients are registered already");
    state.counters["failed_commands"] = failures.load();
    for (const std::string& line : failed)
        std::cerr << "failed: " << line << "\n";
    state.counters["engine_descriptors_before"] = descriptorsBefore;
    state.counters["engine_descriptors_after"] = descriptorsAfter;
    state.counters["engines"] = static_cast<double>(engines.size());
}
BENCHMARK(BM_HostObjectCyclesFourHosts)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// What ending an object costs a host that holds many descriptors, and what a long run of objects
// leaves behind in a host: two host processes on one engine, each loading both bundles, one of
// them holding 5,000 more descriptors (ZELK_BENCH_HELD; /dev/null and connected socket pairs, as
// an audio host holds its sample files and plug-ins' connections). They take turns: in each round
// each host creates, terminates and releases one object of each bundle, 300 rounds
// (ZELK_BENCH_ROUNDS). Figures, per bundle ("cs": the client service, "rt": the runtime bundle):
// - <bundle>_terminate_p50_us and _max_us for the plain host ("few") and the one with the
//   descriptors ("many"), the call's own time inside the host, and many_over_few: the ratio of
//   the two medians;
// - leaked_fds_few/many and leaked_threads_few/many: the host's descriptors and threads after the
//   last round (its closes given a moment to finish) less those after the first 5 rounds.
void BM_TerminateBesideManyDescriptors(benchmark::State& state)
{
    const int rounds = configured("ZELK_BENCH_ROUNDS", 300);
    const int held = configured("ZELK_BENCH_HELD", 5000);
    constexpr int kWarmUpRounds = 5;
    TestEnvironment env;
    boost::filesystem::create_directories(engineAppFolder(env));
    writeFileText(engineAppFolder(env) + "/nointernet", "");
    E2e::InstalledEngine installed(Bench::binDir() + "/tarvoline-dudever-aduriz");

    struct Host {
        std::unique_ptr<E2e::TestHost> process;
        std::vector<double> terminates[2];  // microseconds, per bundle
        nlohmann::json warm;
        nlohmann::json last;
        std::set<std::string> warmLinks;  // its descriptors after the warm-up
    };
    Host hosts[2];
    int failures = 0;
    const auto settled = [](E2e::TestHost& host, const nlohmann::json& before) {
        // Closes finish on nng's threads shortly after the call: the counts are read again until
        // they are back where they were, for at most 2 s.
        nlohmann::json counts = host.command("counts", 60000);
        for (int i = 0; i < 100 && before.is_object() && counts.is_object() &&
                        (counts.value("fds", 0) > before.value("fds", 0) ||
                         counts.value("threads", 0) > before.value("threads", 0));
             ++i) {
            std::this_thread::sleep_for(20ms);
            counts = host.command("counts", 60000);
        }
        return counts;
    };
    for (auto _ : state) {
        for (int h = 0; h < 2; ++h) {
            hosts[h].process = std::make_unique<E2e::TestHost>();
            hosts[h].process->loadClientService();
            hosts[h].process->loadRuntimeService();
        }
        const nlohmann::json hold = hosts[1].process->command("hold " + std::to_string(held), 60000);
        if (!hold.is_object() || !hold.value("ok", false))
            ++failures;
        for (int round = 0; round < rounds; ++round) {
            for (int h = 0; h < 2; ++h) {
                E2e::TestHost& host = *hosts[h].process;
                const std::string name = "D" + std::to_string(h) + "r" + std::to_string(round);
                const struct {
                    const char* create;
                    const char* terminate;
                    const char* release;
                } calls[2] = {{"create name=", "terminate ", "release "},
                              {"rt_create name=", "rt_terminate ", "rt_release "}};
                for (int b = 0; b < 2; ++b) {
                    const nlohmann::json created = host.command(calls[b].create + name, 60000);
                    if (!created.is_object() || !created["object"].is_number()) {
                        ++failures;
                        continue;
                    }
                    const std::string id = created["object"].dump();
                    const nlohmann::json ended = host.command(calls[b].terminate + id, 60000);
                    if (ended.is_object() && ended["us"].is_number())
                        hosts[h].terminates[b].push_back(ended["us"].get<double>());
                    else
                        ++failures;
                    host.command(calls[b].release + id, 60000);
                }
            }
            if (round + 1 == kWarmUpRounds)
                for (Host& host : hosts) {
                    host.warm = settled(*host.process, nlohmann::json());
                    host.warmLinks = descriptorsOf(host.process->pid(), {});
                }
        }
        for (Host& host : hosts)
            host.last = settled(*host.process, host.warm);
        // What a host holds beyond its warm-up, for the report.
        for (int h = 0; h < 2; ++h)
            if (hosts[h].last.value("fds", 0) > hosts[h].warm.value("fds", 0))
                for (const std::string& line : descriptorsOf(hosts[h].process->pid(), hosts[h].warmLinks))
                    std::cerr << "host " << h << " holds " << line << "\n";
    }
    const char* bundles[2] = {"cs", "rt"};
    for (int b = 0; b < 2; ++b) {
        const double few = Bench::percentile(hosts[0].terminates[b], 0.5);
        const double many = Bench::percentile(hosts[1].terminates[b], 0.5);
        const std::string prefix = bundles[b];
        state.counters[prefix + "_terminate_p50_us_few"] = few;
        state.counters[prefix + "_terminate_p50_us_many"] = many;
        state.counters[prefix + "_terminate_max_us_few"] = Bench::percentile(hosts[0].terminates[b], 1.0);
        state.counters[prefix + "_terminate_max_us_many"] = Bench::percentile(hosts[1].terminates[b], 1.0);
        state.counters[prefix + "_many_over_few"] = few > 0 ? many / few : 0;
    }
    const char* sizes[2] = {"few", "many"};
    for (int h = 0; h < 2; ++h) {
        const Host& host = hosts[h];
        state.counters[std::string("leaked_fds_") + sizes[h]] = host.last.value("fds", 0) - host.warm.value("fds", 0);
        state.counters[std::string("leaked_threads_") + sizes[h]] = host.last.value("threads", 0) -
                                                                    host.warm.value("threads", 0);
    }
    state.counters["failed_commands"] = failures;
}
BENCHMARK(BM_TerminateBesideManyDescriptors)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

// Many hosts dying at once with answers owed to them: one host keeps a runtime object while N
// host processes (the C host with the runtime bundle, one object each) send "rt_profile" three
// times to a stopped engine and are killed before it goes on, so every answer it then sends is
// for a peer that has gone. A client pings zelk.service from the moment the engine continues
// until its log says only the surviving host's client is left. Figures:
// - longest_ping_ms: the longest wait of one ping;
// - unanswered_pings: pings without a pingRsp (the pinger waits 15 s for each);
// - all_closed_ms: until the log holds "0 zelk, 1 runtime clients remaining" (read every 2 ms);
// - backstop_removals: clients that the engine's own connection check removed because no
//   notice of their end came from the socket in time;
// - hosts: N.
// The engine runs in a temporary HOME with the "nointernet" marker. ZELK_BENCH_ENGINE_DIR names
// another build's bin folder, to measure the engine program of another commit with this
// build's host and bundle.

#include "BenchPaths.h"

#include <cstdlib>
#include <string>

namespace {

std::string engineDir()
{
    const char* other = std::getenv("ZELK_BENCH_ENGINE_DIR");
    return other ? other : Tarvoline::Zelk::Bench::binDir();
}

}  // namespace

// EngineProcess starts the engine program of ZELK_BIN_DIR: defined here, before it is included.
#undef ZELK_BIN_DIR
#define ZELK_BIN_DIR engineDir().c_str()

#include "BenchSupport.h"
#include "BundleHost.h"
#include "ClientPeers.h"
#include "EngineProcess.h"
#include "ipc/Vocabulary.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double millisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The moment a text first appears in a growing file, read every 2 ms from where the last
// whole line ended (the file is large by then, and reading it all each time would be slow).
class LogWatch {
public:
    LogWatch(std::string path, std::string text) : path_(std::move(path)), text_(std::move(text))
    {
        thread_ = std::thread([this] {
            while (!stop_ && !seen_) {
                readMore();
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~LogWatch() { stopAndJoin(); }

    bool seen() const { return seen_; }
    // When the text was seen (meaningful once seen() holds).
    SteadyClock::time_point seenAt() const { return seenAt_; }
    void stopAndJoin()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    void readMore()
    {
        const std::string chunk = Bench::readNewLines(path_, offset_);
        if (chunk.empty())
            return;
        if (chunk.find(text_) != std::string::npos) {
            seenAt_ = SteadyClock::now();
            seen_ = true;
        }
    }

    std::string path_;
    std::string text_;
    size_t offset_ = 0;
    SteadyClock::time_point seenAt_;
    std::atomic<bool> seen_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

nlohmann::json createObject(E2e::TestHost& host, const std::string& name)
{
    host.loadRuntimeService();
    const nlohmann::json created = host.command("rt_create name=" + name, 60000);
    if (!created.is_object() || !created["object"].is_number())
        std::cerr << name << ": rt_create gave " << created.dump() << "\n";
    return created.is_object() ? created["object"] : nlohmann::json();
}

void BM_ManyHostsDyingAtOnce(benchmark::State& state)
{
    const int hosts = static_cast<int>(state.range(0));
    TestEnvironment env;
    boost::filesystem::create_directories(engineAppFolder(env));
    writeFileText(engineAppFolder(env) + "/nointernet", "");
    // Were the engine to end, the bundles would start this same program again.
    E2e::InstalledEngine installed(engineBinaryPath());
    EngineProcess engine(env);
    if (!engine.waitUntilRunning()) {
        state.SkipWithError(("the engine did not start: " + engine.stderrText()).c_str());
        return;
    }
    const std::string allGone = "0 zelk, 1 runtime clients remaining\n";
    int failedCommands = 0;
    double longestMs = 0;
    double allClosedMs = -1;
    int unanswered = 0;
    for (auto _ : state) {
        E2e::TestHost survivor;
        createObject(survivor, "Survivor");
        std::vector<std::unique_ptr<E2e::TestHost>> doomed;
        std::vector<std::string> objects;
        for (int i = 0; i < hosts; ++i) {
            doomed.push_back(std::make_unique<E2e::TestHost>());
            objects.push_back(createObject(*doomed.back(), "Doomed" + std::to_string(i)).dump());
        }
        // The requests wait unread while the hosts die, so the answers are owed to peers that
        // have gone.
        engine.signal(SIGSTOP);
        for (int i = 0; i < hosts; ++i)
            for (int k = 0; k < 3; ++k)
                failedCommands += doomed[i]->command("rt_profile " + objects[i]).value("result", -99) != 0;
        for (auto& host : doomed) {
            ::kill(host->pid(), SIGKILL);
            host->waitExit();
        }
        doomed.clear();
        LogWatch watch(engineLogPath(env), allGone);
        const auto resumed = SteadyClock::now();
        engine.signal(SIGCONT);

        ServiceClient pinger(engine.pid(), makeClientAddress("Pinger_1.0.rt."));
        while (!watch.seen() && SteadyClock::now() < resumed + 600s) {
            const auto sent = SteadyClock::now();
            const std::optional<IPCMessageData> reply = pinger.request(kMsgPing);
            longestMs = std::max(longestMs, millisecondsBetween(sent, SteadyClock::now()));
            unanswered += reply && reply->messageType == kMsgPingRsp ? 0 : 1;
        }
        watch.stopAndJoin();
        if (watch.seen())
            allClosedMs = millisecondsBetween(resumed, watch.seenAt());
    }
    if (failedCommands > 0)
        std::cerr << failedCommands << " rt_profile requests failed\n";
    state.counters["longest_ping_ms"] = longestMs;
    state.counters["unanswered_pings"] = unanswered;
    state.counters["all_closed_ms"] = allClosedMs;
    state.counters["backstop_removals"] = occurrences(readFileText(engineLogPath(env)),
                                                      "ended without a notice from the socket");
    state.counters["hosts"] = hosts;
    engine.signal(SIGTERM);
    engine.waitExit(20s);
}
BENCHMARK(BM_ManyHostsDyingAtOnce)->Arg(20)->Arg(40)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

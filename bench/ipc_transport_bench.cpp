// The IPC transport over real nng sockets in one process: request/reply round trips against
// a server polled like the engine's loop, pair throughput, one health-check round over many
// listeners, and the cost of closing a socket.

#include "BenchSupport.h"

#include "ipc/IPCAddress.h"
#include "ipc/IPCSocket.h"
#include "ipc/NNSocket.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace Tarvoline::Zelk;
using SteadyClock = std::chrono::steady_clock;

namespace {

std::string benchAddress(const std::string& tag)
{
    static std::atomic<int> counter{0};
    return "ipc:///tmp/ipcb_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
}

// Answers every request with "pingRsp" to the sender's address. socket must be set before the
// first message is handled, which is why it is assigned just after the server is constructed
// around this handler.
class Replier : public IIPCSocketMessageHandler {
public:
    IPCSocket* socket = nullptr;
    ErrorCode onMessage(const IPCMessageData& message) override
    {
        return socket->send("pingRsp", message.IPCSocketAddress, nullptr);
    }
};

class Counter : public IIPCSocketMessageHandler {
public:
    // Atomic, because the count is compared by the waiting loop while messages are being handled.
    std::atomic<int> seen{0};
    ErrorCode onMessage(const IPCMessageData&) override
    {
        ++seen;
        return {};
    }
};

int countEntries(const char* folder)
{
    int count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    // The count drops "." and "..", which readdir lists in every directory.
    return count - 2;
}

// Ping round trips of n clients at once against a ReplyServer polled every 10 ms.
void BM_PingRoundTrip(benchmark::State& state)
{
    // Raises the log level so that log lines do not add to the measured times.
    spdlog::set_level(spdlog::level::warn);
    const int clients = static_cast<int>(state.range(0));
    const std::string address = benchAddress("ping");
    Replier replier;
    IPCSocket server(&replier, address, IPCSocketRole::ReplyServer);
    replier.socket = &server;
    if (server.open().failed()) {
        state.SkipWithError("server did not open");
        return;
    }
    std::atomic<bool> stop{false};
    // This thread plays the engine loop: one processing pass and then a 10 ms sleep, so a ping can
    // wait up to about 10 ms before it is even read.
    std::thread loop([&] {
        while (!stop) {
            server.processIncomingMessages();
            sleepMilliseconds(10);
        }
    });
    std::vector<std::unique_ptr<Counter>> counters;
    std::vector<std::unique_ptr<IPCSocket>> sockets;
    for (int i = 0; i < clients; ++i) {
        counters.push_back(std::make_unique<Counter>());
        sockets.push_back(
            std::make_unique<IPCSocket>(counters.back().get(), benchAddress("pc"), IPCSocketRole::RequestClient));
        sockets.back()->open();
        sockets.back()->dial(address);
        // Each client is opened, dialled to the server and given a receive timeout before any
        // timing starts.
        sockets.back()->setReceiveTimeout(5000);
    }
    std::vector<double> latencies;
    std::mutex latencyMutex;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i)
            threads.emplace_back([&, i] {
                const auto start = SteadyClock::now();
                ErrorCode result = sockets[i]->sendRequest("ping", address, nullptr);
                const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
                // The mutex guards the shared vector. Only successful round trips are recorded, so
                // "answered" counts successes; the most possible is 50 × 30 = 1500.
                std::lock_guard<std::mutex> lock(latencyMutex);
                if (result.ok())
                    latencies.push_back(ms);
            });
        for (auto& t : threads)
            t.join();
    }
    // The polling thread is stopped before the figures are set; it captures stop and server by
    // reference.
    stop = true;
    loop.join();
    state.counters["p50_ms"] = Bench::percentile(latencies, 0.50);
    state.counters["p99_ms"] = Bench::percentile(latencies, 0.99);
    state.counters["answered"] = static_cast<double>(latencies.size());
}
BENCHMARK(BM_PingRoundTrip)->Arg(1)->Arg(50)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// Envelopes of the given payload size through a pair, one way then the other.
void BM_PairThroughput(benchmark::State& state)
{
    spdlog::set_level(spdlog::level::warn);
    const size_t size = static_cast<size_t>(state.range(0));
    // Argument 0 sends from the client to the server, and 1 the other way.
    const bool towardsServer = state.range(1) == 0;
    const std::string address = benchAddress("pair");
    Counter serverCounter;
    Counter clientCounter;
    IPCSocket server(&serverCounter, address, IPCSocketRole::PairServer);
    IPCSocket client(&clientCounter, benchAddress("pairc"), IPCSocketRole::PairClient);
    if (server.open().failed() || client.open().failed() || client.dial(address).failed()) {
        state.SkipWithError("sockets did not open");
        return;
    }
    const nlohmann::json payload = {{"value", std::string(size, 'x')}};
    IPCSocket& sender = towardsServer ? client : server;
    IPCSocket& receiver = towardsServer ? server : client;
    Counter& counter = towardsServer ? serverCounter : clientCounter;
    constexpr int kBatch = 200;
    // seen is never reset, so the target grows by 200 with each iteration.
    int expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            sender.send("data", "peer", payload);
        expected += kBatch;
        const auto end = SteadyClock::now() + std::chrono::seconds(20);
        // Polls the receiver without sleeping until the whole batch is counted or 20 s pass.
        while (counter.seen < expected && SteadyClock::now() < end)
            receiver.processIncomingMessages();
    }
    state.SetItemsProcessed(static_cast<int64_t>(counter.seen.load()));
    // The bytes are the messages times the payload string length, leaving out the envelope; 200
    // messages of 10,240 bytes come to 2,048,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(counter.seen.load()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_PairThroughput)
    ->Args({200, 0})
    ->Args({200, 1})
    ->Args({10 * 1024, 0})
    ->Args({10 * 1024, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One health-check round over 100 listening sockets.
void BM_HealthCheckRound(benchmark::State& state)
{
    spdlog::set_level(spdlog::level::warn);
    setListenerHealthCheckIntervalForTesting(600000);  // only the rounds run here
    std::vector<std::unique_ptr<IPCSocket>> sockets;
    for (int i = 0; i < 100; ++i) {
        // Odd indexes are ReplyServers and even ones PairServers, so there are 50 of each, all
        // without a handler.
        sockets.push_back(std::make_unique<IPCSocket>(nullptr, benchAddress("hc"),
                                                      i % 2 ? IPCSocketRole::ReplyServer : IPCSocketRole::PairServer));
        if (sockets.back()->open().failed()) {
            state.SkipWithError("listener did not open");
            return;
        }
    }
    // The baselines are read after all the listeners are open, so only what the rounds add is
    // counted.
    const long threadsBefore = Bench::statusField("Threads");
    const int descriptorsBefore = countEntries("/proc/self/fd");
    long threadsDuring = 0;
    int descriptorsAfter = 0;
    const uint64_t recreated = listenerRecreationCount();
    for (auto _ : state) {
        runListenerHealthCheckRound();
        // The thread count keeps its maximum over the iterations, while the descriptor count is
        // the one after the last round.
        threadsDuring = std::max(threadsDuring, Bench::statusField("Threads"));
        descriptorsAfter = countEntries("/proc/self/fd");
    }
    state.counters["threads"] = threadsDuring;
    state.counters["threads_added"] = threadsDuring - threadsBefore;
    state.counters["fds_added"] = descriptorsAfter - descriptorsBefore;
    // Only recreations during the rounds are counted, since the counter is read before and after.
    state.counters["recreated"] = static_cast<double>(listenerRecreationCount() - recreated);
}
BENCHMARK(BM_HealthCheckRound)->UseRealTime()->Unit(benchmark::kMillisecond);

// Closing a dialled pair socket, with nothing to send or with a send that cannot leave.
void BM_Close(benchmark::State& state)
{
    spdlog::set_level(spdlog::level::off);
    const bool sendInFlight = state.range(0) == 1;
    for (auto _ : state) {
        // Setup is left out of the timing: the socket is opened, dialled to an address nobody
        // listens on and, in the Arg 1 case, given a send; only close() is timed.
        state.PauseTiming();
        NNSocket socket(NNSocketProtocol::Pair, benchAddress("close"));
        socket.open();
        socket.dial(benchAddress("nobody"));
        if (sendInFlight)
            socket.send("lost");
        state.ResumeTiming();
        socket.close();
    }
}
// Each argument is registered on its own so that each can have its own iteration count: 50 with
// nothing sent and 2 with a send pending.
BENCHMARK(BM_Close)->Arg(0)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Close)->Arg(1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

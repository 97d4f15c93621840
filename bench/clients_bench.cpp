// The engine program's client endpoints: the round trip of a ping (p50, p99) on "zelk.service"
// and on the GUI pair with 1, 10 and 100 runtime clients connected; the time from a new
// client's socket to the answer of its first request after its connect; and another client's
// ping while the engine waits for a desktop application that is slow to come.
#include "BenchPaths.h"

#include "BenchSupport.h"
#include "ClientPeers.h"

#include "ipc/HandshakePayloads.h"
#include "ipc/Vocabulary.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

double microsecondsSince(Steady::time_point start)
{
    return std::chrono::duration<double, std::micro>(Steady::now() - start).count();
}

void reportPercentiles(benchmark::State& state, const std::vector<double>& microseconds)
{
    state.counters["p50_us"] = Bench::percentile(microseconds, 0.50);
    state.counters["p99_us"] = Bench::percentile(microseconds, 0.99);
}

class PongCounter : public IIPCSocketMessageHandler {
public:
    std::atomic<int> pongs{0};
    ErrorCode onMessage(const IPCMessageData& message) override
    {
        if (message.messageType == kMsgPingRsp)
            ++pongs;
        return {};
    }
};

// The desktop application's side of the GUI pair, connected, polled tightly so that the
// measured round trip is the engine's.
class GuiPinger {
public:
    explicit GuiPinger(const std::string& engineAddress)
        : engine_(engineAddress), socket_(&counter_, makeClientAddress("gui.bench."), IPCSocketRole::PairClient)
    {
        socket_.open();
        ok = socket_.dial(engine_).ok() &&
             socket_.send(kMsgConnect, engine_, *GuiConnectMessage::toJson(GuiConnectMessage{})).ok();
    }
    // The round trip in microseconds; negative when no answer came within 10 s.
    double ping()
    {
        const int before = counter_.pongs.load();
        auto start = Steady::now();
        if (socket_.send(kMsgPing, engine_, nullptr).failed())
            return -1;
        while (counter_.pongs.load() == before) {
            if (Steady::now() - start > 10s)
                return -1;
            socket_.processIncomingMessages();
            std::this_thread::sleep_for(100us);
        }
        return microsecondsSince(start);
    }
    void disconnect() { socket_.send(kMsgDisconnect, engine_, nullptr); }

    bool ok = false;

private:
    std::string engine_;
    PongCounter counter_;
    IPCSocket socket_;
};

// The engine with n runtime clients connected.
struct EngineWithRuntimeClients {
    explicit EngineWithRuntimeClients(int count)
    {
        setup = std::make_unique<ClientsEngine>(env, false);
        if (!setup->engine->waitUntilRunning())
            return;
        for (int i = 0; i < count; ++i) {
            auto client = std::make_unique<ServiceClient>(setup->engine->pid(), makeClientAddress("rt.bench."));
            auto answer = client->connect(1);
            if (!answer || !answer->connectionSuccesful)
                return;
            clients.push_back(std::move(client));
        }
        ready = true;
    }
    ~EngineWithRuntimeClients()
    {
        clients.clear();
        setup->engine->signal(SIGTERM);
        setup->engine->waitExit(20s);
    }

    TestEnvironment env;
    std::unique_ptr<ClientsEngine> setup;
    std::vector<std::unique_ptr<ServiceClient>> clients;
    bool ready = false;
};

void BM_ServicePingRoundTrip(benchmark::State& state)
{
    EngineWithRuntimeClients engine(static_cast<int>(state.range(0)));
    if (!engine.ready) {
        state.SkipWithError("runtime clients did not connect");
        return;
    }
    ServiceClient pinger(engine.setup->engine->pid(), makeClientAddress("ping.bench."));
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = Steady::now();
        auto answer = pinger.request(kMsgPing);
        if (!answer) {
            state.SkipWithError("ping not answered");
            return;
        }
        samples.push_back(microsecondsSince(start));
    }
    reportPercentiles(state, samples);
}
BENCHMARK(BM_ServicePingRoundTrip)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GuiPingRoundTrip(benchmark::State& state)
{
    EngineWithRuntimeClients engine(static_cast<int>(state.range(0)));
    if (!engine.ready) {
        state.SkipWithError("runtime clients did not connect");
        return;
    }
    GuiPinger gui(engine.setup->guiAddress());
    if (!gui.ok || gui.ping() < 0) {
        state.SkipWithError("GUI did not connect");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        double roundTrip = gui.ping();
        if (roundTrip < 0) {
            state.SkipWithError("ping not answered");
            return;
        }
        samples.push_back(roundTrip);
    }
    gui.disconnect();
    reportPercentiles(state, samples);
}
BENCHMARK(BM_GuiPingRoundTrip)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A new client: socket opened and dialled, "connect" answered, then its first "ping" answered.
void BM_ConnectToFirstAnsweredRequest(benchmark::State& state)
{
    EngineWithRuntimeClients engine(1);  // keeps the engine from idling out between clients
    if (!engine.ready) {
        state.SkipWithError("engine did not start");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = Steady::now();
        ServiceClient client(engine.setup->engine->pid(), makeClientAddress("new.bench."));
        auto answer = client.connect(static_cast<int32_t>(state.range(0)));
        auto pong = client.request(kMsgPing);
        if (!answer || !answer->connectionSuccesful || !pong) {
            state.SkipWithError("client not served");
            return;
        }
        samples.push_back(microsecondsSince(start));
        state.PauseTiming();
        client.close();
        state.ResumeTiming();
    }
    reportPercentiles(state, samples);
}
BENCHMARK(BM_ConnectToFirstAnsweredRequest)
    ->ArgName("runtime")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One host client asks for the minimum-version warning while no GUI runs; the engine launches
// the fixture desktop application, which connects only after 3 s, and waits for it. Meanwhile
// another client pings without a pause.
void BM_PingWhileWaitingForASlowGui(benchmark::State& state)
{
    std::vector<double> samples;
    double longest = 0;
    for (auto _ : state) {
        TestEnvironment env;
        ClientsEngine setup(env, true, "3000", "500");
        EngineProcess& engine = *setup.engine;
        if (!engine.waitUntilRunning()) {
            state.SkipWithError("engine did not start");
            return;
        }
        ServiceClient host(engine.pid(), makeClientAddress("host.bench."));
        ServiceClient other(engine.pid(), makeClientAddress("other.bench."));
        if (!host.connect(0) || !other.connect(0)) {
            state.SkipWithError("clients did not connect");
            return;
        }
        std::atomic<bool> waiting{true};
        auto warning = std::async(std::launch::async, [&] {
            auto reply = host.request(kMsgShowMinimumVersionWarning, *StringValueMessage::toJson({host.address}));
            waiting = false;
            return reply.has_value();
        });
        while (waiting) {
            auto start = Steady::now();
            if (!other.request(kMsgPing))
                break;
            double roundTrip = microsecondsSince(start);
            samples.push_back(roundTrip);
            longest = std::max(longest, roundTrip);
        }
        if (!warning.get()) {
            state.SkipWithError("warning not answered");
            return;
        }
        state.PauseTiming();
        host.close();
        other.close();
        engine.signal(SIGTERM);
        engine.waitExit(20s);
        state.ResumeTiming();
    }
    reportPercentiles(state, samples);
    state.counters["max_us"] = longest;
}
BENCHMARK(BM_PingWhileWaitingForASlowGui)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

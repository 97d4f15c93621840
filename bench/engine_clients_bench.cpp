// The engine program as its clients see it, each figure beside a reference measured in the
// same run on the same machine:
// - request round trip: "ping" on zelk.service vs a bare nng req/rep echo (p50, p99), and a
//   runtime request (getUsageLoggingConsent) through a client's channel vs a bare nng pair echo;
// - cold start: process start to the first pingRsp vs nngcat's first reply;
// - idle cost: the engine's CPU per minute with nothing connected and with 10 runtime clients
//   keeping alive, vs a process that only sleeps 10 ms in a loop (a loop that polls);
// - scale: the engine's resident memory and the p99 of a request that 1, 10 and 100 runtime
//   clients send at once, vs the same burst against a bare nng echo;
// - hub content: the first request with 10 and 100 images from the fake backend and a repeated
//   one served from the store, vs fetching the same document and images straight from the fake.
// Every engine runs in a temporary HOME of its own, with the "nointernet" marker or pointed at
// the fake backend, so nothing reaches the network.

#include "BenchPaths.h"

#include "BenchSupport.h"
#include "ClientPeers.h"
#include "EngineProcess.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nng/nng.h>
#include <nng/protocol/pair0/pair.h>
#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "EngineSessions.h"
#include "fake-backend/FakeBackendProcess.h"
#include "ipc/HandshakePayloads.h"
#include "ipc/IPCAddress.h"
#include "ipc/RuntimePayloads.h"
#include "ipc/Vocabulary.h"
#include "test-support/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <mutex>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using Tarvoline::Zelk::Bench::percentile;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double msSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

std::string referenceAddress(const std::string& tag)
{
    static int counter = 0;
    return "ipc:///tmp/bench-ref-" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// An engine in a HOME of its own, running.
struct RunningEngine {
    RunningEngine()
    {
        spdlog::set_level(spdlog::level::warn);
        boost::filesystem::create_directories(engineAppFolder(env));
        writeFileText(engineAppFolder(env) + "/nointernet", "");
        engine = std::make_unique<EngineProcess>(env);
        running = engine->waitUntilRunning();
    }
    ~RunningEngine()
    {
        engine->signal(SIGTERM);
        engine->waitExit(20s);
    }
    TestEnvironment env;
    std::unique_ptr<EngineProcess> engine;
    bool running = false;
};

// A bare nng echo: every message received goes straight back, on a thread of its own.
class BareEcho {
public:
    BareEcho(bool pair, const std::string& address) : address_(address)
    {
        ok_ = (pair ? nng_pair0_open(&socket_) : nng_rep0_open(&socket_)) == 0 &&
              nng_listen(socket_, address.c_str(), nullptr, 0) == 0;
        if (ok_)
            thread_ = std::thread([this] {
                while (true) {
                    char* data = nullptr;
                    size_t size = 0;
                    if (nng_recv(socket_, &data, &size, NNG_FLAG_ALLOC) != 0)
                        return;
                    if (nng_send(socket_, data, size, NNG_FLAG_ALLOC) != 0)
                        nng_free(data, size);
                }
            });
    }
    ~BareEcho()
    {
        nng_close(socket_);
        if (thread_.joinable())
            thread_.join();
    }
    bool ok() const { return ok_; }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    nng_socket socket_ = NNG_SOCKET_INITIALIZER;
    bool ok_ = false;
    std::thread thread_;
};

// A raw nng request socket: sends the bytes, waits for any reply; the round trip in ms or -1.
class RawRequester {
public:
    explicit RawRequester(const std::string& address)
    {
        ok_ = nng_req0_open(&socket_) == 0 && nng_dial(socket_, address.c_str(), nullptr, 0) == 0;
        nng_socket_set_ms(socket_, NNG_OPT_RECVTIMEO, 5000);
    }
    ~RawRequester() { nng_close(socket_); }
    bool ok() const { return ok_; }
    double roundTrip(const std::string& bytes)
    {
        auto start = SteadyClock::now();
        if (nng_send(socket_, const_cast<char*>(bytes.data()), bytes.size(), 0) != 0)
            return -1;
        char* data = nullptr;
        size_t size = 0;
        if (nng_recv(socket_, &data, &size, NNG_FLAG_ALLOC) != 0)
            return -1;
        nng_free(data, size);
        return msSince(start);
    }

private:
    nng_socket socket_ = NNG_SOCKET_INITIALIZER;
    bool ok_ = false;
};

// An envelope as the bundles send it, with its trailing NUL.
std::string envelopeBytes(const std::string& from, const std::string& to, const std::string& type,
                          const nlohmann::json& payload = nullptr)
{
    nlohmann::json envelope = {{"header", {{"IPCSocketAddress", from}, {"destinationID", to}, {"messageType", type}}}};
    if (!payload.is_null())
        envelope["payload"] = payload;
    std::string text = envelope.dump();
    text.push_back('\0');
    return text;
}

std::string pingBytes(const std::string& from, const std::string& to) { return envelopeBytes(from, to, "ping"); }

void setPercentiles(benchmark::State& state, const std::string& prefix, const std::vector<double>& values)
{
    state.counters[prefix + "p50_ms"] = percentile(values, 0.50);
    state.counters[prefix + "p99_ms"] = percentile(values, 0.99);
}

constexpr int kRoundTrips = 2000;

void BM_PingRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        RunningEngine engine;
        if (!engine.running)
            return state.SkipWithError("engine did not start");
        const std::string service = makeZelkServiceAddress(processIdSuffix(engine.engine->pid()));
        BareEcho echo(false, referenceAddress("rep"));
        RawRequester toEngine(service), toEcho(echo.address());
        if (!echo.ok() || !toEngine.ok() || !toEcho.ok())
            return state.SkipWithError("sockets did not open");
        const std::string ping = pingBytes(makeIPCAddress("bench.ping", currentProcessIdSuffix()), service);
        std::vector<double> engineTimes, echoTimes;
        for (int i = 0; i < kRoundTrips; ++i) {
            engineTimes.push_back(toEngine.roundTrip(ping));
            echoTimes.push_back(toEcho.roundTrip(ping));
        }
        setPercentiles(state, "", engineTimes);
        setPercentiles(state, "ref_", echoTimes);
    }
}
BENCHMARK(BM_PingRoundTrip)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One getUsageLoggingConsent through the runtime client's channel, answered in one pass of the
// engine loop: the time of one loop wake-up seen from a client. Negative when no answer came.
double consentRoundTripMs(EngineClient::RuntimeSession& session)
{
    GetUsageLoggingConsentMessage request;
    request.requestID = session.nextRequestId();
    request.senderID = session.senderID();
    auto start = SteadyClock::now();
    session.send(kMsgGetUsageLoggingConsent, *GetUsageLoggingConsentMessage::toJson(request));
    if (!session.waitForAnswer(kMsgGetUsageLoggingConsentResponse, request.requestID, SteadyClock::now() + 5s))
        return -1;
    return msSince(start);
}

void BM_RuntimeRequestRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        RunningEngine engine;
        if (!engine.running)
            return state.SkipWithError("engine did not start");
        EngineClient::RuntimeSession session(engine.engine->pid(), "bench");
        if (session.connect(5000).failed())
            return state.SkipWithError("runtime client did not connect");
        std::vector<double> engineTimes;
        for (int i = 0; i < kRoundTrips / 4; ++i) {
            double ms = consentRoundTripMs(session);
            if (ms < 0)
                return state.SkipWithError("the engine did not answer getUsageLoggingConsent");
            engineTimes.push_back(ms);
        }
        // The reference: the same request text through a bare pair echo.
        BareEcho echo(true, referenceAddress("pair"));
        nng_socket peer;
        if (!echo.ok() || nng_pair0_open(&peer) != 0 || nng_dial(peer, echo.address().c_str(), nullptr, 0) != 0)
            return state.SkipWithError("reference sockets did not open");
        nng_socket_set_ms(peer, NNG_OPT_RECVTIMEO, 5000);
        std::string text = nlohmann::json{{"header", {{"messageType", kMsgGetUsageLoggingConsent}}},
                                          {"payload", {{"requestID", 1}, {"senderID", session.senderID()}}}}
                               .dump();
        text.push_back('\0');
        std::vector<double> echoTimes;
        for (int i = 0; i < kRoundTrips / 4; ++i) {
            auto start = SteadyClock::now();
            char* data = nullptr;
            size_t size = 0;
            if (nng_send(peer, text.data(), text.size(), 0) != 0 || nng_recv(peer, &data, &size, NNG_FLAG_ALLOC) != 0)
                break;
            nng_free(data, size);
            echoTimes.push_back(msSince(start));
        }
        nng_close(peer);
        setPercentiles(state, "", engineTimes);
        setPercentiles(state, "ref_", echoTimes);
    }
}
BENCHMARK(BM_RuntimeRequestRoundTrip)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// From the start of a process to its first reply on address: the socket file is watched and
// a raw request sent as soon as it is there; -1 when there was none within 20 s.
double firstReplyMs(SteadyClock::time_point started, const std::string& address, const std::string& bytes)
{
    const std::string path = ipcAddressPath(address);
    struct stat info { };
    auto deadline = started + 20s;
    while (::lstat(path.c_str(), &info) != 0) {
        if (SteadyClock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(200us);
    }
    while (SteadyClock::now() < deadline) {
        nng_socket socket;
        if (nng_req0_open(&socket) != 0)
            return -1;
        nng_socket_set_ms(socket, NNG_OPT_RECVTIMEO, 200);
        char* data = nullptr;
        size_t size = 0;
        bool answered = nng_dial(socket, address.c_str(), nullptr, 0) == 0 &&
                        nng_send(socket, const_cast<char*>(bytes.data()), bytes.size(), 0) == 0 &&
                        nng_recv(socket, &data, &size, NNG_FLAG_ALLOC) == 0;
        if (answered)
            nng_free(data, size);
        nng_close(socket);
        if (answered)
            return msSince(started);
        std::this_thread::sleep_for(200us);
    }
    return -1;
}

void BM_ColdStartToFirstPingRsp(benchmark::State& state)
{
    std::vector<double> engineTimes, referenceTimes;
    for (auto _ : state) {
        {
            TestEnvironment env;
            boost::filesystem::create_directories(engineAppFolder(env));
            writeFileText(engineAppFolder(env) + "/nointernet", "");
            EngineProcess engine(env, {}, false);
            const std::string service = makeZelkServiceAddress(processIdSuffix(engine.pid()));
            auto started = SteadyClock::now();
            engine.release();
            double ms = firstReplyMs(started, service, pingBytes("ipc:///tmp/bench.cold", service));
            engine.signal(SIGTERM);
            engine.waitExit(20s);
            if (ms < 0)
                return state.SkipWithError("no pingRsp within 20 s");
            engineTimes.push_back(ms);
        }
        const std::string address = referenceAddress("cold");
        auto started = SteadyClock::now();
        ChildProcess nngcat("/usr/bin/nngcat", {"--rep0", "--listen", address, "--data", "pong", "--silent"});
        double ms = firstReplyMs(started, address, "ping");
        if (ms >= 0)
            referenceTimes.push_back(ms);
    }
    state.counters["p50_ms"] = percentile(engineTimes, 0.5);
    state.counters["max_ms"] = percentile(engineTimes, 1.0);
    state.counters["ref_nngcat_p50_ms"] = percentile(referenceTimes, 0.5);
}
BENCHMARK(BM_ColdStartToFirstPingRsp)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU ms per minute of the engine with n runtime clients that ping every 45 s as the bundles
// do, beside a child that only sleeps 10 ms in a loop; both measured over the same 60 s.
void BM_IdleCpuPerMinute(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        RunningEngine engine;
        if (!engine.running)
            return state.SkipWithError("engine did not start");
        std::vector<std::unique_ptr<EngineClient::RuntimeSession>> sessions;
        for (int i = 0; i < clients; ++i) {
            sessions.push_back(std::make_unique<EngineClient::RuntimeSession>(engine.engine->pid(), "bench"));
            if (sessions.back()->connect(5000).failed())
                return state.SkipWithError("runtime client did not connect");
        }
        pid_t sleeper = ::fork();
        if (sleeper == 0) {
            while (true)
                ::usleep(10000);
        }
        const long long engineBefore = Bench::cpuTicks(engine.engine->pid());
        const long long sleeperBefore = Bench::cpuTicks(sleeper);
        auto start = SteadyClock::now();
        auto nextPing = start + 45s;
        while (SteadyClock::now() - start < 60s) {
            if (SteadyClock::now() >= nextPing) {
                for (auto& session : sessions)
                    session->keepAlive();
                nextPing += 45s;
            }
            std::this_thread::sleep_for(100ms);
        }
        const double minutes = std::chrono::duration<double>(SteadyClock::now() - start).count() / 60.0;
        const double msPerTick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
        state.counters["cpu_ms_per_min"] = (Bench::cpuTicks(engine.engine->pid()) - engineBefore) * msPerTick / minutes;
        state.counters["ref_sleep_loop_cpu_ms_per_min"] = (Bench::cpuTicks(sleeper) - sleeperBefore) * msPerTick /
                                                          minutes;
        ::kill(sleeper, SIGKILL);
        ::waitpid(sleeper, nullptr, 0);
    }
}
BENCHMARK(BM_IdleCpuPerMinute)->Arg(0)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A peer that sends pings on "zelk.service" as fast as the socket takes them and never reads
// an answer (a raw request socket, so nothing waits for a reply); or, with a pair socket, a
// client of a channel of the engine that sends its messages as fast and never reads either.
class Flooder {
public:
    Flooder(const std::string& service, const std::string& ping, const std::string& hello = "")
    {
        const bool pair = !hello.empty();
        if ((pair ? nng_pair0_open(&socket_) : nng_req0_open_raw(&socket_)) != 0 ||
            nng_dial(socket_, service.c_str(), nullptr, 0) != 0)
            return;
        nng_socket_set_ms(socket_, NNG_OPT_SENDTIMEO, 100);
        if (pair && nng_send(socket_, const_cast<char*>(hello.data()), hello.size(), 0) != 0)
            return;
        thread_ = std::thread([this, ping, pair] {
            for (uint32_t id = 1; !stop_.load(); ++id) {
                nng_msg* msg = nullptr;
                if (nng_msg_alloc(&msg, 0) != 0)
                    break;
                if (!pair)
                    nng_msg_header_append_u32(msg, 0x80000000u | (id & 0x7fffffffu));
                nng_msg_append(msg, ping.data(), ping.size());
                if (nng_sendmsg(socket_, msg, 0) != 0)
                    nng_msg_free(msg);
                else
                    ++sent;
            }
        });
    }
    ~Flooder()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        nng_close(socket_);
    }
    std::atomic<long> sent{0};

private:
    nng_socket socket_ = NNG_SOCKET_INITIALIZER;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A runtime client that connects on "zelk.service" and then floods its channel with requests
// whose answers it never reads; null when the engine did not take it.
std::unique_ptr<Flooder> nonReadingRuntimeClient(const std::string& service)
{
    static int counter = 0;
    char hex[33];
    std::snprintf(hex, sizeof hex, "%016x%016x", static_cast<unsigned>(::getpid()), ++counter);
    const std::string channel = std::string("ipc:///tmp/T1_1.0.rt.") + hex;
    ConnectMessage connect;
    connect.clientAppID = "com.example.host";
    connect.senderID = channel;
    connect.applicationName = "Host";
    connect.applicationVersion = "1.0";
    connect.value = 1;  // a runtime client
    connect.processID = ::getpid();
    RawRequester registrar(service);
    if (!registrar.ok() ||
        registrar.roundTrip(envelopeBytes(channel, service, kMsgConnect, *ConnectMessage::toJson(connect))) < 0)
        return nullptr;
    GetUsageLoggingConsentMessage ask;
    ask.requestID = 1;
    ask.senderID = channel;
    const std::string request = envelopeBytes(channel, channel, "getUsageLoggingConsent",
                                              *GetUsageLoggingConsentMessage::toJson(ask));
    // Its first message is a request as well: the channel has no greeting.
    return std::make_unique<Flooder>(channel, request, request);
}

// The ping round trip of a peer that reads every answer, with 0, 2 and 6 flooders that never
// read theirs, plus (under load) a desktop application peer and a runtime client that flood
// their channels and never read either, beside the same peer's round trip with no load in the
// same run; a ping with no answer within 5 s counts as lost. Under load the pings stop after 30 s.
void BM_PingUnderFlood(benchmark::State& state)
{
    const int flooders = static_cast<int>(state.range(0));
    constexpr int kPings = 1000;
    constexpr auto kMeasureFor = 30s;
    for (auto _ : state) {
        RunningEngine engine;
        if (!engine.running)
            return state.SkipWithError("engine did not start");
        const std::string service = makeZelkServiceAddress(processIdSuffix(engine.engine->pid()));
        const std::string ping = pingBytes(makeIPCAddress("bench.reader", currentProcessIdSuffix()), service);
        RawRequester reader(service);
        if (!reader.ok())
            return state.SkipWithError("socket did not open");
        // At most kPings, and no longer than kMeasureFor under load.
        auto measure = [&](std::vector<double>& times) {
            int lost = 0;
            const auto until = SteadyClock::now() + kMeasureFor;
            for (int i = 0; i < kPings && SteadyClock::now() < until; ++i) {
                const double ms = reader.roundTrip(ping);
                if (ms < 0)
                    ++lost;
                else
                    times.push_back(ms);
            }
            return lost;
        };
        std::vector<double> quiet, loaded;
        const int quietLost = measure(quiet);
        std::vector<std::unique_ptr<Flooder>> flood;
        for (int i = 0; i < flooders; ++i)
            flood.push_back(std::make_unique<Flooder>(
                service,
                pingBytes(makeIPCAddress("bench.flood" + std::to_string(i), currentProcessIdSuffix()), service)));
        if (flooders > 0) {
            const std::string gui = makeGuiServiceAddress(processIdSuffix(engine.engine->pid()));
            const std::string guiSelf = makeIPCAddress("bench.gui", currentProcessIdSuffix());
            flood.push_back(std::make_unique<Flooder>(gui, envelopeBytes(guiSelf, gui, kMsgPing),
                                                      envelopeBytes(guiSelf, gui, kMsgConnect,
                                                                    *GuiConnectMessage::toJson(GuiConnectMessage{}))));
            auto runtime = nonReadingRuntimeClient(service);
            if (!runtime)
                return state.SkipWithError("the runtime client was not taken");
            flood.push_back(std::move(runtime));
        }
        std::this_thread::sleep_for(500ms);
        const int loadedLost = measure(loaded);
        long floods = 0;
        for (auto& f : flood)
            floods += f->sent.load();
        flood.clear();
        setPercentiles(state, "", loaded);
        setPercentiles(state, "ref_no_load_", quiet);
        state.counters["pings"] = static_cast<double>(loaded.size()) + loadedLost;
        state.counters["lost"] = loadedLost;
        state.counters["ref_no_load_lost"] = quietLost;
        state.counters["flood_requests"] = static_cast<double>(floods);
    }
}
BENCHMARK(BM_PingUnderFlood)->Arg(0)->Arg(2)->Arg(6)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A ping over a connection of its own, dialled now, as the suite's clients send it or, bare,
// from an nng request socket with nng's own settings (it dials again up to a second after its
// connection ended): ms to the answer, -1 when none came within the wait.
double pingOverNewConnection(pid_t engine, bool bare, int waitMs)
{
    const auto start = SteadyClock::now();
    if (!bare) {
        const std::optional<std::string> answer = EngineClient::pingEngine(engine, waitMs);
        return answer == kMsgPingRsp ? msSince(start) : -1;
    }
    const std::string service = makeZelkServiceAddress(processIdSuffix(engine));
    const std::string ping = pingBytes(makeIPCAddress("bench.afterclose", currentProcessIdSuffix()), service);
    nng_socket socket;
    if (nng_req0_open(&socket) != 0)
        return -1;
    nng_socket_set_ms(socket, NNG_OPT_RECVTIMEO, waitMs);
    nng_socket_set_ms(socket, NNG_OPT_SENDTIMEO, waitMs);
    char* data = nullptr;
    size_t size = 0;
    const bool answered = nng_dial(socket, service.c_str(), nullptr, NNG_FLAG_NONBLOCK) == 0 &&
                          nng_send(socket, const_cast<char*>(ping.data()), ping.size(), 0) == 0 &&
                          nng_recv(socket, &data, &size, NNG_FLAG_ALLOC) == 0;
    const double ms = msSince(start);
    if (answered)
        nng_free(data, size);
    nng_close(socket);
    return answered ? ms : -1;
}

// How soon "zelk.service" answers a normal client after a connection closed before its
// handshake (nng pauses the listener for 100 ms after some of them):
// a close, then at once a ping over a new connection; every 50 ms, as a peer that keeps dying
// while it connects. The reference is the same ping over a new connection with no close
// before it, in the same run. A ping with no answer within 10 s counts as lost. Argument 0: the
// suite's client; 1: a bare nng requester.
void BM_PingAfterCloseBeforeHandshake(benchmark::State& state)
{
    constexpr int kRounds = 200;
    const bool bare = state.range(0) == 1;
    for (auto _ : state) {
        RunningEngine engine;
        if (!engine.running)
            return state.SkipWithError("engine did not start");
        const std::string service = makeZelkServiceAddress(processIdSuffix(engine.engine->pid()));
        std::vector<double> afterClose, reference;
        int lost = 0, referenceLost = 0;
        // A ping over a new connection, counted as lost or kept with its time; then a pause.
        auto ping = [&](std::vector<double>& times, int& lostCount) {
            const double ms = pingOverNewConnection(engine.engine->pid(), bare, 10000);
            if (ms < 0)
                ++lostCount;
            else
                times.push_back(ms);
            std::this_thread::sleep_for(50ms);
        };
        for (int i = 0; i < kRounds; ++i) {
            ping(reference, referenceLost);
            connectAndClose(ipcAddressPath(service));
            ping(afterClose, lost);
        }
        setPercentiles(state, "", afterClose);
        state.counters["max_ms"] = percentile(afterClose, 1.0);
        state.counters["over_100ms"] = static_cast<double>(
            std::count_if(afterClose.begin(), afterClose.end(), [](double ms) { return ms > 100; }));
        state.counters["lost"] = lost;
        setPercentiles(state, "ref_", reference);
        state.counters["ref_max_ms"] = percentile(reference, 1.0);
        state.counters["ref_lost"] = referenceLost;
    }
}
BENCHMARK(BM_PingAfterCloseBeforeHandshake)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Runs task(i) for every i on a thread of its own, all released at once.
template <typename Task>
void atOnce(int count, Task task)
{
    std::mutex mutex;
    std::condition_variable go;
    bool released = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                go.wait(lock, [&] { return released; });
            }
            task(i);
        });
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    go.notify_all();
    for (auto& thread : threads)
        thread.join();
}

void BM_ScaleRuntimeClients(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        RunningEngine engine;
        if (!engine.running)
            return state.SkipWithError("engine did not start");
        const pid_t pid = engine.engine->pid();
        const long idleKb = Bench::statusField("VmRSS", pid);
        std::vector<std::unique_ptr<EngineClient::RuntimeSession>> sessions;
        for (int i = 0; i < clients; ++i) {
            sessions.push_back(std::make_unique<EngineClient::RuntimeSession>(pid, "bench"));
            if (sessions.back()->connect(10000).failed())
                return state.SkipWithError("runtime client did not connect");
        }
        std::mutex mutex;
        std::vector<double> times;
        bool unanswered = false;
        for (int round = 0; round < 5; ++round)
            atOnce(clients, [&](int i) {
                auto& session = *sessions[i];
                GetUsageLoggingConsentMessage request;
                request.requestID = session.nextRequestId();
                request.senderID = session.senderID();
                auto start = SteadyClock::now();
                session.send(kMsgGetUsageLoggingConsent, *GetUsageLoggingConsentMessage::toJson(request));
                bool answered = session
                                    .waitForAnswer(kMsgGetUsageLoggingConsentResponse, request.requestID,
                                                   SteadyClock::now() + 10s)
                                    .has_value();
                std::lock_guard<std::mutex> lock(mutex);
                unanswered = unanswered || !answered;
                times.push_back(msSince(start));
            });
        state.counters["rss_kb"] = static_cast<double>(Bench::statusField("VmRSS", pid));
        state.counters["rss_kb_no_clients"] = static_cast<double>(idleKb);
        if (unanswered)
            return state.SkipWithError("the engine did not answer getUsageLoggingConsent");
        state.counters["p99_ms"] = percentile(times, 0.99);

        BareEcho echo(false, referenceAddress("scale"));
        std::vector<std::unique_ptr<RawRequester>> requesters;
        for (int i = 0; i < clients; ++i)
            requesters.push_back(std::make_unique<RawRequester>(echo.address()));
        std::vector<double> echoTimes;
        const std::string ping = pingBytes("ipc:///tmp/bench.scale", echo.address());
        for (int round = 0; round < 5; ++round)
            atOnce(clients, [&](int i) {
                double ms = requesters[i]->roundTrip(ping);
                std::lock_guard<std::mutex> lock(mutex);
                echoTimes.push_back(ms);
            });
        state.counters["ref_p99_ms"] = percentile(echoTimes, 0.99);
    }
}
BENCHMARK(BM_ScaleRuntimeClients)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Hub content through the engine program with n images of 20 KB from the fake backend: the
// first request (nothing stored) and ten repeated ones (served from the store), beside the same
// document and images fetched one after the other straight from the fake, and beside one GET of
// the document alone. The repeated request's target is 1.5 times that GET plus one loop wake-up,
// measured as the p50 of twenty getUsageLoggingConsent round trips on the same channel; each
// repeated request is measured in a round with two of those and one GET.
void BM_HubContentThroughTheEngine(benchmark::State& state)
{
    const int images = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(name);
        TestEnvironment env;
        FakeBackendProcess fake;
        boost::filesystem::create_directories(fake.dir() + "/fixtures");
        nlohmann::json tiles = nlohmann::json::array();
        for (int i = 0; i < images; ++i) {
            const std::string name = "tile-" + std::to_string(i) + ".png";
            writeFileText(fake.dir() + "/fixtures/" + name, std::string(20000, static_cast<char>('a' + i % 26)));
            tiles.push_back({{"image", name}});
        }
        fake.setHubDocument({{"title", "Hub"}, {"tiles", tiles}});
        boost::filesystem::create_directories(engineAppFolder(env));
        writeFileText(engineAppFolder(env) + "/diagsettings.json", developerOverridesFor(fake).dump());
        EngineProcess engine(env);
        if (!engine.waitUntilRunning())
            return state.SkipWithError("engine did not start");
        EngineClient::RuntimeSession session(engine.pid(), "bench");
        if (session.connect(5000).failed())
            return state.SkipWithError("runtime client did not connect");
        // One request through the engine; its time in ms, or -1 when it failed.
        auto hubRequestMs = [&]() -> double {
            DownloadHubContentMessage request = Bench::benchHubRequest(session.senderID(), session.nextRequestId());
            auto start = SteadyClock::now();
            session.send(kMsgDownloadHubContent, *DownloadHubContentMessage::toJson(request));
            auto answer = session.waitForAnswer(kMsgDownloadHubContentResponse, request.requestID,
                                                SteadyClock::now() + 60s);
            auto response = answer ? DownloadHubContentResponseMessage::fromJson(answer->payload) : std::nullopt;
            if (!response || !response->success)
                return -1;
            return msSince(start);
        };
        const double firstMs = hubRequestMs();
        if (firstMs < 0)
            return state.SkipWithError("the engine did not deliver the hub content");
        // Ten rounds of a repeated request beside its references, so that each is measured at
        // the same moment as they are: two loop wake-ups (getUsageLoggingConsent round trips
        // on the same channel) and one direct GET of the document on a new connection.
        std::vector<double> repeated, wakeTimes, documentTimes;
        for (int round = 0; round < 10; ++round) {
            const double ms = hubRequestMs();
            if (ms < 0)
                return state.SkipWithError("the engine did not deliver the hub content");
            repeated.push_back(ms);
            for (int i = 0; i < 2; ++i) {
                const double wake = consentRoundTripMs(session);
                if (wake < 0)
                    return state.SkipWithError("the engine did not answer getUsageLoggingConsent");
                wakeTimes.push_back(wake);
            }
            httplib::Client once(fake.baseUrl());
            auto start = SteadyClock::now();
            once.Get("/hub/Tarvoline/Bench/Suite/1.0/en/full/x");
            documentTimes.push_back(msSince(start));
        }
        httplib::Client direct(fake.baseUrl());
        auto start = SteadyClock::now();
        direct.Get("/hub/Tarvoline/Bench/Suite/1.0/en/full/x");
        for (int i = 0; i < images; ++i)
            direct.Get("/fixtures/tile-" + std::to_string(i) + ".png");
        double directMs = msSince(start);
        state.counters["first_ms"] = firstMs;
        state.counters["repeated_p50_ms"] = percentile(repeated, 0.5);
        state.counters["repeated_max_ms"] = percentile(repeated, 1.0);
        state.counters["ref_direct_gets_ms"] = directMs;
        state.counters["ref_document_get_p50_ms"] = percentile(documentTimes, 0.5);
        state.counters["first_vs_ref"] = firstMs / directMs;
        state.counters["repeated_vs_document_get"] = percentile(repeated, 0.5) / percentile(documentTimes, 0.5);
        state.counters["ref_wakeup_p50_ms"] = percentile(wakeTimes, 0.5);
        const double target = 1.5 * percentile(documentTimes, 0.5) + percentile(wakeTimes, 0.5);
        state.counters["repeated_vs_target"] = percentile(repeated, 0.5) / target;
        engine.signal(SIGTERM);
        engine.waitExit(20s);
    }
}
BENCHMARK(BM_HubContentThroughTheEngine)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The desktop application's IPC thread: how fast a message of the engine reaches the GUI
// thread's callback, and what an idle link costs, each beside its reference.
//
// Latency: a pair server sends one message at a time; the figure is the time from its send to
// the callback on the GUI thread (the worker woken by the socket's wake-up descriptor), beside
// a thread that blocks on a socket's own receive queue. Idle CPU: the process's CPU time over
// 30 s with a connected link that receives nothing, beside a worker that polls the socket
// from a 0 ms timer.
//
// Launch stall: the longest gap between two ticks of a 10 ms timer on the GUI thread while the
// engine connector launches the real engine (none running) until its UI state arrives, beside
// the same timer idle, and beside the launcher's blocking launch called on the GUI thread (the
// connector's way before); each with the engine starting at once and 3 s late (argument, ms).

#include "BenchPaths.h"

#include "BenchSupport.h"
#include "EngineProcess.h"

#include "fake-backend/FakeBackendProcess.h"
#include "foundation/ApplicationLauncher.h"
#include "gui/GuiClient.h"
#include "gui/IPCThreadContext.h"
#include "gui/LicenseEngineConnector.h"
#include "ipc/IPCMessage.h"
#include "ipc/NNSocket.h"

#include <boost/filesystem.hpp>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>

using namespace Tarvoline::Zelk;

namespace {

constexpr int kMessages = 1000;
constexpr auto kIdleTime = std::chrono::seconds(30);

using Clock = std::chrono::steady_clock;

std::string benchAddress(const std::string& tag)
{
    static int counter = 0;
    return "ipc:///tmp/guibench_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

std::string envelope(const std::string& address)
{
    return *encodeIPCMessage(IPCMessageData(address, "", "loginInProgress", nullptr));
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A listening pair server and a dialled pair client whose connection is up.
struct Pair {
    std::string address = benchAddress("srv");
    NNSocket server{NNSocketProtocol::Pair, address};
    IPCSocket client{nullptr, benchAddress("cli"), IPCSocketRole::PairClient};

    bool ready()
    {
        if (server.open().failed() || server.listen().failed() || client.open().failed() ||
            client.dial(address).failed())
            return false;
        // Up once a message gets through.
        for (int i = 0; i < 500 && client.pendingReceived() == 0; ++i) {
            server.send(envelope(address));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        while (client.pendingReceived() > 0)
            client.processIncomingMessages();
        return true;
    }
};

void BM_SendToGuiThreadCallback(benchmark::State& state)
{
    Pair pair;
    if (!pair.ready()) {
        state.SkipWithError("no connection");
        return;
    }
    IPCThreadContext context;
    context.start();
    context.createSocketThreadWorker(pair.client);
    std::vector<double> latencies;
    Clock::time_point received;
    QEventLoop* loop = nullptr;
    context.setMessageCallback([&](const IPCMessageData&) {
        received = Clock::now();
        if (loop)
            loop->quit();
    });
    const std::string text = envelope(pair.address);
    for (auto _ : state) {
        for (int i = 0; i < kMessages; ++i) {
            QEventLoop wait;
            loop = &wait;
            QTimer::singleShot(5000, &wait, &QEventLoop::quit);
            const auto sent = Clock::now();
            received = {};
            pair.server.send(text);
            wait.exec();
            loop = nullptr;
            if (received > sent)
                latencies.push_back(std::chrono::duration<double, std::micro>(received - sent).count());
        }
    }
    context.destroySocketThreadWorker();
    context.stop();
    state.counters["p50_us"] = Bench::percentile(latencies, 0.50);
    state.counters["p99_us"] = Bench::percentile(latencies, 0.99);
    state.counters["received"] = static_cast<double>(latencies.size());
}
BENCHMARK(BM_SendToGuiThreadCallback)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference: a thread blocked on the socket's receive queue (condition variable).
void BM_SendToBlockedReceiver(benchmark::State& state)
{
    const std::string address = benchAddress("ref");
    NNSocket server(NNSocketProtocol::Pair, address);
    NNSocket client(NNSocketProtocol::Pair, benchAddress("refc"));
    if (server.open().failed() || server.listen().failed() || client.open().failed() || client.dial(address).failed()) {
        state.SkipWithError("no connection");
        return;
    }
    const std::string text = envelope(address);
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<Clock::time_point> receivedAt;
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        while (!stop.load()) {
            std::optional<std::string> out = client.receive(true);
            if (!out)
                continue;
            std::lock_guard<std::mutex> lock(mutex);
            receivedAt = Clock::now();
            arrived.notify_one();
        }
    });
    client.setReceiveTimeout(200);
    // Up once a message gets through.
    for (int i = 0; i < 500; ++i) {
        server.send(text);
        std::unique_lock<std::mutex> lock(mutex);
        if (arrived.wait_for(lock, std::chrono::milliseconds(10), [&] { return receivedAt.has_value(); }))
            break;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        for (int i = 0; i < kMessages; ++i) {
            std::unique_lock<std::mutex> lock(mutex);
            receivedAt.reset();
            const auto sent = Clock::now();
            server.send(text);
            if (arrived.wait_for(lock, std::chrono::seconds(5), [&] { return receivedAt.has_value(); }))
                latencies.push_back(std::chrono::duration<double, std::micro>(*receivedAt - sent).count());
        }
    }
    stop = true;
    receiver.join();
    state.counters["p50_us"] = Bench::percentile(latencies, 0.50);
    state.counters["p99_us"] = Bench::percentile(latencies, 0.99);
    state.counters["received"] = static_cast<double>(latencies.size());
}
BENCHMARK(BM_SendToBlockedReceiver)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// CPU seconds of the whole process while the link idles for kIdleTime.
double idleCpu(const std::function<void()>& idle)
{
    const double before = cpuSeconds();
    idle();
    return cpuSeconds() - before;
}

void BM_IdleLinkCpu(benchmark::State& state)
{
    Pair pair;
    if (!pair.ready()) {
        state.SkipWithError("no connection");
        return;
    }
    IPCThreadContext context;
    context.start();
    context.createSocketThreadWorker(pair.client);
    double cpu = 0;
    for (auto _ : state)
        cpu = idleCpu([] { std::this_thread::sleep_for(kIdleTime); });
    state.counters["passes"] = static_cast<double>(context.worker()->passCount());
    context.destroySocketThreadWorker();
    context.stop();
    state.counters["cpu_ms"] = cpu * 1000;
}
BENCHMARK(BM_IdleLinkCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The reference: the same socket polled from a 0 ms timer on a thread of its own.
void BM_IdleZeroTimerPollingCpu(benchmark::State& state)
{
    Pair pair;
    if (!pair.ready()) {
        state.SkipWithError("no connection");
        return;
    }
    QThread thread;
    QTimer timer;
    timer.setInterval(0);
    timer.moveToThread(&thread);
    std::atomic<uint64_t> passes{0};
    QObject::connect(
        &timer, &QTimer::timeout, &timer,
        [&] {
            pair.client.processIncomingMessages();
            ++passes;
        },
        Qt::DirectConnection);
    QObject::connect(
        &thread, &QThread::started, &timer, [&] { timer.start(); }, Qt::DirectConnection);
    thread.start();
    double cpu = 0;
    for (auto _ : state)
        cpu = idleCpu([] { std::this_thread::sleep_for(kIdleTime); });
    QMetaObject::invokeMethod(
        &timer, [&] { timer.stop(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    state.counters["passes"] = static_cast<double>(passes.load());
    state.counters["cpu_ms"] = cpu * 1000;
}
BENCHMARK(BM_IdleZeroTimerPollingCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

constexpr int kLaunches = 5;

// The longest gap between two ticks of a 10 ms timer on the GUI thread while work runs there
// (it may run nested event loops).
double longestTimerGapMs(const std::function<void()>& work)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    Clock::time_point last = Clock::now();
    double longest = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    timer.start(10);
    last = Clock::now();
    work();
    const auto now = Clock::now();
    return std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
}

void runEventsFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

int engineLockHolder()
{
    std::string suffix;
    return ApplicationLauncher().isLicenseEngineRunning(suffix) ? std::stoi(suffix.substr(1)) : 0;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        runEventsFor(std::chrono::milliseconds(20));
    }
    return true;
}

// The real engine installed where the launcher looks, with the fake backend to probe; with a
// delay, a script that waits that long before it becomes the engine (a slow start: a loaded
// machine, a cold disk).
struct InstalledEngine {
    explicit InstalledEngine(int64_t delayMs) : fake(TestSupport::withoutProxies())
    {
        const std::string folder = TestSupport::engineAppFolder(env);
        boost::filesystem::create_directories(folder);
        TestSupport::writeFileText(folder + "/settings.json", R"({"environmentType":"production"})");
        TestSupport::writeFileText(folder + "/diagsettings.json", TestSupport::developerOverridesFor(fake).dump());
        const std::string program = licenseEnginePath();
        boost::filesystem::create_directories(boost::filesystem::path(program).parent_path());
        std::string target = TestSupport::engineBinaryPath();
        if (delayMs > 0) {
            target = env.home() + "/slow-engine";
            TestSupport::writeFileText(target, "#!/bin/sh\nsleep " + std::to_string(delayMs / 1000.0) + "\nexec '" +
                                                   TestSupport::engineBinaryPath() + "'\n");
            ::chmod(target.c_str(), 0755);
        }
        ready = fake.running() && ::symlink(target.c_str(), program.c_str()) == 0;
    }
    ~InstalledEngine() { stop(); }
    // Ends the launched (detached) engine and waits until its lock is free.
    bool stop()
    {
        return waitFor(
            [] {
                if (const int pid = engineLockHolder())
                    ::kill(pid, SIGKILL);
                return engineLockHolder() == 0;
            },
            std::chrono::seconds(10));
    }

    TestSupport::TestEnvironment env;
    TestSupport::FakeBackendProcess fake;
    bool ready = false;
};

struct LinkRecorder : IGuiClientCallback {
    int connected = 0;
    void onLoginStatusChanged(const LicenseEngineUIState&) override { }
    void onLoginInProgress() override { }
    void onLogoutResponse(const LogoutResponseMessage&) override { }
    void onNotificationsStateUpdated(const NotificationsState&, int) override { }
    void onComputerNameChanged(const ComputerName&) override { }
    void onEngineConnected(const LicenseEngineUIState&) override { ++connected; }
    void onInternetStatusChanged(bool) override { }
    void onLoginPressedResponse(bool) override { }
    void onProtocolHandlerResponse(bool) override { }
    void onEngineConnectionLost() override { }
    void onEngineReconnectFinished(const ErrorCode&) override { }
};

void reportStalls(benchmark::State& state, const std::vector<double>& stalls, int failures)
{
    state.counters["longest_stall_ms"] = stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
    state.counters["p50_stall_ms"] = Bench::percentile(stalls, 0.50);
    state.counters["launches"] = static_cast<double>(stalls.size());
    state.counters["failures"] = failures;
}

// kLaunches launches of the installed engine, none running before each; launch runs on the
// GUI thread under the timer and says whether it succeeded.
void measureLaunches(benchmark::State& state, const std::function<bool()>& launch)
{
    InstalledEngine engine(state.range(0));
    if (!engine.ready || !engine.stop()) {
        state.SkipWithError("no engine to launch");
        return;
    }
    std::vector<double> stalls;
    int failures = 0;
    for (auto _ : state) {
        for (int run = 0; run < kLaunches; ++run) {
            bool ok = false;
            stalls.push_back(longestTimerGapMs([&] { ok = launch(); }));
            failures += ok ? 0 : 1;
            engine.stop();
        }
    }
    reportStalls(state, stalls, failures);
}

// The connector launches the engine and connects; the stall spans the launch to the UI state.
void BM_GuiStallWhileTheConnectorLaunchesTheEngine(benchmark::State& state)
{
    measureLaunches(state, [] {
        IPCThreadContext context;
        LinkRecorder callback;
        auto connector = std::make_shared<LicenseEngineConnector>(context);
        auto client = std::make_shared<GuiClient>(callback, *connector);
        std::optional<ErrorCode> result;
        const bool ok = connector->start(client, [&](const ErrorCode& ended) { result = ended; }).ok() &&
                        waitFor([&] { return result.has_value(); }, std::chrono::seconds(150)) && result->ok() &&
                        waitFor([&] { return callback.connected > 0; }, std::chrono::seconds(30));
        client->disconnect();
        connector->disconnect();
        return ok;
    });
}
BENCHMARK(BM_GuiStallWhileTheConnectorLaunchesTheEngine)
    ->Arg(0)
    ->Arg(3000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The reference of the old link: the launcher's blocking launch called on the GUI thread.
void BM_GuiStallThroughABlockingLaunch(benchmark::State& state)
{
    measureLaunches(state, [] {
        std::string suffix;
        return ApplicationLauncher().launchLicenseEngine(suffix).ok();
    });
}
BENCHMARK(BM_GuiStallThroughABlockingLaunch)->Arg(0)->Arg(3000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The same timer with nothing else to do, for as long as a launch takes.
void BM_GuiStallIdleTimer(benchmark::State& state)
{
    std::vector<double> stalls;
    for (auto _ : state) {
        for (int launch = 0; launch < kLaunches; ++launch)
            stalls.push_back(longestTimerGapMs([] { runEventsFor(std::chrono::seconds(3)); }));
    }
    reportStalls(state, stalls, 0);
}
BENCHMARK(BM_GuiStallIdleTimer)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    spdlog::set_level(spdlog::level::warn);
    // The application has no listener of its own: the health check of the stand-in server
    // would otherwise be counted as the link's cost.
    setListenerHealthCheckIntervalForTesting(3600 * 1000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

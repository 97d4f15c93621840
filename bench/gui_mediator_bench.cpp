// The desktop application's mediator never holds the GUI thread: the longest gap between two
// ticks of a 5 ms heartbeat timer on the GUI thread while the mediator connects to the real
// engine, starts its runtime client, answers five reads of the redirect provider's address
// (discovery delayed 2 s) and posts 20 notices to a notification service that answers after
// 1 s, beside the longest gap of the same heartbeat while the application idles; the same
// heartbeat while the engine is killed six times right after the window connected, with the
// time from each kill to the window connected again. And the
// application's own version check through the runtime bundle, from `connectToRuntime` to
// `updateAvailableChanged`, beside `engine-client update-check` of the same product (a process
// that connects, asks and ends).
//
// Run it in a D-Bus session of its own (tools/keyring-session build/bench/gui_mediator_bench):
// without a session bus the notices are only warnings.

#include "BenchPaths.h"

#include "BenchSupport.h"
#include "EngineProcess.h"

#include "foundation/Clock.h"
#include "gui/GuiStorageContext.h"
#include "gui/TamRuntimeClient.h"
#include "gui/ZelkServiceMediator.h"
#include "test-support/ChildProcess.h"
#include "test-support/LogCapture.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlEngine>
#include <QTimer>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values);

// The longest gap between two ticks of a 5 ms timer while work runs (it may run its own
// nested event loops) and then for settle afterwards.
double longestStallMs(const std::function<void()>& work, std::chrono::milliseconds settle)
{
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    Clock::time_point last = Clock::now();
    double longest = 0;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    heartbeat.start(5);
    last = Clock::now();
    work();
    QEventLoop loop;
    QTimer::singleShot(settle, &loop, &QEventLoop::quit);
    loop.exec();
    return longest;
}

void BM_GuiThreadStallIdle(benchmark::State& state)
{
    double stall = 0;
    for (auto _ : state)
        stall = longestStallMs([] {}, std::chrono::seconds(10));
    state.counters["longest_stall_ms"] = stall;
}
BENCHMARK(BM_GuiThreadStallIdle)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_GuiThreadStallThroughMediatorWork(benchmark::State& state)
{
    TestEnvironment env;
    FakeBackendProcess fake(withoutProxies());
    if (!fake.running()) {
        state.SkipWithError("no fake backend");
        return;
    }
    boost::filesystem::create_directories(engineAppFolder(env));
    writeFileText(engineAppFolder(env) + "/settings.json", R"({"environmentType":"production"})");
    writeFileText(engineAppFolder(env) + "/diagsettings.json", developerOverridesFor(fake).dump());
    fake.addFaults(nlohmann::json::array({{{"match", "GET /rest/tam-redirect-provider"}, {"delayMs", 2000}}}));
    const bool bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
    std::unique_ptr<ChildProcess> notices;
    if (bus) {
        notices = std::make_unique<ChildProcess>(Bench::testProgramDir() + "/notification_server",
                                                 std::vector<std::string>{env.home() + "/notices.jsonl", "1000"});
        notices->readLine();
    }
    EngineProcess engine(env);
    if (!engine.waitUntilRunning()) {
        state.SkipWithError("no engine");
        return;
    }
    SystemClock clock;
    QQmlEngine qml;
    GuiStorageContext storage(clock);
    double stall = 0;
    int redirectAnswers = 0;
    for (auto _ : state) {
        ZelkServiceMediator mediator(qml, storage, false);
        QObject::connect(&mediator.redirectProvider(), &RedirectProviderLookup::redirectProviderURLChanged,
                         [&] { ++redirectAnswers; });
        mediator.initialiseQml();
        stall = longestStallMs(
            [&] {
                bool connectEnded = false;
                mediator.initialiseEngineConnection([&] { connectEnded = true; });
                // The rest of the work follows the connection attempt, as the window's does.
                while (!connectEnded)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                for (int read = 0; read < 5; ++read)
                    mediator.redirectProvider().redirectProviderURL();
                NotificationsState shutdown;
                shutdown.shutdownWarning = true;
                for (int notice = 0; notice < 20; ++notice) {
                    mediator.onNotificationsStateUpdated(shutdown, static_cast<int>(NotificationPageKind::Shutdown));
                    mediator.actions().cancelInstallationPage();
                }
            },
            std::chrono::seconds(5));
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["redirect_answers"] = redirectAnswers;
    state.counters["session_bus"] = bus ? 1 : 0;
}
BENCHMARK(BM_GuiThreadStallThroughMediatorWork)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The engine's settings pointing at the fake, and the runtime bundle where the window loads it.
void pointEngineAtFakeWithRuntimeBundle(const TestEnvironment& env, FakeBackendProcess& fake, const std::string& bundle)
{
    boost::filesystem::create_directories(engineAppFolder(env));
    writeFileText(engineAppFolder(env) + "/settings.json", R"({"environmentType":"production"})");
    writeFileText(engineAppFolder(env) + "/diagsettings.json", developerOverridesFor(fake).dump());
    const std::string folder = env.sharedDataDir() + "/Tarvoline/Tarvoline Runtime";
    boost::filesystem::create_directories(folder);
    boost::filesystem::create_symlink(bundle, folder + "/tarvoline-runtime-access.so");
}

// The engine killed as soon as the window is connected to it (the window's runtime client then
// makes its first contact through the runtime bundle), six times in a row: from each kill to the
// window connected to the engine launched in its place, and the longest gap of a 5 ms heartbeat
// on the GUI thread over all the rounds.
void BM_EngineKilledRightAfterTheWindowConnected(benchmark::State& state)
{
    const std::string bundle = Bench::buildDir() + "/lib/tarvoline-runtime-access.so";
    if (!boost::filesystem::exists(bundle)) {
        state.SkipWithError("the runtime bundle is not built");
        return;
    }
    TestEnvironment env;
    FakeBackendProcess fake(withoutProxies());
    if (!fake.running()) {
        state.SkipWithError("no fake backend");
        return;
    }
    pointEngineAtFakeWithRuntimeBundle(env, fake, bundle);
    // Where the window launches the engine from.
    const std::string programs = env.sharedDataDir() + "/Tarvoline/Rirovivoza Vadedar";
    boost::filesystem::create_directories(programs);
    boost::filesystem::create_symlink(engineBinaryPath(), programs + "/Tarvoline Dudever Aduriz");
    const auto engineSuffix = [] {
        std::string suffix;
        return ApplicationLauncher().isLicenseEngineRunning(suffix) ? suffix : std::string();
    };

    constexpr int kRounds = 6;
    std::vector<double> reconnects;
    double stall = 0;
    for (auto _ : state) {
        SystemClock clock;
        QQmlEngine qml;
        GuiStorageContext storage(clock);
        LogCapture log;
        auto mediator = std::make_unique<ZelkServiceMediator>(qml, storage, false);
        mediator->initialiseQml();
        const auto connections = [&] { return log.count("======== Mediator: licenseEngineConnected finished."); };
        // Handles one event at a time, so that the kill follows the window's line at once.
        const auto waitFor = [&](const std::function<bool()>& done, std::chrono::seconds bound) {
            const auto end = Clock::now() + bound;
            while (!done() && Clock::now() < end)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            return done();
        };
        mediator->initialiseEngineConnection();
        if (!waitFor([&] { return connections() == 1; }, std::chrono::seconds(60))) {
            state.SkipWithError("the window did not connect");
            return;
        }
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        Clock::time_point last = Clock::now();
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            stall = std::max(stall, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        heartbeat.start(5);
        for (int round = 0; round < kRounds; ++round) {
            const std::string suffix = engineSuffix();
            if (suffix.size() < 2) {
                state.SkipWithError("no engine holds the lock");
                return;
            }
            const auto killed = Clock::now();
            ::kill(std::stoi(suffix.substr(1)), SIGKILL);
            if (!waitFor([&] { return connections() == round + 2; }, std::chrono::seconds(60))) {
                state.SkipWithError("the window did not connect again");
                return;
            }
            reconnects.push_back(std::chrono::duration<double, std::milli>(Clock::now() - killed).count());
        }
        heartbeat.stop();
        mediator.reset();
        TamRuntimeClient::finishTeardowns();
        if (const std::string suffix = engineSuffix(); suffix.size() >= 2)
            ::kill(std::stoi(suffix.substr(1)), SIGKILL);
    }
    state.counters["kill_to_connected_p50_ms"] = median(reconnects);
    state.counters["kill_to_connected_max_ms"] = *std::max_element(reconnects.begin(), reconnects.end());
    state.counters["longest_stall_ms"] = stall;
}
BENCHMARK(BM_EngineKilledRightAfterTheWindowConnected)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The version service's answer: maintenance 1.10.1, major 2.0.0.
nlohmann::json versionAnswerFault()
{
    const nlohmann::json body = {{"minor", {{"version", "1.10.1"}, {"more-info-link", "https://example.com/minor"}}},
                                 {"major", {{"version", "2.0.0"}, {"more-info-link", "https://example.com/major"}}}};
    return nlohmann::json::array({{{"match", "GET /version/"}, {"status", 200}, {"body", body.dump()}}});
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_RuntimeClientUpdateNoticeBesideEngineClient(benchmark::State& state)
{
    const std::string bundle = Bench::buildDir() + "/lib/tarvoline-runtime-access.so";
    if (!boost::filesystem::exists(bundle)) {
        state.SkipWithError("the runtime bundle is not built");
        return;
    }
    TestEnvironment env;
    FakeBackendProcess fake(withoutProxies());
    if (!fake.running() || !fake.addFaults(versionAnswerFault())) {
        state.SkipWithError("no fake backend");
        return;
    }
    pointEngineAtFakeWithRuntimeBundle(env, fake, bundle);
    EngineProcess engine(env);
    if (!engine.waitUntilRunning()) {
        state.SkipWithError("no engine");
        return;
    }
    constexpr int kRuns = 10;
    std::vector<double> notice;
    std::vector<double> reference;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            TamRuntimeClient client;
            QEventLoop loop;
            QObject::connect(&client, &TamRuntimeClient::updateAvailableChanged, &loop, &QEventLoop::quit);
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
            const auto start = Clock::now();
            client.connectToRuntime();
            loop.exec();
            if (!client.updateAvailable()) {
                state.SkipWithError("no update notice");
                return;
            }
            notice.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            client.disconnectFromRuntime();

            const auto asked = Clock::now();
            ChildProcess check(std::string(ZELK_BIN_DIR) + "/engine-client",
                               {"--engine-pid", std::to_string(engine.pid()), "update-check",
                                TamRuntimeClient::kProductId, TamRuntimeClient::kInstalledVersion});
            if (check.wait() != 0) {
                state.SkipWithError("engine-client update-check failed");
                return;
            }
            reference.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        }
    }
    state.counters["notice_p50_ms"] = median(notice);
    state.counters["notice_max_ms"] = *std::max_element(notice.begin(), notice.end());
    state.counters["engine_client_p50_ms"] = median(reference);
    state.counters["ratio_p50"] = median(notice) / median(reference);
}
BENCHMARK(BM_RuntimeClientUpdateNoticeBesideEngineClient)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    spdlog::set_level(spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

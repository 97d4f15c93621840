// The desktop application's mediator never holds the GUI thread: the longest gap between two
// ticks of a 5 ms heartbeat timer on the GUI thread while the mediator connects to the real
// engine, starts its runtime client, answers five reads of the redirect provider's address
// (discovery delayed 2 s) and posts 20 notices to a notification service that answers after
// 1 s, beside the longest gap of the same heartbeat while the application idles.
//
// Run it in a D-Bus session of its own (tools/keyring-session build/bench/gui_mediator_bench):
// without a session bus the notices are only warnings.

#include "BenchPaths.h"

#include "BenchSupport.h"
#include "EngineProcess.h"

#include "foundation/Clock.h"
#include "gui/GuiStorageContext.h"
#include "gui/ZelkServiceMediator.h"
#include "test-support/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlEngine>
#include <QTimer>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

using Clock = std::chrono::steady_clock;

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
        QObject::connect(&mediator, &ZelkServiceMediator::redirectProviderURLChanged, [&] { ++redirectAnswers; });
        mediator.initialiseQml();
        stall = longestStallMs(
            [&] {
                mediator.initialiseEngineConnection();
                for (int read = 0; read < 5; ++read)
                    mediator.redirectProviderURL();
                NotificationsState shutdown;
                shutdown.shutdownWarning = true;
                for (int notice = 0; notice < 20; ++notice) {
                    mediator.onNotificationsStateUpdated(shutdown, static_cast<int>(NotificationPageKind::Shutdown));
                    mediator.cancelInstallationPage();
                }
            },
            std::chrono::seconds(5));
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["redirect_answers"] = redirectAnswers;
    state.counters["session_bus"] = bus ? 1 : 0;
}
BENCHMARK(BM_GuiThreadStallThroughMediatorWork)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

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

// The suite as its users meet it, each figure beside a reference measured in the same run:
// - a host's factory calls to the first result delivered through the bundles: a fresh host
//   (tools/bundle-test-host) with both bundles loaded calls CreateZelkClientService and
//   CreateTarvolineRuntimeService and asks for a version check (the engine has no internet, so
//   it answers at once), timed until the callback arrives; with the engine running, beside a
//   "ping" round trip to it from a new request socket, and cold (no engine: the client service
//   launches it), beside the engine program's own start to its first pingRsp;
// - "Sign In..." pressed in the desktop application's window (xdotool) until its log shows the
//   home page, beside the engine-side road alone on the same display (the engine, the browser
//   stand-in and the fake; a peer plays the application);
// - resident memory after an idle period (ZELK_BENCH_IDLE_SECONDS, 10 by default for a quick
//   run; the recorded figure is after 60) of the engine, the desktop application and one host
//   with both bundles, beside nngcat listening, the smallest Qt Quick window and the same host
//   with no bundle loaded.
//
// The window's figures need an X display and a keyring: tools/gui-session build/bench/suite_bench

#include "BenchPaths.h"

#include "BundleHost.h"
#include "EngineSessions.h"
#include "GuiBenchSupport.h"
#include "ipc/IPCAddress.h"

#include <benchmark/benchmark.h>

#include "../engine/tests/SignInRoad.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace Tarvoline::Zelk::GuiSession;
using namespace std::chrono_literals;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The display of the session, taken before any test environment hides it.
const std::string kDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
constexpr char kHighlightedButton[] = "#0B5CA3";

// Polls every 2 ms (waitUntil's 10 ms would blur the figures); whether it held in time.
bool waitClosely(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    while (!condition()) {
        if (SteadyClock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void setFigures(benchmark::State& state, const std::string& name, const std::vector<double>& times)
{
    state.counters[name + "_p50_ms"] = Bench::percentile(times, 0.5);
    state.counters[name + "_max_ms"] = Bench::percentile(times, 1.0);
}

// A member of a host's answer; null when there was no answer (the host ran out of time).
nlohmann::json field(const nlohmann::json& answer, const char* name)
{
    return answer.is_object() ? answer.value(name, nlohmann::json()) : nlohmann::json();
}

// A new host that loads both bundles; whether they loaded.
bool loadBundles(E2e::TestHost& host)
{
    return field(host.command("load " + E2e::clientServiceBundlePath()), "ok") == true &&
           field(host.command("rt_load " + E2e::runtimeBundlePath()), "ok") == true;
}

// The number of the object a host's create made, as text; "" when there is none.
std::string objectOf(const nlohmann::json& created)
{
    const nlohmann::json object = field(created, "object");
    return object.is_number() ? object.dump() : std::string();
}

// The times of one host's road to its first result, each since its first factory call.
struct FirstResult {
    double clientCreated = 0;  // CreateZelkClientService returned
    double runtimeCreated = 0;  // CreateTarvolineRuntimeService returned
    double resultDelivered = 0;  // the version check's callback arrived
};

// The figures of many roads, in the benchmark's counters.
struct FirstResults {
    void add(const FirstResult& road)
    {
        clientCreated.push_back(road.clientCreated);
        runtimeCreated.push_back(road.runtimeCreated - road.clientCreated);
        request.push_back(road.resultDelivered - road.runtimeCreated);
        whole.push_back(road.resultDelivered);
    }
    void report(benchmark::State& state) const
    {
        setFigures(state, "bundles", whole);
        state.counters["client_create_p50_ms"] = Bench::percentile(clientCreated, 0.5);
        state.counters["runtime_create_p50_ms"] = Bench::percentile(runtimeCreated, 0.5);
        state.counters["version_check_p50_ms"] = Bench::percentile(request, 0.5);
    }
    std::vector<double> clientCreated, runtimeCreated, request, whole;
};

// A fresh host's factory calls and version check; nothing when a step failed. Both objects are
// terminated afterwards, as a host quits.
std::optional<FirstResult> firstResult()
{
    E2e::TestHost host;
    if (!loadBundles(host))
        return std::nullopt;
    FirstResult road;
    const auto start = SteadyClock::now();
    const std::string client = objectOf(host.command("create", 60000));
    road.clientCreated = Bench::millisecondsSince(start);
    const std::string runtime = objectOf(host.command("rt_create", 60000));
    road.runtimeCreated = Bench::millisecondsSince(start);
    if (client.empty() || runtime.empty() ||
        field(host.command("rt_version " + runtime + " LINUX 1.0.0 g"), "result") != 0 ||
        host.waitForCallbacks(1, 30000).empty())
        return std::nullopt;
    road.resultDelivered = Bench::millisecondsSince(start);
    host.command("rt_terminate " + runtime);
    host.command("terminate " + client);
    return road;
}

struct NoInternetEngineFolder {
    NoInternetEngineFolder()
    {
        boost::filesystem::create_directories(engineAppFolder(env));
        writeFileText(engineAppFolder(env) + "/nointernet", "");
    }
    TestEnvironment env;
};

void BM_FirstResultThroughTheBundlesEngineRunning(benchmark::State& state)
{
    NoInternetEngineFolder folder;
    EngineProcess engine(folder.env);
    if (!engine.waitUntilRunning())
        return state.SkipWithError("no engine");
    FirstResults bundles;
    std::vector<double> pings;
    for (auto _ : state) {
        for (int round = 0; round < 20; ++round) {
            const auto road = firstResult();
            if (!road)
                return state.SkipWithError("a host got no result");
            bundles.add(*road);
            const auto start = SteadyClock::now();
            if (EngineClient::pingEngine(engine.pid(), 5000) == std::optional<std::string>("pingRsp"))
                pings.push_back(Bench::millisecondsSince(start));
        }
    }
    bundles.report(state);
    setFigures(state, "ref_ping", pings);
    state.counters["ratio_p50"] = Bench::percentile(bundles.whole, 0.5) /
                                  std::max(0.001, Bench::percentile(pings, 0.5));
    engine.signal(SIGTERM);
    engine.waitExit(20s);
}
BENCHMARK(BM_FirstResultThroughTheBundlesEngineRunning)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The engine program started directly until it answers a ping from a new request socket, sent
// as soon as its service socket is there.
std::optional<double> engineStartToPingMs(const TestEnvironment& env)
{
    EngineProcess engine(env, {}, false);
    const std::string socket = ipcAddressPath(makeZelkServiceAddress(processIdSuffix(engine.pid())));
    const auto start = SteadyClock::now();
    engine.release();
    const bool answered = waitClosely([&] { return ::access(socket.c_str(), F_OK) == 0; }, 20s) &&
                          EngineClient::pingEngine(engine.pid(), 5000) == std::optional<std::string>("pingRsp");
    const double took = Bench::millisecondsSince(start);
    engine.signal(SIGTERM);
    engine.waitExit(20s);
    return answered ? std::optional<double>(took) : std::nullopt;
}

void BM_FirstResultThroughTheBundlesCold(benchmark::State& state)
{
    NoInternetEngineFolder folder;
    E2e::InstalledEngine installed(Bench::binDir() + "/tarvoline-dudever-aduriz");
    FirstResults bundles;
    std::vector<double> starts;
    for (auto _ : state) {
        for (int round = 0; round < 10; ++round) {
            E2e::InstalledEngine::stopRunning();
            if (!waitUntil([] { return E2e::InstalledEngine::runningPid() == 0; }, 20000))
                return state.SkipWithError("an engine did not end");
            const auto road = firstResult();
            if (!road)
                return state.SkipWithError("a host got no result");
            bundles.add(*road);
            E2e::InstalledEngine::stopRunning();
            if (const auto started = engineStartToPingMs(folder.env))
                starts.push_back(*started);
        }
    }
    bundles.report(state);
    setFigures(state, "ref_engine_start_to_ping", starts);
    state.counters["ratio_p50"] = Bench::percentile(bundles.whole, 0.5) /
                                  std::max(0.001, Bench::percentile(starts, 0.5));
}
BENCHMARK(BM_FirstResultThroughTheBundlesCold)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The window's log line of the application's main thread that tells its page stack.
std::string stackLine(int pid, const std::string& stack)
{
    return "[" + std::to_string(pid) + "] Current stack: " + stack + "\n";
}

std::string mainLogPath(const TestEnvironment& env) { return engineAppFolder(env) + "/Logs/" + kMainLog + ".txt"; }

// The centre of "Sign In..." in the window, as "x y" in the window's coordinates: the page
// centres the button, and down the window's middle columns the highlighted colour is its alone
// (every other colour turned black, the trimmed box is the button's).
std::string signInButtonCentre(const std::string& window, const std::string& base)
{
    const std::string png = base + ".png";
    // The pointer starts in the middle of the screen, which can lie on the button: away from it,
    // the button shows its own colour, not the one it takes under the pointer.
    runCommand("xdotool", {"mousemove", "0", "0"}, base + "-away");
    if (!screenshot(window, png))
        return {};
    const int width = std::atoi(runCommand("identify", {"-format", "%w", png}, base + "-width").out.c_str());
    // A few pixels wide: ImageMagick finds no box in a column of one.
    const std::string column = "9x10000+" + std::to_string(width / 2 - 4) + "+0";
    const std::string box = runCommand("convert",
                                       {png, "-crop", column, "+repage", "-fill", "black", "+opaque",
                                        kHighlightedButton, "-format", "%@", "info:-"},
                                       base + "-box")
                                .out;
    int boxWidth = 0, height = 0, x = 0, y = 0;
    char cross = 0, plus1 = 0, plus2 = 0;
    std::istringstream fields(box);
    if (width <= 0 || !(fields >> boxWidth >> cross >> height >> plus1 >> x >> plus2 >> y) || height < 10)
        return {};
    return std::to_string(width / 2) + " " + std::to_string(y + height / 2);
}

// The marks of one sign-in from the window, each since the click.
struct WindowRound {
    int failedStep = 0;  // 0: every mark was reached
    double buttonMs = -1;  // the page logged the button's click
    double signedInMs = -1;  // the application logged the engine's news of the sign-in
    double homeMs = -1;  // the stack shows the home page
};

// The installed programs with the browser stand-in delivering each sign-in to the engine.
struct WindowSignIn {
    // One round: a fresh engine with no refresh token and a fresh window on its login page; the
    // click on "Sign In..." (xdotool, not waited for) and the log lines that follow it.
    WindowRound round(int number)
    {
        WindowRound marks;
        system.engine->signal(SIGTERM);
        system.engine->waitExit(20s);
        commandOutput("secret-tool clear account 'Tarvoline Rirovivoza Vadedar' 2>/dev/null");
        system.engine = std::make_unique<EngineProcess>(system.env);
        if (!system.engine->waitUntilRunning())
            return WindowRound{1};
        const std::string base = system.env.home() + "/round-" + std::to_string(number);
        Program app(installedApplication(system.env), {}, base + "-app");
        const std::string log = mainLogPath(system.env);
        const std::string prefix = "[" + std::to_string(app.pid()) + "] ";
        // The click only once the login page takes input: its "Page shown" line follows the stack's
        // (while it slides in, the page stack drops presses).
        if (!waitUntil(
                [&] {
                    const std::string text = readFileText(log);
                    const size_t stack = text.find(stackLine(app.pid(), "LoginPage | LoadingPage | HomePage"));
                    return stack != std::string::npos &&
                           text.find(prefix + "Page shown: LoginPage\n", stack) != std::string::npos;
                },
                60000))
            return WindowRound{2};
        std::string window, centre;
        waitUntil(
            [&] {
                window = windowId(windowTree(base + "-tree"), kWindowTitle);
                centre = window.empty() ? std::string() : signInButtonCentre(window, base + "-login");
                return !centre.empty();
            },
            30000);
        if (centre.empty())
            return WindowRound{3};
        const std::string x = centre.substr(0, centre.find(' ')), y = centre.substr(centre.find(' ') + 1);
        const size_t logged = readFileText(log).size();
        const auto start = SteadyClock::now();
        Program click("xdotool", {"mousemove", "--window", window, x, y, "click", "1"}, base + "-click");
        const auto mark = [&](double& at, const std::string& line) {
            if (at < 0 && readFileText(log).find(line, logged) != std::string::npos)
                at = Bench::millisecondsSince(start);
        };
        waitClosely(
            [&] {
                mark(marks.buttonMs, prefix + "SignIn button clicked");
                mark(marks.signedInMs, prefix + "Received logged in change: true");
                mark(marks.homeMs, stackLine(app.pid(), "HomePage"));
                return marks.homeMs >= 0;
            },
            60s);
        if (click.waitExit(10s) != 0)
            return WindowRound{4};
        if (marks.homeMs < 0)
            return WindowRound{5};
        app.kill(SIGTERM);
        app.waitExit(30s);
        return marks;
    }

    ScopedVariable display{"DISPLAY", kDisplay};
    Bench::InstalledSystem system;
    ScopedVariable deliver{"TARVOLINE_BROWSER_MODE", nullptr};
};

// The engine-side road alone, on a fresh engine and the same display as the window's: the
// engine program with a peer as the application, the sign-in delivered by the browser
// stand-in; from "loginPressed" to "loginStatusChanged". The sign-out afterwards takes the refresh token out of the keyring.
std::optional<double> engineSideSignInMs()
{
    TestEnvironment env;
    SignInRoad road{env};
    // The display the window's engine sees too: xdg-open, which hands the address to the
    // browser, takes a longer road on a display.
    ScopedVariable display{"DISPLAY", kDisplay};
    EngineWithGui program;
    if (program.start(road))
        return std::nullopt;
    GuiPeer& gui = *program.gui;
    const auto start = SteadyClock::now();
    if (gui.signIn(30s) != 1)
        return std::nullopt;
    const double took = Bench::millisecondsSince(start);
    gui.clear();
    gui.send("logoutPressed", {{"value", true}});
    if (!gui.waitFor("logoutResponse", 30s))
        return std::nullopt;
    return took;
}

void BM_SignInFromTheWindow(benchmark::State& state)
{
    if (kDisplay.empty())
        return state.SkipWithError("needs an X display: tools/gui-session build/bench/suite_bench");
    constexpr int kRounds = 10;
    std::vector<double> window, button, signedIn, road;
    for (auto _ : state) {
        {
            WindowSignIn signIn;
            if (!signIn.system.ready)
                return state.SkipWithError("no engine, fake backend or install");
            for (int round = 0; round < kRounds; ++round) {
                const WindowRound marks = signIn.round(round);
                if (marks.failedStep != 0)
                    return state.SkipWithError(
                        ("a window sign-in failed at step " + std::to_string(marks.failedStep)).c_str());
                window.push_back(marks.homeMs);
                button.push_back(marks.buttonMs);
                signedIn.push_back(marks.signedInMs);
            }
        }
        for (int round = 0; round < kRounds; ++round) {
            const auto took = engineSideSignInMs();
            if (!took)
                return state.SkipWithError("an engine-side sign-in failed");
            road.push_back(*took);
        }
    }
    setFigures(state, "window", window);
    // Where the window's time goes: to the page's click handler, to the engine's news of the
    // sign-in (-1 when a line was not seen).
    state.counters["window_button_p50_ms"] = Bench::percentile(button, 0.5);
    state.counters["window_signed_in_p50_ms"] = Bench::percentile(signedIn, 0.5);
    setFigures(state, "ref_engine_road", road);
    state.counters["ratio_p50"] = Bench::percentile(window, 0.5) / std::max(0.001, Bench::percentile(road, 0.5));
}
BENCHMARK(BM_SignInFromTheWindow)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

double residentMegabytes(int pid) { return static_cast<double>(Bench::statusField("VmRSS", pid)) / 1024.0; }

void BM_IdleResidentMemory(benchmark::State& state)
{
    if (kDisplay.empty())
        return state.SkipWithError("needs an X display: tools/gui-session build/bench/suite_bench");
    const char* configured = std::getenv("ZELK_BENCH_IDLE_SECONDS");
    const int idleSeconds = configured ? std::max(1, std::atoi(configured)) : 10;
    for (auto _ : state) {
        ScopedVariable display{"DISPLAY", kDisplay};
        Bench::InstalledSystem system;
        if (!system.ready)
            return state.SkipWithError("no engine, fake backend or install");
        Program app(installedApplication(system.env), {}, system.env.home() + "/app");
        const std::string signedOut = stackLine(app.pid(), "LoginPage | LoadingPage | HomePage");
        if (!waitUntil([&] { return readFileText(mainLogPath(system.env)).find(signedOut) != std::string::npos; },
                       60000))
            return state.SkipWithError("the window did not show its login page");
        E2e::TestHost host;
        if (!loadBundles(host) || objectOf(host.command("create", 60000)).empty() ||
            objectOf(host.command("rt_create", 60000)).empty())
            return state.SkipWithError("the host's objects were not made");

        E2e::TestHost bareHost;
        if (!bareHost.command("counts").is_object())
            return state.SkipWithError("the bare host does not answer");
        ChildProcess nngcat("/usr/bin/nngcat", {"--rep0", "--listen", "ipc://" + system.env.home() + "/reference",
                                                "--data", "pong", "--silent"});
        ChildProcess minimal(Bench::buildDir() + "/bench/minimal_quick_window", {});
        if (minimal.readLine(60000) != "first frame")
            return state.SkipWithError("the minimal window did not show");

        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        state.counters["idle_s"] = idleSeconds;
        state.counters["engine_mb"] = residentMegabytes(system.engine->pid());
        state.counters["ref_nngcat_mb"] = residentMegabytes(nngcat.pid());
        state.counters["app_mb"] = residentMegabytes(app.pid());
        state.counters["ref_minimal_window_mb"] = residentMegabytes(minimal.pid());
        state.counters["host_mb"] = residentMegabytes(host.pid());
        state.counters["ref_bare_host_mb"] = residentMegabytes(bareHost.pid());
        app.kill(SIGTERM);
        app.waitExit(30s);
    }
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

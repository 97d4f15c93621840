// The sign-in road with real processes (the engine program, the fake backend, xdg-open with the
// browser stand-in, a peer as the desktop application):
// - 20 sign-ins, each from "loginPressed" to "loginStatusChanged" (p50, p99, max in ms);
// - the desktop application's ping round trip while a sign-out waits on a revocation that the
//   fake delays by 2 s (p50, p99, max in ms).
// Outside a keyring session the refresh token is kept for the run only, which changes nothing
// here.
#include "BenchPaths.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "../engine/tests/SignInRoad.h"

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& times)
{
    state.counters[name + "_p50_ms"] = Bench::percentile(times, 0.50);
    state.counters[name + "_p99_ms"] = Bench::percentile(times, 0.99);
    state.counters[name + "_max_ms"] = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
}

// The road with the engine program running and the desktop application's peer connected.
struct Setup {
    const char* start() { return program.start(road); }

    TestEnvironment env;
    SignInRoad road{env};
    EngineWithGui program;
};

bool signOut(GuiPeer& gui)
{
    gui.clear();
    gui.send("logoutPressed", {{"value", true}});
    return gui.waitFor("logoutResponse", 30s) != nullptr;
}

// Each iteration on a fresh road: `body` runs once the engine program and the desktop
// application's peer are up, and says what went wrong, or nothing.
void onFreshRoad(benchmark::State& state, const std::function<const char*(Setup&, GuiPeer&)>& body)
{
    for (auto _ : state) {
        Setup setup;
        const char* error = setup.start();
        if (!error)
            error = body(setup, *setup.program.gui);
        if (error) {
            state.SkipWithError(error);
            return;
        }
    }
}

void BM_SignInRoundTrip(benchmark::State& state)
{
    onFreshRoad(state, [&](Setup&, GuiPeer& gui) -> const char* {
        std::vector<double> times;
        for (int i = 0; i < 20; ++i) {
            auto start = std::chrono::steady_clock::now();
            if (gui.signIn(30s) != 1)
                return "a sign-in did not complete";
            times.push_back(millisecondsSince(start));
            if (!signOut(gui))
                return "a sign-out did not complete";
        }
        report(state, "signin", times);
        return nullptr;
    });
}
BENCHMARK(BM_SignInRoundTrip)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_GuiPingDuringDelayedRevocation(benchmark::State& state)
{
    onFreshRoad(state, [&](Setup& setup, GuiPeer& gui) -> const char* {
        if (gui.signIn(30s) != 1)
            return "sign-in did not complete";
        setup.road.fake.addFaults(
            nlohmann::json::array({{{"match", "POST /idp/revoke"}, {"delayMs", 2000}, {"times", 1}}}));
        gui.clear();
        gui.send("logoutPressed", {{"value", true}});
        std::vector<double> times;
        auto signedOut = [&] {
            for (const auto& message : gui.messages())
                if (message.messageType == "logoutResponse")
                    return true;
            return false;
        };
        while (!signedOut() && times.size() < 10000) {
            gui.clear();
            auto start = std::chrono::steady_clock::now();
            gui.send("ping");
            if (!gui.waitFor("pingRsp", 30s))
                return "a ping went unanswered";
            times.push_back(millisecondsSince(start));
        }
        report(state, "ping", times);
        state.counters["pings"] = static_cast<double>(times.size());
        return nullptr;
    });
}
BENCHMARK(BM_GuiPingDuringDelayedRevocation)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

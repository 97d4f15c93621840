// A careless peer of the engine's client endpoint: registers clients as fast as the engine
// answers, from four threads, keeping each request connection open so that its client stays
// registered.
//
//   connect_storm <engine pid> <seconds> host|dial
//
// "host": host clients, which never dial their channel (a host dials it only to send on it, so
// the engine keeps such a client for as long as its connection lasts). "dial": runtime clients,
// each of whose channels it dials and keeps; a thread registers its next one only once the
// last one's channel is connected.
//
// Holds every client it registered, until it ends. Prints "full" once each thread's last connect
// was refused, and at the end (after <seconds>, or at SIGTERM) "accepted <n> refused <m>";
// exits 0, or 2 on bad arguments.

#include "ClientPeers.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

constexpr int kThreads = 4;
constexpr int32_t kHostClient = 0;
constexpr int32_t kRuntimeClient = 1;

volatile std::sig_atomic_t stopRequested = 0;

void onTerm(int) { stopRequested = 1; }

std::string nextAddress(const char* prefix)
{
    static std::atomic<unsigned> counter{0};
    char hex[33];
    std::snprintf(hex, sizeof hex, "%016x%016x", static_cast<unsigned>(::getpid()), ++counter);
    return std::string("ipc:///tmp/") + prefix + hex;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const pid_t enginePid = static_cast<pid_t>(std::atol(argv[1]));
    const int seconds = std::atoi(argv[2]);
    const std::string kind = argv[3];
    const bool dial = kind == "dial";
    if (enginePid <= 0 || seconds <= 0 || (!dial && kind != "host"))
        return 2;
    // Its stdout holds its own lines alone: what the sockets log (a close that takes its time on
    // a loaded machine) goes to stderr.
    spdlog::default_logger()->sinks() = {std::make_shared<spdlog::sinks::stderr_color_sink_mt>()};
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    std::signal(SIGTERM, onTerm);
    std::atomic<int> accepted{0};
    std::atomic<int> refusals{0};
    std::atomic<bool> saidFull{false};
    // Threads whose last connect was refused. When that is all of them, the storm knows every
    // client it holds, and in "dial" each one's channel is connected (a thread dials before its
    // next connect): the engine would take a place from an undialled one first.
    std::atomic<int> refusing{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto running = [&] { return !stopRequested && std::chrono::steady_clock::now() < end; };
    struct Held {
        std::unique_ptr<ServiceClient> client;
        std::unique_ptr<PairPeer> channel;
    };
    std::vector<std::vector<Held>> held(kThreads);
    auto storm = [&](std::vector<Held>& clients) {
        bool refused = false;
        while (running()) {
            auto client = std::make_unique<ServiceClient>(enginePid, nextAddress(dial ? "T1_1.0.rt." : "T1_1.0.lic."));
            auto answer = client->connect(dial ? kRuntimeClient : kHostClient);
            if (answer && answer->connectionSuccesful) {
                ++accepted;
                if (refused) {
                    refused = false;
                    --refusing;
                }
                std::unique_ptr<PairPeer> channel;
                if (dial) {
                    channel = std::make_unique<PairPeer>(client->address, client->address);
                    while (running() && !channel->connected())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                clients.push_back({std::move(client), std::move(channel)});
            } else if (answer) {
                ++refusals;
                if (!refused) {
                    refused = true;
                    if (++refusing == kThreads && !saidFull.exchange(true)) {
                        std::printf("full\n");
                        std::fflush(stdout);
                    }
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (std::vector<Held>& clients : held)
        threads.emplace_back(storm, std::ref(clients));
    for (std::thread& thread : threads)
        thread.join();
    std::printf("accepted %d refused %d\n", accepted.load(), refusals.load());
    std::fflush(stdout);
    // Its clients go with the process, as those of a host that ends do: closing each in turn
    // takes long on a loaded machine, and is nothing the storm is about.
    std::_Exit(0);
}

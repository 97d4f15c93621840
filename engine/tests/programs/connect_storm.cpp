// A careless peer of the engine's client endpoint: registers runtime clients as fast as the engine
// answers, from four threads, keeping each request connection open so that its client stays
// registered; with "dial", it also dials each client's channel (and keeps it), else never.
//
//   connect_storm <engine pid> <seconds> [<connections held> [dial]]
//
// Holds at most <connections held> (default 400) request connections: beyond, a thread closes its
// oldest one (its client leaves) before the next connect. Prints "full" once the engine first
// refuses one, and at the end (after <seconds>, or at SIGTERM) "accepted <n> refused <m>"; exits
// 0, or 2 on bad arguments.

#include "ClientPeers.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

constexpr int kThreads = 4;

volatile std::sig_atomic_t stopRequested = 0;

void onTerm(int) { stopRequested = 1; }

std::string nextAddress()
{
    static std::atomic<unsigned> counter{0};
    char hex[33];
    std::snprintf(hex, sizeof hex, "%016x%016x", static_cast<unsigned>(::getpid()), ++counter);
    return std::string("ipc:///tmp/T1_1.0.rt.") + hex;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const pid_t enginePid = static_cast<pid_t>(std::atol(argv[1]));
    const int seconds = std::atoi(argv[2]);
    const size_t held = argc > 3 ? static_cast<size_t>(std::atol(argv[3])) : 400;
    const bool dial = argc > 4 && std::string(argv[4]) == "dial";
    if (enginePid <= 0 || seconds <= 0 || held == 0 || (argc > 4 && !dial))
        return 2;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    std::signal(SIGTERM, onTerm);
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    struct Held {
        std::unique_ptr<ServiceClient> client;
        std::unique_ptr<PairPeer> channel;
    };
    auto storm = [&] {
        std::deque<Held> clients;
        while (!stopRequested && std::chrono::steady_clock::now() < end) {
            if (clients.size() >= held / kThreads)
                clients.pop_front();
            auto client = std::make_unique<ServiceClient>(enginePid, nextAddress());
            auto answer = client->connect(1);
            if (answer && answer->connectionSuccesful) {
                ++accepted;
                std::unique_ptr<PairPeer> channel;
                if (dial)
                    channel = std::make_unique<PairPeer>(client->address, client->address);
                clients.push_back({std::move(client), std::move(channel)});
            } else if (answer && ++refused == 1) {
                std::printf("full\n");
                std::fflush(stdout);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(storm);
    for (std::thread& thread : threads)
        thread.join();
    std::printf("accepted %d refused %d\n", accepted.load(), refused.load());
    std::fflush(stdout);
    return 0;
}

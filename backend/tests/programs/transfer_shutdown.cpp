// Starts a GET that the server holds, says "requested" and waits for SIGUSR1 (the test's word
// that the server has the request); then shuts the transport down. The shutdown must give the
// running transfer its time, then abort it: the held request must have ended with a failure and
// its thread must be joined, although the server never answers. Prints what the shutdown took
// and, on a fault, what went wrong (the exit code names it).

#include "backend/HttpTimeouts.h"
#include "backend/HttpTransfer.h"
#include "backend/LibCurlTransfer.h"
#include "test-support/TestEnvironment.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

using namespace Tarvoline::Zelk;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: transfer_shutdown URL\n");
        return 2;
    }
    // Blocked before any thread starts, so that every thread inherits the mask and the word
    // only ends the wait below.
    sigset_t word;
    sigemptyset(&word);
    sigaddset(&word, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &word, nullptr);

    const int threadsBefore = TestSupport::processThreadCount();
    auto transfer = std::make_unique<LibCurlTransfer>();
    if (transfer->init("TransferShutdown").failed())
        return 3;
    auto pending = transfer->getAsync(argv[1]);
    std::printf("requested\n");
    std::fflush(stdout);
    int received = 0;
    sigwait(&word, &received);
    // A shutdown that waits for the request's own end waits for a minute or more (its stall
    // bound): the alarm ends the program long after the shutdown's bound and before the test's.
    alarm(200);

    auto start = std::chrono::steady_clock::now();
    transfer->shutdown();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("shutdown took %lld ms\n", static_cast<long long>(took.count()));
    if (took.count() < HttpTimeouts::kShutdownWaitMilliseconds) {
        std::printf("the shutdown did not give the running transfer its time\n");
        return 1;
    }
    if (pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::printf("the held request still runs after the shutdown\n");
        return 4;
    }
    const ErrorCode result = pending.get().result;
    std::printf("the held request ended (%s): %s\n", failureCause(result).c_str(), result.toString().c_str());
    if (!result.failed()) {
        std::printf("the held request succeeded\n");
        return 5;
    }
    transfer.reset();
    if (!TestSupport::threadCountReturnsTo(threadsBefore)) {
        std::printf("%d threads left, %d before\n", TestSupport::processThreadCount(), threadsBefore);
        return 6;
    }
    return 0;
}

// Starts a GET that the server holds and shuts the transport down: the shutdown must end within
// its bound, the held request must have ended with a failure and its thread must be joined.

#include "backend/HttpTimeouts.h"
#include "backend/LibCurlTransfer.h"
#include "test-support/TestEnvironment.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace Tarvoline::Zelk;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: transfer_shutdown URL\n");
        return 2;
    }
    const int threadsBefore = TestSupport::processThreadCount();
    auto transfer = std::make_unique<LibCurlTransfer>();
    if (transfer->init("TransferShutdown").failed())
        return 3;
    auto pending = transfer->getAsync(argv[1]);
    // Let the request reach the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    transfer->shutdown();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("shutdown took %lld ms\n", static_cast<long long>(took.count()));
    if (pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::printf("the held request still runs after the shutdown\n");
        return 4;
    }
    if (!pending.get().result.failed()) {
        std::printf("the held request succeeded\n");
        return 5;
    }
    transfer.reset();
    if (!TestSupport::threadCountReturnsTo(threadsBefore)) {
        std::printf("%d threads left, %d before\n", TestSupport::processThreadCount(), threadsBefore);
        return 6;
    }
    return took.count() <= HttpTimeouts::kShutdownWaitMilliseconds + 1000 ? 0 : 1;
}

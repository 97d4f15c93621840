// Starts a GET that the server holds, shuts the transport down and leaves: the shutdown must
// end within its bound and the process must exit cleanly with the transfer still running.

#include "backend/HttpTimeouts.h"
#include "backend/LibCurlTransfer.h"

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
    auto transfer = std::make_unique<LibCurlTransfer>();
    if (transfer->init("TransferShutdown").failed())
        return 3;
    auto pending = transfer->getAsync(argv[1]);
    // Let the request reach the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    transfer->shutdown();
    transfer.reset();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("shutdown took %lld ms\n", static_cast<long long>(took.count()));
    if (pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        std::printf("the held request ended early\n");
        return 4;
    }
    return took.count() <= HttpTimeouts::kShutdownWaitMilliseconds + 1000 ? 0 : 1;
}

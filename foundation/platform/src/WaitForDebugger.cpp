/*
 * Blocks the calling thread until a tracer such as a debugger attaches, rechecking
 * /proc/self/status every 100 ms.
 */
#include "foundation/Storage.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace Tarvoline::Zelk {

namespace {

bool tracerAttached()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0)
            return std::stol(line.substr(10)) != 0;
    }
    return false;
}

}  // namespace

void waitForDebugger()
{
    while (!tracerAttached())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace Tarvoline::Zelk

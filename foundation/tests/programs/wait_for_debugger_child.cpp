// Waits for a debugger, then says so on stdout and exits 0.
#include "foundation/Storage.h"

#include <cstdio>
#include <unistd.h>

int main()
{
    std::puts("waiting");
    std::fflush(stdout);
    Tarvoline::Zelk::waitForDebugger();
    std::puts("attached");
    std::fflush(stdout);
    // No exit handlers: a leak checker refuses to run under a tracer.
    _exit(0);
}

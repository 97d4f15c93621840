// Waits for a debugger, then says so on stdout and exits 0.
#include "foundation/Storage.h"

#include <cstdio>

int main()
{
    std::puts("waiting");
    std::fflush(stdout);
    Tarvoline::Zelk::waitForDebugger();
    std::puts("attached");
    return 0;
}

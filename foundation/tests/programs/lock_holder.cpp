// Test fixture: takes the instance lock of the program named by its first argument
// ("LicenseEngine" without one) through the real checker, says "holding <pid>" and sleeps.
// Refused: the engine's line on stderr and exit code 1. Installed as the engine by tests.

#include "foundation/PlatformServices.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace Tarvoline::Zelk;
    std::string name = argc > 1 ? argv[1] : "LicenseEngine";
    auto checker = platformServices().createSingleInstanceChecker(name);
    if (!checker->isOnlyInstance()) {
        std::fputs("There's another instance of this application running. Exiting\n", stderr);
        return 1;
    }
    checker.reset();  // the lock outlives the checker
    std::printf("holding %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    for (int i = 0; i < 600; ++i)  // bounded: a test that forgets us cannot leave us forever
        ::usleep(100000);
    return 0;
}

// Test fixture: launches the engine the way a host process would, from a hostile starting
// point: SIGTERM, SIGINT and SIGHUP blocked on every thread, SIGUSR1 ignored, and an
// inheritable descriptor open on the file named by the first argument. Prints
// "<error value> <suffix>" and sleeps until killed (bounded).

#include "foundation/ApplicationLauncher.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    std::signal(SIGUSR1, SIG_IGN);
    if (argc > 1 && ::open(argv[1], O_RDONLY) < 0)  // deliberately inheritable
        return 2;

    Tarvoline::Zelk::ApplicationLauncher launcher;
    std::string suffix;
    Tarvoline::Zelk::ErrorCode result = launcher.launchLicenseEngine(suffix);
    std::printf("%d %s\n", result.value(), suffix.c_str());
    std::fflush(stdout);
    for (int i = 0; i < 600; ++i)
        ::usleep(100000);
    return 0;
}

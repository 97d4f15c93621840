// Test fixture installed as the engine: starts and sleeps without ever taking the engine's
// instance lock. Writes its pid to $HOME/silent_sleeper.pid so the test can end it.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main()
{
    if (const char* home = std::getenv("HOME")) {
        if (FILE* file = std::fopen((std::string(home) + "/silent_sleeper.pid").c_str(), "w")) {
            std::fprintf(file, "%d\n", static_cast<int>(::getpid()));
            std::fclose(file);
        }
    }
    for (int i = 0; i < 600; ++i)  // bounded: a test that forgets us cannot leave us forever
        ::usleep(100000);
    return 0;
}

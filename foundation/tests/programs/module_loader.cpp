// Test fixture: loads the shared object named by its first argument, says "loaded" and sleeps
// until killed (bounded). Exit code 2 when the object cannot be loaded.

#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 2;
    }
    std::printf("loaded\n");
    std::fflush(stdout);
    for (int i = 0; i < 600; ++i)
        ::usleep(100000);
    return 0;
}

// Sets up logging as a program does at start, logs one line and shuts logging down.
//   logging_probe <log name> <console 0|1> <thread ids 0|1> <message>
#include "foundation/Logging.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: logging_probe <log name> <console 0|1> <thread ids 0|1> <message>\n");
        return 2;
    }
    using namespace Tarvoline::Zelk;
    initLogging(argv[1], std::string(argv[2]) == "1", std::string(argv[3]) == "1");
    spdlog::info("{}", argv[4]);
    shutdownLogging();
    return 0;
}

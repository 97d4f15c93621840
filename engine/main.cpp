/*
 * Passes every argument, program name first, to the mode dispatch.
 */
#include "engine/EngineEntry.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv, argv + argc);
    return Tarvoline::Zelk::dispatchMode(arguments);
}

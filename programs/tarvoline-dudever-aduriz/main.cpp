/*
 * Turns the command line into strings and hands them to dispatchMode, with a factory that builds a
 * RuntimeServiceHandler for a given EngineContext.
 */
#include "engine/EngineContext.h"
#include "engine/EngineEntry.h"
#include "runtime-services/RuntimeServiceHandler.h"

#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace Tarvoline::Zelk;
    // Copies every argument into its own string, the program name in argv[0] included.
    std::vector<std::string> arguments(argv, argv + argc);
    // The factory's handler is returned as a unique_ptr, so whoever calls the factory owns it.
    return dispatchMode(arguments, [](EngineContext& context) -> std::unique_ptr<IRuntimeServiceHandler> {
        return std::make_unique<RuntimeServiceHandler>(context);
    });
}

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

class EngineContext;
class IRuntimeServiceHandler;

// Makes the engine's runtime-service handler on the context; the program's entry hands it in,
// so the engine itself names no runtime service.
using RuntimeHandlerFactory = std::function<std::unique_ptr<IRuntimeServiceHandler>(EngineContext&)>;

enum class EngineMode : int32_t {
    Run = 0,
    Help = 1,
    RedirectTest = 2,
};

enum class EngineExitCode : int {
    Success = 0,
    AlreadyRunning = 1,
    StartFailed = 2,
};

struct EngineOptions {
    EngineMode mode = EngineMode::Run;
    int32_t delayOnExitMs = 0;
};

// The engine's entry: parses the arguments (program path first) and runs one mode.
int dispatchMode(const std::vector<std::string>& arguments, const RuntimeHandlerFactory& runtimeHandlerFactory);
// Fills the options; an unreadable command line prints the parser's text and the usage on
// the standard error stream and leaves the options unchanged.
bool parseCommandLine(const std::vector<std::string>& arguments, EngineOptions& options);
// Writes the usage text to the standard error stream.
void printUsage();
// The usage text itself.
std::string usageText();

int runEngineMode(const EngineOptions& options, const RuntimeHandlerFactory& runtimeHandlerFactory);
int runRedirectTestMode();

}  // namespace Tarvoline::Zelk

#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

// Receives the engine's answer to a shutdown request.
class IShutdownAnswerListener {
public:
    virtual ~IShutdownAnswerListener() = default;
    virtual void onShutdownCancelled() = 0;
    virtual void onShutdownDone() = 0;
};

// Where a shutdown exchange stands.
enum class ShutdownState : int {
    Initial = 0,
    RequestPending = 1,  // the channel is connected
    Cancelled = 2,
    Done = 3,
};

// The helper's command line, and the receiver of the engine's answer. One thread.
struct UpdateHelperOptions : IShutdownAnswerListener {
    bool shutdownForUpdate = false;  // --shutdown-for-update
    bool shutdownModuleProcesses = false;  // --shutdown-module-processes
    std::string title;  // --title <text>
    std::string checkModule;  // --checkModule <name>
    std::string checkProcess;  // --checkProcess <name>
    bool showUsage = false;  // --help
    ShutdownState shutdownState = ShutdownState::Initial;

    void onShutdownCancelled() override { shutdownState = ShutdownState::Cancelled; }
    void onShutdownDone() override { shutdownState = ShutdownState::Done; }
};

// Fills the options from the arguments (the first, the program's path, is skipped). A value
// option takes the next argument whatever it looks like; a later one replaces an earlier value;
// --help asks for the usage text; anything else is ignored. A value option given last has no
// value: its name comes back, and the options must not be acted on (a forgotten --checkModule
// value must not read as "may proceed").
std::optional<std::string> parseUpdateHelperOptions(const std::vector<std::string>& arguments,
                                                    UpdateHelperOptions& options);

// Writes the usage text to the standard output.
void printUpdateHelperUsage();

}  // namespace Tarvoline::Zelk

#pragma once

#include "foundation/ErrorCode.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

// What the desktop application is asked to show. The desktop application fills the same record
// from its own command line; the launcher ignores redirectUri.
struct GuiLaunchOptions {
    std::optional<std::string> redirectUri;
    bool fromLicenseEngine = false;
    bool showNoInternetError = false;
    bool wait = false;
    bool enableQmlDebugger = false;
    bool waitForQmlDebugger = false;
    bool showShutdownRequest = false;
    bool showMinVersionWarning = false;
};

// An engine start that nobody waits for (ApplicationLauncher::startLicenseEngine): the caller
// asks poll, as often as it likes, how the start went. Copyable; any thread.
class EngineStart {
public:
    enum class State { Starting, Running, Failed };

    // Running: idSuffix = "_<pid>" of the engine holding the engine's instance lock (the one
    // started, or another that took the lock first). Failed: the started program ended and no
    // engine holds the lock. Starting: neither yet (idSuffix cleared). Never blocks.
    State poll(std::string& idSuffix) const;
    // The started program's pid; 0 when an engine was running already and none was started.
    int pid() const { return pid_; }

private:
    friend class ApplicationLauncher;
    int pid_ = 0;
    std::shared_ptr<const std::atomic<bool>> exited_;
};

// Finds and starts the suite's programs and opens web addresses in the user's browser.
// Started programs are detached: a session of their own, no inherited descriptors above 2,
// default signal handling with nothing blocked; each child is reaped by a thread of its own,
// so no zombie stays behind in the launching process. Those threads stop and are joined by
// shutdownChildReaper or at the process's exit.
class ApplicationLauncher {
public:
    virtual ~ApplicationLauncher() = default;

    // Starts the engine unless one runs. Success: idSuffix = "_<pid>" of the engine that holds
    // the engine's instance lock (the running one, or the one started now).
    // Blocks up to 2 s while the started engine takes its lock; still starting after that, the
    // suffix names the started program.
    virtual ErrorCode launchLicenseEngine(std::string& idSuffix);
    // The same start without the wait: returns once the program runs (or an engine was running
    // already); `start` then tells how it goes on. Failure as for launchLicenseEngine.
    ErrorCode startLicenseEngine(EngineStart& start);
    virtual ErrorCode launchActivationManager(const GuiLaunchOptions& options);
    // Only "http://" and "https://" addresses are opened (through xdg-open, not waited for).
    virtual ErrorCode openUrl(const std::string& url);
    virtual bool isDownloadAssistantInstalled();
    virtual bool isDownloadAssistantRunning();
    virtual ErrorCode launchDownloadAssistant();
    // The instance-lock probe: true with idSuffix = "_<pid>" of the live engine, else false and "".
    virtual bool isLicenseEngineRunning(std::string& idSuffix);

    void initialise() { }
};

// Stops and joins the threads that wait for started children; code that is unloaded from a host
// process calls it before it goes. Children still running are then left to the process's exit.
// Children started afterwards are reaped again.
void shutdownChildReaper();

// "_" + the decimal pid.
std::string formatProcessIdSuffix(int pid);

// The engine's program: directory(SharedData, "Rirovivoza Vadedar") + "/Tarvoline Dudever Aduriz".
std::string licenseEnginePath();

// Starts the program (an absolute path) detached with these arguments (empty ones skipped).
// Success: idSuffix = "_<pid>" of the child. Failure: {errorCode, "", "launchApplicationAtURL failed"}.
// The activate flag has no meaning here; it is kept for the callers' sake.
ErrorCode launchApplicationAtUrl(const std::string& program, ZelkErrorCode errorCode, bool activate,
                                 const std::vector<std::string>& arguments, std::string& idSuffix);

// Resolves the bundle identifier through its desktop entry and starts its program with the
// entry's arguments followed by these. No usable entry: {errorCode, "", "launchProcessWithBundleID failed"}.
ErrorCode launchProcessWithBundleID(const std::string& bundleId, ZelkErrorCode errorCode,
                                    const std::vector<std::string>& arguments);

// The desktop application's arguments for these options.
std::vector<std::string> buildGuiArguments(const GuiLaunchOptions& options);

// The instance-lock probe for a bundle identifier: true with "_<pid>", else false and "".
bool findRunningApplication(const std::string& bundleId, std::string& idSuffix);

// A desktop entry's command: the program (absolute, executable) and its own arguments.
struct DesktopEntryCommand {
    std::string program;
    std::vector<std::string> arguments;
};

// "<bundle id>.desktop" in $XDG_DATA_HOME/applications, then in each $XDG_DATA_DIRS entry
// + "/applications"; the first file found decides. No value when there is none, when it is
// Hidden, or when its Exec gives no executable program.
std::optional<DesktopEntryCommand> findDesktopEntry(const std::string& bundleId);

// An Exec value split by the desktop-entry quoting rules, field codes dropped and "%%" made
// "%". No value when the quoting is broken or a field code is unknown.
std::optional<std::vector<std::string>> splitDesktopExec(const std::string& exec);

}  // namespace Tarvoline::Zelk

#pragma once

#include "engine/ShownText.h"
#include "foundation/ProcessChecks.h"
#include "foundation/Worker.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

// How the update coordination looks for the holders of a module and at the time. The scan has
// the form of findProcessesUsingFile; the worker thread of a module-lock check calls its own
// copy of it, so a scan must not refer to anything that may end before the engine does.
struct ModuleLockProbe {
    using ScanFunction = std::function<bool(const std::string& path, std::vector<std::string>* names)>;
    ScanFunction scan = findProcessesUsingFile;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// The result of a module-lock check: the number of holders it found, for the request it
// counted for.
struct ModuleLockCount {
    uint64_t requestId = 0;
    unsigned count = 0;
};

// An installer's request to free a module, while the engine core follows it.
struct PendingShutdownRequest {
    bool pending = false;
    bool shutdownZelkClients = false;
    std::string modulePath;  // emptied once no process holds the module
    std::string title;  // as shown: within kMaxShownTitleBytes
    uint64_t requestId = 0;  // counts every request, so a late check result can be told apart
    // The check that runs, at most one at a time; its worker shares nothing but the promise.
    std::future<ModuleLockCount> moduleLockCheck;
    std::optional<std::chrono::steady_clock::time_point> lastCheckStart;
    unsigned lockingProcessCount = 0;
    unsigned lastLockingProcessCount = 0;
    bool noClientsLogged = false;
    bool shortenedLogged = false;  // the request was shortened for the GUI, and the log said so
    // Set when the GUI left while only holders of the module blocked the request.
    std::optional<std::chrono::steady_clock::time_point> guiGoneGraceEnd;
};

// A new module-lock check starts at most this often.
constexpr std::chrono::milliseconds kModuleLockCheckInterval{500};
// How long a request blocked only by holders of its module outlives the GUI's disconnect.
constexpr std::chrono::seconds kGuiGoneGrace{5};

// What the desktop application is shown of a request is cut to these, in whole characters (and
// each name to kMaxShownNameBytes): far more than its dialog shows (a title of hundreds of
// characters in any script, names longer than any file name).
constexpr size_t kMaxShownTitleBytes = 2048;
constexpr size_t kMaxShownNames = 64;

// The applications a request lists, in the order added, each once: every name made valid
// UTF-8 (a byte that is not becomes U+FFFD) and cut to kMaxShownNameBytes, and at most
// kMaxShownNames of them.
class ShownNames {
public:
    void add(const std::string& name);
    const std::vector<std::string>& names() const { return names_; }
    // Whether a name was cut or left out.
    bool shortened() const { return shortened_; }

private:
    std::vector<std::string> names_;
    bool shortened_ = false;
};

// The module-lock check: counts the holders of the path on a thread of the worker.
std::future<ModuleLockCount> moduleLockCheckTask(Worker& worker, uint64_t requestId, std::string modulePath,
                                                 ModuleLockProbe::ScanFunction scan);

}  // namespace Tarvoline::Zelk

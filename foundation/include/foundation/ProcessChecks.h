#pragma once

#include <string>
#include <vector>

namespace Tarvoline::Zelk {

// Whether some process has the file mapped (a loaded module) or open through a descriptor:
// a path counts when, lower-cased, it ends with the lower-cased query. With names, one
// process name is appended per matching mapped path and per matching descriptor, and the
// answer is whether any was found. Reads every process in /proc the caller may read (a user's
// own; all of them for root). When /proc cannot be read at all the file counts as in use
// (an error is logged and the name "unknown" appended): replacing a module in use is worse
// than waiting. An empty query matches nothing.
bool findProcessesUsingFile(const std::string& path, std::vector<std::string>* names = nullptr);

// The same over another proc tree (tests pass a fixture tree).
bool findProcessesUsingFileIn(const std::string& procRoot, const std::string& path, std::vector<std::string>* names);

// Whether the executable of some readable process ends with this text (byte-exact, letter
// case included; "" matches every process whose executable can be read).
bool isProcessRunning(const std::string& executableSuffix);

// Whether a process of the calling user runs exactly this executable file.
bool isUserProcessRunningExecutable(const std::string& path);

}  // namespace Tarvoline::Zelk

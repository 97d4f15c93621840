#pragma once

// The paths through which this process's sockets dial: one symbolic link per dialled ipc path,
// in a folder of the process's own, so that a closing socket can stop its dialler from reaching
// its peer again without touching any other socket's connections (see the source file for why).
//
// Every call may come from any thread; the instance is never destroyed.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

class DialLinks {
public:
    static DialLinks& instance();

    // A new link to path (an ipc socket's path), or nothing when none could be made: the path is
    // then dialled as it is. The folder is made with the first link.
    std::optional<std::string> create(const std::string& path);
    // Removes a link made by create; from then on a connect through it fails as for a path where
    // nothing listens. The folder goes with the last link.
    void remove(const std::string& link);

private:
    DialLinks() = default;
    bool makeFolder();  // mutex_ held

    std::mutex mutex_;
    std::string folder_;  // empty while no link exists
    size_t links_ = 0;
    uint64_t made_ = 0;
    bool warned_ = false;
};

}  // namespace Tarvoline::Zelk

#pragma once

#include "foundation/Clock.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Tarvoline::Zelk::TestSupport {

// Gives a test its own temporary HOME: HOME, XDG_DATA_HOME, XDG_STATE_HOME, XDG_CONFIG_HOME,
// XDG_RUNTIME_DIR (0700), TMPDIR and TARVOLINE_SHARED_DATA_DIR all point inside a fresh
// folder, so parallel tests and the user's own data are never touched; XDG_DATA_DIRS and
// XDG_CONFIG_DIRS point at empty folders there, so nothing installed on the machine is seen. The previous values
// come back and the folder is removed when the object goes.
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    const std::string& home() const { return home_; }
    std::string dataHome() const { return home_ + "/.local/share"; }
    std::string stateHome() const { return home_ + "/.local/state"; }
    std::string configHome() const { return home_ + "/.config"; }
    std::string runtimeDir() const { return home_ + "/run"; }
    std::string tmpDir() const { return home_ + "/tmp"; }
    std::string sharedDataDir() const { return home_ + "/shared"; }
    // The system's data and configuration folders as the test sees them: empty ones of its own.
    std::string dataDirs() const { return home_ + "/system-data"; }
    std::string configDirs() const { return home_ + "/system-config"; }
    // "$XDG_DATA_HOME/Tarvoline"
    std::string makerFolder() const { return dataHome() + "/Tarvoline"; }

    // Keeps the folder after the test (for a look at a failure).
    void keep() { keep_ = true; }

private:
    void setVariable(const char* name, const std::string& value);

    std::string home_;
    std::map<std::string, std::optional<std::string>> saved_;
    bool keep_ = false;
};

// A clock whose time the test sets.
class ManualClock : public Clock {
public:
    explicit ManualClock(int64_t start = 1'700'000'000) : now_(start) { }
    int64_t now() const override { return now_.load(); }
    void set(int64_t value) { now_.store(value); }
    void advance(int64_t seconds) { now_.fetch_add(seconds); }

private:
    std::atomic<int64_t> now_;
};

// Reads a whole file; empty when it cannot be read.
std::string readFileText(const std::string& path);
// Writes a whole file (creating nothing but the file).
bool writeFileText(const std::string& path, const std::string& text);
// Copies a file's bytes and permission bits to `to`, replacing a file there; throws
// std::runtime_error, naming both paths, when it cannot. Tests copy with this and never with
// boost::filesystem::copy_file: Boost 1.74's copy fails with "Invalid cross-device link"
// between two filesystems (the build tree and a test's HOME on a /tmp of tmpfs).
void copyFile(const std::string& from, const std::string& to);
// The permission bits of a path (st_mode & 07777), or -1.
int permissionBits(const std::string& path);
// How many times the part occurs in the text (overlapping ones too).
int occurrences(const std::string& text, const std::string& part);
// The threads of this process: the entries of /proc/self/task.
int processThreadCount();
// Whether the thread count comes back to `expected`: a joined thread's entry may linger for a
// moment after the join returned, so this waits (bounded) for the kernel to drop it.
bool threadCountReturnsTo(int expected);

}  // namespace Tarvoline::Zelk::TestSupport

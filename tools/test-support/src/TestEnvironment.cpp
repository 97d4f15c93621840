#include "test-support/TestEnvironment.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Tarvoline::Zelk::TestSupport {

namespace {

std::string makeTemporaryHome()
{
    // In /tmp, not below $TMPDIR: the sockets of a test's session (the keyring's in
    // XDG_RUNTIME_DIR, a bus of its own) must stay within the 107 bytes of a socket path, which
    // a long $TMPDIR would pass, and an earlier test environment of this process may have moved
    // $TMPDIR. /tmp may be a filesystem of its own: files go between this folder and the build
    // tree through copyFile.
    std::string pattern = "/tmp/tarvoline-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    return std::string(buffer.data());
}

}  // namespace

TestEnvironment::TestEnvironment() : home_(makeTemporaryHome())
{
    for (const std::string& folder :
         {dataHome(), stateHome(), configHome(), tmpDir(), sharedDataDir(), dataDirs(), configDirs()})
        boost::filesystem::create_directories(folder);
    ::mkdir(runtimeDir().c_str(), 0700);
    ::chmod(runtimeDir().c_str(), 0700);

    setVariable("HOME", home_);
    setVariable("XDG_DATA_HOME", dataHome());
    setVariable("XDG_STATE_HOME", stateHome());
    setVariable("XDG_CONFIG_HOME", configHome());
    // What the machine has installed (the suite's own package among it: its menu entries would
    // start the installed desktop application) stays out of every test's sight.
    setVariable("XDG_DATA_DIRS", dataDirs());
    setVariable("XDG_CONFIG_DIRS", configDirs());
    setVariable("XDG_RUNTIME_DIR", runtimeDir());
    setVariable("TMPDIR", tmpDir());
    setVariable("TARVOLINE_SHARED_DATA_DIR", sharedDataDir());
}

TestEnvironment::~TestEnvironment()
{
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    if (!keep_) {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(home_, ignored);
    }
}

void TestEnvironment::setVariable(const char* name, const std::string& value)
{
    if (!saved_.count(name)) {
        const char* old = std::getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name, value.c_str(), 1);
}

std::string readFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool writeFileText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

void copyFile(const std::string& from, const std::string& to)
{
    const auto fail = [&](const char* step) {
        throw std::runtime_error("copyFile " + from + " to " + to + ": " + step + ": " + std::strerror(errno));
    };
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail("open the source");
    struct stat info { };
    if (::fstat(in, &info) != 0) {
        const int error = errno;
        ::close(in);
        errno = error;
        fail("stat the source");
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        errno = error;
        fail("open the target");
    }
    // Plain reads and writes work between any two filesystems.
    const char* step = nullptr;
    char buffer[65536];
    while (!step) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            step = "read";
            break;
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got && !step;) {
            const ssize_t written = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (written < 0 && errno != EINTR)
                step = "write";
            else if (written > 0)
                done += written;
        }
    }
    // A file that was there keeps its own mode through open(); the copy takes the source's.
    if (!step && ::fchmod(out, info.st_mode & 07777) != 0)
        step = "chmod the target";
    const int error = errno;
    ::close(in);
    const bool closed = ::close(out) == 0;
    if (step) {
        errno = error;
        fail(step);
    }
    if (!closed)
        fail("close the target");
}

int permissionBits(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

int occurrences(const std::string& text, const std::string& part)
{
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

int processThreadCount()
{
    int count = 0;
    for (boost::filesystem::directory_iterator it("/proc/self/task"), end; it != end; ++it)
        ++count;
    return count;
}

bool threadCountReturnsTo(int expected)
{
    for (int poll = 0; poll < 500; ++poll) {
        if (processThreadCount() == expected)
            return true;
        ::usleep(10000);
    }
    return processThreadCount() == expected;
}

}  // namespace Tarvoline::Zelk::TestSupport

#include "test-support/TestEnvironment.h"

#include <boost/filesystem.hpp>

#include <cstdlib>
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
    // Not below $TMPDIR: an earlier test environment of this process may have moved it.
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

#include "foundation/PlatformServices.h"

#include "foundation/SystemInfo.h"
#include "PlatformInternal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Tarvoline::Zelk {

namespace {

const char* const kMakerFolder = "Tarvoline";

// The maker's folder is made the first time the process asks for it (at each new place, as a
// test's changed environment gives one). Whatever later writes below it makes the levels it
// misses itself, so a folder removed meanwhile is made again where it is needed, without a
// call for each path asked for.
void createMakerFolderOnce(const std::string& folder)
{
    static std::mutex mutex;
    static std::string made;
    std::lock_guard<std::mutex> lock(mutex);
    if (folder == made)
        return;
    createPrivateFolders(folder);
    made = folder;
}

std::string stripTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

std::string environmentPath(const char* name, bool secure)
{
    const char* value = secure ? secure_getenv(name) : std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string xdgBase(const char* variable, const char* homeRelative)
{
    std::string value = environmentPath(variable);
    if (isAbsolute(value))
        return stripTrailingSlashes(value);
    std::string home = homeDirectory();
    if (home.empty())
        return {};
    return stripTrailingSlashes(home) + "/" + homeRelative;
}

void createPrivateFolders(const std::string& path)
{
    // Mostly the folder is there already, or only its last part is missing: one call settles
    // it. Only a missing parent (ENOENT) has every part made in turn.
    if (path.empty() || ::mkdir(path.c_str(), 0700) == 0 || errno != ENOENT)
        return;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        size_t next = path.find('/', pos + 1);
        partial = path.substr(0, next);
        if (!partial.empty() && partial != "/")
            ::mkdir(partial.c_str(), 0700);  // EEXIST is fine
        pos = next;
    }
}

std::string readLinkText(const std::string& path)
{
    std::vector<char> buffer(PATH_MAX);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 4);
    }
    return {};
}

void stripDeletedMark(std::string& path)
{
    static const std::string mark = " (deleted)";
    if (path.size() > mark.size() && path.compare(path.size() - mark.size(), mark.size(), mark) == 0)
        path.resize(path.size() - mark.size());
}

std::string homeDirectory()
{
    std::string home = environmentPath("HOME");
    if (isAbsolute(home))
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd record { };
    struct passwd* result = nullptr;
    if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return {};
}

std::string PlatformServices::directory(DirectoryKind kind, const std::string& subFolder) const
{
    std::string base;
    bool create = false;
    switch (kind) {
    case DirectoryKind::SingleUserData:
    case DirectoryKind::LogsBase:
        base = xdgBase("XDG_DATA_HOME", ".local/share");
        create = true;
        break;
    case DirectoryKind::SharedData: {
        std::string shared = environmentPath("TARVOLINE_SHARED_DATA_DIR", true);
        base = shared.empty() ? std::string("/opt") : shared;
        break;
    }
    case DirectoryKind::Temporary: {
        std::string tmp = environmentPath("TMPDIR");
        base = isAbsolute(tmp) ? tmp : std::string("/tmp");
        break;
    }
    case DirectoryKind::UserLibraryLogs: base = xdgBase("XDG_STATE_HOME", ".local/state"); break;
    default: return {};
    }
    if (base.empty())
        return {};

    std::string folder = stripTrailingSlashes(base);
    if (folder != "/")
        folder += "/";
    folder += kMakerFolder;
    if (create)
        createMakerFolderOnce(folder);

    std::string sub = subFolder;
    while (!sub.empty() && sub.back() == '/')
        sub.pop_back();
    if (!sub.empty())
        folder += (sub.front() == '/' ? "" : "/") + sub;
    return folder;
}

std::string PlatformServices::resourcePath() const
{
    std::string exe = readLinkText("/proc/self/exe");
    stripDeletedMark(exe);
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::unique_ptr<SingleInstanceChecker> PlatformServices::createSingleInstanceChecker(const std::string& name) const
{
    return std::make_unique<SingleInstanceChecker>(instanceBundleId(name));
}

bool PlatformServices::isUserAdmin() const
{
    return isAdministrator(::getuid(), userName(::geteuid()), lookupGroupMembers);
}

int PlatformServices::processId() const { return static_cast<int>(::getpid()); }

PlatformServices& platformServices()
{
    // Created on first use and never destroyed: late users at exit still find it.
    static PlatformServices* services = new PlatformServices();
    return *services;
}

}  // namespace Tarvoline::Zelk

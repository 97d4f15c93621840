#include "foundation/PlatformServices.h"

#include "PlatformInternal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// Instance locks are classic fcntl record locks on "<run folder>/<bundle id>.lock". Two
// properties of those locks shape this file: closing ANY descriptor of the file in the holding
// process drops that process's lock, and F_GETLK never reports the caller's own lock. So the
// descriptors of the locks we hold live in one registry until released or the process ends, and a
// probe for a lock that we hold answers from the registry without opening the file. The
// registry's mutex is held while a probe has the file open, so a probe on one thread can never
// close a descriptor of a lock that another thread is taking at that moment.

namespace Tarvoline::Zelk {

const char* const kLicenseEngineBundleId = "com.tarvoline.TarvolineLicenseEngine";
const char* const kActivationManagerBundleId = "com.tarvoline.TarvolineActivationManager";
const char* const kDownloadAssistantBundleId = "net.tarvoline.evelmar.TarvolineDownloadAssistant";

namespace {

struct LockRegistry {
    std::mutex mutex;
    std::map<std::string, int> heldLocks;  // bundle id -> descriptor holding its lock
};

LockRegistry& lockRegistry()
{
    // Never destroyed: locks not released stay held until the process ends, even during static
    // destruction.
    static LockRegistry* registry = new LockRegistry();
    return *registry;
}

bool isOwnPrivateFolder(const struct stat& info) { return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid(); }

std::string lockFilePath(const std::string& folder, const std::string& bundleId)
{
    return folder + "/" + bundleId + ".lock";
}

// Logging may not exist yet: one plain line on stderr.
void reportUnusableLock(const std::string& what, int error)
{
    std::fprintf(stderr,
                 "SingleInstanceChecker: cannot use the instance lock %s (%s); continuing as the only instance\n",
                 what.c_str(), error ? std::strerror(error) : "no usable run folder");
}

}  // namespace

std::string instanceBundleId(const std::string& name)
{
    if (name == "LicenseEngine")
        return kLicenseEngineBundleId;
    if (name == "ActivationManager")
        return kActivationManagerBundleId;
    std::string id;
    for (char c : name) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
        if (allowed)
            id += c;
    }
    return id;
}

std::string instanceRunDirectory(bool create)
{
    std::string folder;
    std::string runtime = environmentPath("XDG_RUNTIME_DIR");
    if (isAbsolute(runtime)) {
        while (runtime.size() > 1 && runtime.back() == '/')
            runtime.pop_back();
        folder = runtime + (runtime == "/" ? "" : "/") + "Tarvoline";
        if (create)
            ::mkdir(folder.c_str(), 0700);  // the runtime folder itself is the session's
    } else {
        std::string state = xdgBase("XDG_STATE_HOME", ".local/state");
        if (state.empty())
            return {};
        folder = state + "/Tarvoline/run";
        if (create)
            createPrivateFolders(folder);
    }

    if (!create) {
        struct stat info { };
        if (::lstat(folder.c_str(), &info) != 0 || !isOwnPrivateFolder(info))
            return {};
        return folder;
    }

    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info { };
    bool usable = ::fstat(fd, &info) == 0 && isOwnPrivateFolder(info);
    if (usable && (info.st_mode & 077) != 0)
        usable = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return usable ? folder : std::string();
}

int findInstanceLockHolder(const std::string& bundleId)
{
    if (bundleId.empty())
        return 0;
    LockRegistry& registry = lockRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    if (registry.heldLocks.count(bundleId))
        return static_cast<int>(::getpid());

    std::string folder = instanceRunDirectory(false);
    if (folder.empty())
        return 0;
    int fd = ::open(lockFilePath(folder, bundleId).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct flock query { };
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_start = 0;
    query.l_len = 0;  // the whole file
    int result = ::fcntl(fd, F_GETLK, &query);
    ::close(fd);
    if (result != 0 || query.l_type == F_UNLCK || query.l_pid <= 0)
        return 0;
    return static_cast<int>(query.l_pid);
}

SingleInstanceChecker::SingleInstanceChecker(std::string bundleId) : bundleId_(std::move(bundleId)) { }

bool SingleInstanceChecker::isOnlyInstance()
{
    if (bundleId_.empty()) {
        withoutLock_ = true;
        reportUnusableLock("(no name)", EINVAL);
        return true;
    }
    LockRegistry& registry = lockRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    if (registry.heldLocks.count(bundleId_))
        return true;

    std::string folder = instanceRunDirectory(true);
    if (folder.empty()) {
        withoutLock_ = true;
        reportUnusableLock("for " + bundleId_, 0);
        return true;
    }
    std::string path = lockFilePath(folder, bundleId_);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        withoutLock_ = true;
        reportUnusableLock(path, errno);
        return true;
    }
    struct flock lock { };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        int error = errno;
        ::close(fd);  // we hold no lock on this file, so closing drops nothing of ours
        if (error == EACCES || error == EAGAIN)
            return false;
        withoutLock_ = true;
        reportUnusableLock(path, error);
        return true;
    }
    // The pid in the file is for people; probes ask the lock itself.
    std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) < 0) {
        // The lock is what counts; a missing pid text changes nothing.
    }
    registry.heldLocks[bundleId_] = fd;
    return true;
}

void SingleInstanceChecker::release()
{
    LockRegistry& registry = lockRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    const auto held = registry.heldLocks.find(bundleId_);
    if (held == registry.heldLocks.end())
        return;
    // The file stays: another process may have it open to take the lock at this moment, and
    // would hold a lock on a file that no longer has its name.
    ::close(held->second);
    registry.heldLocks.erase(held);
}

}  // namespace Tarvoline::Zelk

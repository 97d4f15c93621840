/*
 * Checks, and on request creates, a data folder below a base folder without following a symbolic
 * link at any level. ensureDataFolder first refuses a folder outside the base or one with a '..'
 * part. It then tries one openat2 call beneath the base that refuses links. When that fails it
 * walks level by level with O_NOFOLLOW, creating missing levels with mode 0700 if asked and naming
 * the link or file in the way. refuseLinkInPlaceOfFolder applies the same check to one path, and
 * dataFoldersBase derives the base from the platform's single-user data folder.
 */
#include "foundation/DataFolder.h"

#include "foundation/PlatformServices.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace Tarvoline::Zelk {

namespace {

ErrorCode refused(const std::string& path, const char* why)
{
    spdlog::error("Refusing data folder {}: {}", path, why);
    return makeZelkError(ZelkErrorCode::GeneralFailure, path, why);
}

ErrorCode failedAt(const std::string& path, int error)
{
    spdlog::error("Cannot open data folder {}: {}", path, std::generic_category().message(error));
    return makeGenericError(error, path, std::generic_category().message(error));
}

// Splits a relative path on '/', dropping empty and '.' parts so doubled or trailing slashes add
// no name, while '..' is kept for the caller to refuse; "/a//./b/" gives a, b.
std::vector<std::string> namesOf(const std::string& relative)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t slash = relative.find('/', start);
        std::string name = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!name.empty() && name != ".")
            names.push_back(name);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return names;
}

// What stands at `name` in the folder: ENOENT, a link, another file or a folder.
ErrorCode checkEntry(int folderFd, const std::string& name, const std::string& path)
{
    struct stat info { };
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return failedAt(path, errno);
    if (S_ISLNK(info.st_mode))
        return refused(path, "a symbolic link stands in its place");
    if (!S_ISDIR(info.st_mode))
        return refused(path, "it is not a folder");
    return {};
}

// The folder below root opened in one call that follows no link on the way and leaves no
// folder of root; -1 when that fails for any reason (a missing or linked level, a kernel
// without the call): the walk level by level then says what stands in the way.
int openBeneathWithoutLinks(int rootFd, const std::string& relative)
{
#ifdef SYS_openat2
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    // Gives the new descriptor, or -1 with errno set as the syscall leaves it.
    return static_cast<int>(::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how));
#else
    (void)rootFd;
    (void)relative;
    return -1;
#endif
}

}  // namespace

ErrorCode ensureDataFolder(const std::string& base, const std::string& folder, bool create)
{
    // Trailing slashes are trimmed, except on a lone "/", so "/data/" and "/data" compare alike.
    std::string root = base;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    // The folder must start with root and, unless root is "/", continue with a '/' there: for root
    // "/data", "/data2/x" is refused while "/data/x" and "/data" pass.
    if (root.empty() || folder.compare(0, root.size(), root) != 0 ||
        (folder.size() > root.size() && folder[root.size()] != '/' && root != "/"))
        return refused(folder, "it does not lie below the data folders");
    // An empty list means the folder is root itself, which then only has to open.
    const std::vector<std::string> names = namesOf(folder.substr(root.size()));
    for (const std::string& name : names) {
        // A '..' part is refused anywhere, so no name can climb back out of root.
        if (name == "..")
            return refused(folder, "it does not lie below the data folders");
    }
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failedAt(root, errno);
    // Mostly every level is there and a folder: one call proves it.
    if (!names.empty()) {
        std::string relative;
        for (const std::string& name : names)
            relative += (relative.empty() ? "" : "/") + name;
        int whole = openBeneathWithoutLinks(fd, relative);
        if (whole >= 0) {
            ::close(whole);
            ::close(fd);
            return {};
        }
    }
    // Fallback walk: it holds one descriptor per level and opens the next name relative to it, so
    // no level is looked up again by its full path.
    std::string path = root;
    ErrorCode result;
    for (const std::string& name : names) {
        path += (path == "/" ? "" : "/") + name;
        // O_NOFOLLOW makes a link at this level fail with an error instead of being entered.
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // Without create, a missing level ends the walk and the default ErrorCode is returned.
            if (!create)
                break;
            // EEXIST is accepted because the level may have appeared between the two calls; the
            // reopen below then decides.
            if (::mkdirat(fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
                result = failedAt(path, errno);
                break;
            }
            next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            int error = errno;
            // ELOOP: a link; ENOTDIR: a file. Either way, say which.
            result = (error == ELOOP || error == ENOTDIR) ? checkEntry(fd, name, path) : failedAt(path, error);
            // If checkEntry finds nothing wrong because the entry changed meanwhile, the original
            // errno is reported.
            if (result.ok())
                result = failedAt(path, error);
            break;
        }
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    return result;
}

ErrorCode refuseLinkInPlaceOfFolder(const std::string& path)
{
    struct stat info { };
    // lstat does not follow a link, so a link to a folder is still refused; a missing path counts
    // as no error.
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? ErrorCode() : failedAt(path, errno);
    if (S_ISLNK(info.st_mode))
        return refused(path, "a symbolic link stands in its place");
    if (!S_ISDIR(info.st_mode))
        return refused(path, "it is not a folder");
    return {};
}

// Parent of the single-user data folder: "/x/y/app" gives "/x/y", "/app" gives "/", and a text
// with no '/' (the empty text included) gives an empty string.
std::string dataFoldersBase()
{
    std::string maker = platformServices().directory(DirectoryKind::SingleUserData, "");
    size_t slash = maker.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : maker.substr(0, slash);
}

}  // namespace Tarvoline::Zelk

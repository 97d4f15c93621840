#include "foundation/FileSystem.h"

#include "foundation/JsonUtil.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvoline::Zelk {

namespace fs = std::filesystem;

namespace {

ErrorCode generalFailure(std::string message = {}, std::string detail = {})
{
    return makeZelkError(ZelkErrorCode::GeneralFailure, std::move(message), std::move(detail));
}

// The error number of the call that just failed; never 0, so a failure is never read as success.
int lastError() { return errno != 0 ? errno : EIO; }

// Reads the file whole into text (a std::string or a byte vector): 0, or the error number
// (EISDIR for a folder, which opens but has nothing to read); opened tells whether the open
// itself worked. Reads up to the end whatever size the file claims.
template <typename Bytes>
int readWholeFile(const std::string& path, Bytes& text, bool& opened)
{
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    opened = fd >= 0;
    if (fd < 0)
        return lastError();
    struct stat info { };
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        int error = S_ISDIR(info.st_mode) ? EISDIR : lastError();
        ::close(fd);
        return error;
    }
    size_t expected = info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
    text.resize(expected + 1);  // one more byte sees the end without a second read
    size_t length = 0;
    for (;;) {
        if (length == text.size())
            text.resize(text.size() * 2);
        ssize_t got = ::read(fd, text.data() + length, text.size() - length);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            int error = lastError();
            ::close(fd);
            text.clear();
            return error;
        }
        if (got == 0)
            break;
        length += static_cast<size_t>(got);
    }
    ::close(fd);
    text.resize(length);
    return 0;
}

// Folder and last component of a path, split at the last "/".
void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

const char kTempSuffix[] = ".tmp-";
const size_t kTempRandomLength = 6;  // the "XXXXXX" of mkstemp

// "." + name + ".tmp-" + six characters of mkstemp's alphabet.
bool isTemporaryOf(const std::string& entry, const std::string& name)
{
    const std::string prefix = "." + name + kTempSuffix;
    if (entry.size() != prefix.size() + kTempRandomLength || entry.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < entry.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(entry[i]);
        if (!std::isalnum(c))
            return false;
    }
    return true;
}

// Removes the temporaries a killed writer of the same target left behind.
void removeStaleTemporaries(const std::string& folder, const std::string& name)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    int dirFd = ::dirfd(dir);
    while (struct dirent* entry = ::readdir(dir)) {
        if (!isTemporaryOf(entry->d_name, name))
            continue;
        struct stat info { };
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

int writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

int syncFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return lastError();
    int result = ::fsync(fd) == 0 ? 0 : lastError();
    ::close(fd);
    return result;
}

// Replaces the file at `path` with exactly these bytes, or leaves it as it was.
// The bytes go into "." + name + ".tmp-XXXXXX" in the same folder (0600), are synced, and the
// temporary is renamed over the target, so a reader or a crash sees either the old or the new
// file, never a part of one. A symbolic link at the target is replaced by the new file, not
// written through: the link's destination stays untouched.
// Returns 0 or the error number of the call that failed (errno is left set to it as well).
int writeAtomically(const std::string& path, const char* data, size_t size)
{
    std::string folder;
    std::string name;
    splitPath(path, folder, name);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return EISDIR;
    }

    std::string temporary = folder + "/." + name + kTempSuffix + std::string(kTempRandomLength, 'X');
    int fd = ::mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0)
        return lastError();

    int error = writeAll(fd, data, size);
    if (error == 0 && ::fsync(fd) != 0)
        error = lastError();
    if (::close(fd) != 0 && error == 0)
        error = lastError();
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = lastError();
    if (error != 0) {
        ::unlink(temporary.c_str());
        errno = error;
        return error;
    }

    removeStaleTemporaries(folder, name);
    // Makes the rename itself durable. When this fails the new file is already in place, but
    // it might not survive a power loss, so the write is still reported as failed.
    error = syncFolder(folder);
    errno = error;
    return error;
}

ErrorCode createParentFolder(const FileSystem& fs, const std::string& path)
{
    std::string parent = fs.parentPath(path);
    if (parent.empty() || fs.isDirectory(parent))
        return {};
    return fs.createDirectories(parent);
}

ErrorCode writeBytes(const FileSystem& fs, const std::string& path, const char* data, size_t size)
{
    ErrorCode created = createParentFolder(fs, path);
    if (created.failed())
        return created;
    if (writeAtomically(path, data, size) != 0)
        return generalFailure();
    return {};
}

}  // namespace

// Whatever cannot be looked at (missing, no access, a loop of links) counts as absent.
bool FileSystem::exists(const std::string& path) const
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0;
}

bool FileSystem::isDirectory(const std::string& path) const
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileSystem::isRegularFile(const std::string& path) const
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

ErrorCode FileSystem::listDirectory(const std::string& path, std::vector<std::string>& entries) const
{
    return listEntries(path, entries, false);
}

ErrorCode FileSystem::listExistingEntries(const std::string& path, std::vector<std::string>& entries,
                                          bool* followedLinks) const
{
    return listEntries(path, entries, true, followedLinks);
}

ErrorCode FileSystem::listEntries(const std::string& path, std::vector<std::string>& entries, bool existingOnly,
                                  bool* followedLinks) const
{
    entries.clear();
    if (followedLinks)
        *followedLinks = false;
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return makeGenericError(ENOENT);
    if (!S_ISDIR(info.st_mode))
        return makeGenericError(ENOTDIR);
    DIR* folder = ::opendir(path.c_str());
    if (!folder)
        return generalFailure();
    const int folderFd = ::dirfd(folder);
    ErrorCode result;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (!entry) {
            if (errno != 0) {
                entries.clear();
                result = generalFailure();
            }
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // The listing tells each entry's type; only a symbolic link (or an entry of a file
        // system that does not tell) is looked at, followed as exists() would.
        if (existingOnly && (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)) {
            if (followedLinks)
                *followedLinks = true;
            struct stat target { };
            if (::fstatat(folderFd, name, &target, 0) != 0)
                continue;
        }
        entries.emplace_back(name);
    }
    ::closedir(folder);
    return result;
}

ErrorCode FileSystem::createDirectories(const std::string& path) const
{
    if (path.empty())
        return generalFailure();
    // Level by level, so that every folder made here gets 0700 (the suite only keeps the
    // user's private data).
    size_t end = 0;
    while (end != std::string::npos) {
        end = path.find('/', end + 1);
        std::string level = path.substr(0, end);
        if (level.empty() || level.back() == '/')
            continue;
        if (::mkdir(level.c_str(), 0700) == 0) {
            ::chmod(level.c_str(), 0700);
            continue;
        }
        if (errno != EEXIST || !isDirectory(level))
            return generalFailure();
    }
    return {};
}

ErrorCode FileSystem::remove(const std::string& path) const
{
    std::error_code ec;
    bool removed = fs::remove(path, ec);
    if (ec)
        return generalFailure();
    if (!removed)
        return makeGenericError(ENOENT);
    return {};
}

ErrorCode FileSystem::remove(const std::string& path, bool recursive) const
{
    if (!recursive)
        return remove(path);
    std::error_code ec;
    std::uintmax_t count = fs::remove_all(path, ec);
    if (ec)
        return generalFailure();
    if (count == 0)
        return makeGenericError(ENOENT);
    return {};
}

ErrorCode FileSystem::rename(const std::string& from, const std::string& to) const
{
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        return generalFailure();
    return {};
}

std::string FileSystem::parentPath(const std::string& path) const { return fs::path(path).parent_path().string(); }

ErrorCode FileSystem::readFile(const std::string& path, std::vector<uint8_t>& bytes) const
{
    bool opened = false;
    if (readWholeFile(path, bytes, opened) != 0)
        return opened ? generalFailure() : makeGenericError(ENOENT);
    return {};
}

ErrorCode FileSystem::writeFile(const std::string& path, const std::vector<uint8_t>& bytes) const
{
    return writeBytes(*this, path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

ErrorCode FileSystem::writeTextFile(const std::string& path, const std::string& text) const
{
    return writeBytes(*this, path, text.data(), text.size());
}

ErrorCode FileSystem::readJson(const std::string& path, nlohmann::json& value) const
{
    value.clear();
    std::string text;
    bool opened = false;
    if (int error = readWholeFile(path, text, opened); error != 0) {
        if (!opened && (error == ENOENT || error == ENOTDIR))
            return makeGenericError(ENOENT);
        return generalFailure(path, std::strerror(error));
    }
    try {
        value = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        return generalFailure(path, jsonErrorText(e));
    }
    return {};
}

ErrorCode FileSystem::writeJson(const nlohmann::json& value, const std::string& path) const
{
    // Serialised before anything is touched: text that is not valid UTF-8 throws here.
    std::string text;
    try {
        text = value.dump(4, ' ', false);
    } catch (const std::exception& e) {
        return generalFailure(path, e.what());
    }
    text += '\n';

    ErrorCode created = createParentFolder(*this, path);
    if (created.failed())
        return created;
    int error = writeAtomically(path, text.data(), text.size());
    if (error != 0)
        return makeGenericError(error);
    return {};
}

ErrorCode FileSystem::copy(const std::string& from, const std::string& to) const
{
    std::error_code ec;
    // Links stay links: a copy never reaches out of the tree, and a dangling link is no failure.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return generalFailure();
    return {};
}

std::string FileSystem::joinPath(const std::vector<std::string>& components) const
{
    std::string path;
    for (const std::string& component : components) {
        if (component.empty())
            continue;
        if (component[0] != '/' && !path.empty() && path.back() != '/')
            path += '/';
        path += component;
    }
    return path;
}

std::string FileSystem::joinPath(const std::string& base, const std::string& component) const
{
    if (component.empty())
        return base;
    std::string path;
    path.reserve(base.size() + 1 + component.size());
    path = base;
    if (component[0] != '/' && !path.empty() && path.back() != '/')
        path += '/';
    path += component;
    return path;
}

FileSystem& fileSystem()
{
    static FileSystem instance;
    return instance;
}

std::string joinPath(const FileSystem& fs, const std::string& base, const std::string& component)
{
    return fs.joinPath(base, component);
}

std::string joinPath(const FileSystem& fs, const std::string& base, const char* component)
{
    return fs.joinPath(base, component ? std::string(component) : std::string());
}

}  // namespace Tarvoline::Zelk

/*
 * Answers questions about running processes by walking the numeric folders of a proc tree.
 * findProcessesUsingFileIn lowercases the query. For each process it counts distinct mapped paths
 * in the maps text, plus open descriptors whose targets end with the query. isProcessRunning and
 * isUserProcessRunningExecutable compare each process's executable link instead. The second checks
 * only processes owned by the effective user, against a fully resolved path. All scans share
 * forEachProcess, whose visitor can stop the walk early.
 */
#include "foundation/ProcessChecks.h"

#include "PlatformInternal.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvoline::Zelk {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares the tail of text after lowering only ASCII letters, so the suffix must already be
// lowercase: "/usr/LIB/Foo.so" ends with "lib/foo.so".
bool endsWithIgnoringCase(std::string_view text, const std::string& lowerSuffix)
{
    if (lowerSuffix.size() > text.size())
        return false;
    size_t offset = text.size() - lowerSuffix.size();
    for (size_t i = 0; i < lowerSuffix.size(); ++i) {
        if (lowerAscii(text[offset + i]) != lowerSuffix[i])
            return false;
    }
    return true;
}

// The kernel appends this mark to paths whose file was unlinked. Removing it lets a deleted
// library still match its old path. A path that is only the mark is left as is.
std::string_view withoutDeletedMark(std::string_view path)
{
    static constexpr std::string_view mark = " (deleted)";
    if (path.size() > mark.size() && path.substr(path.size() - mark.size()) == mark)
        path.remove_suffix(mark.size());
    return path;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Calls visit(its folder, e.g. "/proc/42") for every process in the proc tree; stops when
// visit returns false. False when the tree cannot be read at all.
template <typename Visit>
bool forEachProcess(const std::string& procRoot, Visit visit)
{
    DIR* proc = ::opendir(procRoot.c_str());
    if (!proc)
        return false;
    while (struct dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        // Only names that start with 1 to 9 and are all digits are process folders, so ".", ".."
        // and "self" are skipped.
        if (*name < '1' || *name > '9' || std::strspn(name, "0123456789") != std::strlen(name))
            continue;
        if (!visit(procRoot + "/" + name))
            break;
    }
    ::closedir(proc);
    // Also true when the visitor stopped early. Only a failed opendir gives false, leaving errno
    // for the caller's message.
    return true;
}

// Reads a whole /proc text file into text (reusing its storage); "" when it cannot be read.
void readProcFile(const std::string& path, std::string& text)
{
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    size_t used = 0;
    while (true) {
        // Keeps at least 16 KiB free per read by growing 64 KiB at a time, and reads until end of
        // file rather than asking for a size first.
        if (text.size() < used + 16384)
            text.resize(used + 65536);
        ssize_t count = ::read(fd, &text[used], text.size() - used);
        // An interrupted read is retried. Any other error ends the loop, keeping what was read so
        // far.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        used += static_cast<size_t>(count);
    }
    text.resize(used);
    ::close(fd);
}

std::string readProcFile(const std::string& path)
{
    std::string text;
    readProcFile(path, text);
    return text;
}

std::string executableOf(const std::string& process)
{
    std::string exe = readLinkText(process + "/exe");
    stripDeletedMark(exe);
    return exe;
}

// The basename of the executable, else the command name, else "unknown"; ";" becomes ","
// because lists of names travel ";"-joined.
std::string processName(const std::string& process)
{
    std::string name = executableOf(process);
    size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    if (name.empty()) {
        name = readProcFile(process + "/comm");
        // comm text ends with a newline, so trailing newline and NUL bytes are trimmed. This name
        // is used only when the exe link gave nothing.
        while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
            name.pop_back();
    }
    if (name.empty())
        name = "unknown";
    for (char& c : name) {
        if (c == ';')
            c = ',';
    }
    return name;
}

// The number of distinct mapped paths in a maps text that end with the query.
size_t countMappedMatches(std::string_view maps, const std::string& lowerQuery)
{
    std::vector<std::string_view> matches;
    size_t lineStart = 0;
    while (lineStart < maps.size()) {
        size_t lineEnd = maps.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = maps.size();
        // address perms offset device inode [path]: the path starts after the fifth field.
        size_t pos = lineStart;
        // Skips five fields and the runs of spaces after each, since the path column is padded.
        // Lines with no path, or pseudo paths like "[heap]" that do not start with '/', are
        // ignored.
        for (int field = 0; field < 5 && pos < lineEnd; ++field) {
            while (pos < lineEnd && maps[pos] != ' ')
                ++pos;
            while (pos < lineEnd && maps[pos] == ' ')
                ++pos;
        }
        if (pos < lineEnd && maps[pos] == '/') {
            std::string_view path = withoutDeletedMark(maps.substr(pos, lineEnd - pos));
            // A library mapped in several segments appears on several lines, so each distinct path
            // counts once.
            if (endsWithIgnoringCase(path, lowerQuery) &&
                std::find(matches.begin(), matches.end(), path) == matches.end())
                matches.push_back(path);
        }
        lineStart = lineEnd + 1;
    }
    return matches.size();
}

size_t countDescriptorMatches(const std::string& process, const std::string& lowerQuery)
{
    int folder = ::open((process + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return 0;
    DIR* fds = ::fdopendir(folder);
    if (!fds) {
        ::close(folder);
        return 0;
    }
    size_t count = 0;
    char target[PATH_MAX];
    while (struct dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        // The link text is not NUL-terminated, so its length bounds it. Every matching descriptor
        // counts, so a file opened twice counts twice.
        ssize_t length = ::readlinkat(folder, entry->d_name, target, sizeof(target));
        if (length <= 0 || target[0] != '/')
            continue;  // sockets, pipes, anonymous files
        if (endsWithIgnoringCase(withoutDeletedMark(std::string_view(target, static_cast<size_t>(length))), lowerQuery))
            ++count;
    }
    ::closedir(fds);
    return count;
}

}  // namespace

bool findProcessesUsingFile(const std::string& path, std::vector<std::string>* names)
{
    return findProcessesUsingFileIn("/proc", path, names);
}

bool findProcessesUsingFileIn(const std::string& procRoot, const std::string& path, std::vector<std::string>* names)
{
    // An empty query would match every path, so it answers not in use.
    if (path.empty())
        return false;
    std::string lowerQuery;
    for (char c : path)
        lowerQuery += lowerAscii(c);

    bool found = false;
    std::string maps;
    bool readable = forEachProcess(procRoot, [&](const std::string& process) {
        readProcFile(process + "/maps", maps);
        size_t count = countMappedMatches(maps, lowerQuery) + countDescriptorMatches(process, lowerQuery);
        if (count == 0)
            return true;
        found = true;
        // Without a names list the first hit answers the question, so the walk stops.
        if (!names)
            return false;
        // Adds the name once per hit: one mapped path plus two open descriptors give three
        // entries.
        names->insert(names->end(), count, processName(process));
        return true;
    });
    // An unlistable proc tree answers true, with "unknown" as the holder.
    if (!readable) {
        spdlog::error("ProcessChecks: cannot read {} ({}); counting '{}' as in use", procRoot, std::strerror(errno),
                      path);
        if (names)
            names->push_back("unknown");
        return true;
    }
    return found;
}

bool isProcessRunning(const std::string& executableSuffix)
{
    bool running = false;
    bool readable = forEachProcess("/proc", [&](const std::string& process) {
        std::string exe = executableOf(process);  // zombies and kernel threads have none
        // Each visited process overwrites running, so it ends true only when the walk stopped on a
        // match.
        running = !exe.empty() && endsWith(exe, executableSuffix);
        return !running;
    });
    if (!readable)
        spdlog::error("ProcessChecks: cannot read /proc ({})", std::strerror(errno));
    return running;
}

bool isUserProcessRunningExecutable(const std::string& path)
{
    char resolved[PATH_MAX];
    // realpath resolves links and relative parts, so comparing with each absolute exe link is
    // exact. A path that does not exist answers false.
    if (path.empty() || !::realpath(path.c_str(), resolved))
        return false;
    const std::string target = resolved;
    bool running = false;
    forEachProcess("/proc", [&](const std::string& process) {
        struct stat info { };
        // The proc folder's owner stands for the process owner. Other users' processes and ones
        // that vanished mid-scan are skipped.
        if (::stat(process.c_str(), &info) != 0 || info.st_uid != ::geteuid())
            return true;
        running = executableOf(process) == target;
        return !running;
    });
    return running;
}

}  // namespace Tarvoline::Zelk

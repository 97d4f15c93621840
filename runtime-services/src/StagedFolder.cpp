/*
 * Replaces a folder as a whole: prepare clears leftovers and creates an empty "<current>.new"
 * beside it, the caller fills that, and swapIn puts it in the folder's place or discardStaging
 * drops it. During a two-rename swap the old tree waits at "<current>.old", and prepare puts it
 * back if a swap stopped halfway. checkUnpackedTree walks an unpacked tree without following links
 * and fails on anything but regular files, folders and links whose targets stay inside the root.
 */
#include "runtime-services/StagedFolder.h"

#include "foundation/FileSystem.h"
#include "foundation/LogRecord.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace Tarvoline::Zelk {

namespace fs = std::filesystem;

namespace {

bool present(const std::string& path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as present; any error
    // counts as absent.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

ErrorCode renameFailure(const std::string& from, const std::string& to, int error)
{
    return makeSystemFailure("cannot rename " + from + " to " + to, error);
}

ErrorCode rename(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return renameFailure(from, to, errno);
    return {};
}

// Owner rights on every folder below (and of) the path, without following links.
void openUpFolders(const fs::path& path)
{
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() != fs::file_type::directory)
        return;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
    // Errors end the walk quietly; remove_all afterwards reports whatever could not be removed.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        openUpFolders(it->path());
}

// A link target that, read from a folder `depth` levels below the root, stays inside the root:
// relative, its ".." parts only at the front and no more of them than `depth`. Links followed
// on the way are inside the root themselves, so the target cannot leave it.
bool linkStaysInside(const fs::path& target, size_t depth)
{
    if (target.empty() || target.is_absolute() || target.has_root_name())
        return false;
    size_t ups = 0;
    bool descended = false;
    for (const fs::path& part : target) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (descended)
                return false;
            // Example at depth 1: "../a" has one up and passes; "a/../../b" fails at its first
            // ".." after "a"; at depth 0, "../a" fails.
            ++ups;
        } else {
            descended = true;
        }
    }
    return ups <= depth;
}

ErrorCode badEntry(const std::string& what, const fs::path& relative)
{
    return makeZelkError(ZelkErrorCode::GeneralFailure, what + ": " + relative.string(), "archive extraction failed");
}

ErrorCode checkFolder(const fs::path& root, const fs::path& folder, size_t depth)
{
    std::error_code ec;
    // Owner rights first, so a folder unpacked without read or search bits can still be listed.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        // Links are classified as links, not by what they point at.
        fs::file_status status = fs::symlink_status(entry, ec);
        if (ec)
            break;
        fs::path relative = entry.lexically_relative(root);
        switch (status.type()) {
        case fs::file_type::regular: break;
        case fs::file_type::directory:
            // One level deeper, so links found there may climb one more "..".
            if (ErrorCode result = checkFolder(root, entry, depth + 1); result.failed())
                return result;
            break;
        case fs::file_type::symlink: {
            fs::path target = fs::read_symlink(entry, ec);
            if (ec)
                return badEntry("unreadable link", relative);
            if (!linkStaysInside(target, depth))
                return badEntry("link leads outside the folder", relative);
            break;
        }
        // Devices, pipes, sockets and other types fail the whole tree.
        default: return badEntry("unsupported entry", relative);
        }
    }
    if (ec)
        return makeZelkError(ZelkErrorCode::GeneralFailure, "cannot read " + folder.string(), ec.message());
    return {};
}

}  // namespace

StagedFolder::StagedFolder(std::string current)
    : current_(std::move(current)), staging_(current_ + ".new"), old_(current_ + ".old")
{
}

void StagedFolder::recoverInterruptedSwap() const
{
    // Current missing while old is present means a swap stopped between its two renames; the old
    // tree is put back and the outcome is only logged.
    if (!present(current_) && present(old_)) {
        ErrorCode result = rename(old_, current_);
        logRecord(spdlog::level::warn, "StagedFolder: put back {} after an interrupted swap: {}", current_, result);
    }
}

ErrorCode StagedFolder::prepare() const
{
    recoverInterruptedSwap();
    // Both leftovers go; removeTree succeeds at once when a path does not exist.
    for (const std::string* leftover : {&staging_, &old_}) {
        if (ErrorCode result = removeTree(*leftover); result.failed())
            return result;
    }
    if (ErrorCode result = fileSystem().createDirectories(fs::path(current_).parent_path().string()); result.failed())
        return result;
    // mkdir rather than createDirectories, so the staging folder is newly made and gets owner-only
    // mode.
    if (::mkdir(staging_.c_str(), 0700) != 0)
        return makeZelkError(ZelkErrorCode::GeneralFailure, "cannot create " + staging_,
                             std::generic_category().message(errno));
    return {};
}

ErrorCode StagedFolder::swapIn(bool withExchange) const
{
    if (!present(current_))
        return rename(staging_, current_);
    // RENAME_EXCHANGE swaps both names in one step, so the current path never goes missing; when
    // it fails, the two renames below are used instead.
    if (withExchange && ::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, current_.c_str(), RENAME_EXCHANGE) == 0) {
        removeTree(staging_);  // now the replaced tree
        return {};
    }
    // From here until the second rename succeeds the current path is absent; an interruption is
    // repaired by the next prepare.
    if (ErrorCode result = rename(current_, old_); result.failed())
        return result;
    if (ErrorCode result = rename(staging_, current_); result.failed()) {
        // Best effort to restore the previous tree; the error returned is the second rename's.
        rename(old_, current_);
        return result;
    }
    // A failure to remove the old tree is ignored; the next prepare clears it.
    removeTree(old_);
    return {};
}

void StagedFolder::discardStaging() const
{
    if (ErrorCode result = removeTree(staging_); result.failed())
        logRecord(spdlog::level::warn, "StagedFolder: cannot remove {}: {}", staging_, result);
}

ErrorCode checkUnpackedTree(const std::string& root)
{
    std::error_code ec;
    if (fs::symlink_status(root, ec).type() != fs::file_type::directory)
        return makeZelkError(ZelkErrorCode::GeneralFailure, "not a folder: " + root, "archive extraction failed");
    // The root is depth 0, so links directly inside it may not use "..".
    return checkFolder(root, root, 0);
}

ErrorCode removeTree(const std::string& path)
{
    if (!present(path))
        return {};
    openUpFolders(path);
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec)
        return makeZelkError(ZelkErrorCode::GeneralFailure, "cannot remove " + path, ec.message());
    return {};
}

}  // namespace Tarvoline::Zelk

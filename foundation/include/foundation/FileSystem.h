#pragma once

#include "foundation/ErrorCode.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

// All file and folder access of the shared code. Stateless; subclass it to inject faults.
// Paths are UTF-8 with "/" as separator. Writes are atomic: a temporary file in the target's
// folder, flushed and synced, renamed over the target; new files are 0600, new folders 0700.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual bool exists(const std::string& path) const;
    virtual bool isDirectory(const std::string& path) const;
    virtual bool isRegularFile(const std::string& path) const;
    // Entry names (last component only). Missing: 2 (generic); not a folder: 20 (generic).
    virtual ErrorCode listDirectory(const std::string& path, std::vector<std::string>& entries) const;
    // The entry names for which exists() holds: every entry but a symbolic link to nothing. One
    // listing instead of a look at each name; errors as listDirectory.
    // followedLinks, when given, tells whether an entry was a link (or of a type the listing did
    // not tell) and had to be followed.
    virtual ErrorCode listExistingEntries(const std::string& path, std::vector<std::string>& entries,
                                          bool* followedLinks = nullptr) const;
    // Every missing level, 0700. An existing folder is success.
    virtual ErrorCode createDirectories(const std::string& path) const;
    // A file or an empty folder; nothing there: 2 (generic).
    virtual ErrorCode remove(const std::string& path) const;
    // recursive: the whole tree; nothing removed: 2 (generic).
    virtual ErrorCode remove(const std::string& path, bool recursive) const;
    virtual ErrorCode rename(const std::string& from, const std::string& to) const;
    virtual std::string parentPath(const std::string& path) const;
    // Missing: 2 (generic).
    virtual ErrorCode readFile(const std::string& path, std::vector<uint8_t>& bytes) const;
    virtual ErrorCode writeFile(const std::string& path, const std::vector<uint8_t>& bytes) const;
    // Missing: 2 (generic); not JSON: GeneralFailure {path, parser text}.
    virtual ErrorCode readJson(const std::string& path, nlohmann::json& value) const;
    // Pretty-printed, indent 4, raw UTF-8, one final "\n".
    virtual ErrorCode writeJson(const nlohmann::json& value, const std::string& path) const;
    virtual ErrorCode writeTextFile(const std::string& path, const std::string& text) const;
    // A file or a whole tree; never overwrites an existing destination file.
    virtual ErrorCode copy(const std::string& from, const std::string& to) const;
    virtual std::string joinPath(const std::vector<std::string>& components) const;
    // The same join for two components, without building a list.
    virtual std::string joinPath(const std::string& base, const std::string& component) const;

private:
    ErrorCode listEntries(const std::string& path, std::vector<std::string>& entries, bool existingOnly,
                          bool* followedLinks = nullptr) const;
};

// The process-wide file system.
FileSystem& fileSystem();

std::string joinPath(const FileSystem& fs, const std::string& base, const std::string& component);
std::string joinPath(const FileSystem& fs, const std::string& base, const char* component);

}  // namespace Tarvoline::Zelk

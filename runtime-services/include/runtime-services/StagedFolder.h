#pragma once

#include "foundation/ErrorCode.h"

#include <string>

namespace Tarvoline::Zelk {

// A folder that is replaced as a whole: the new content is unpacked into a staging folder beside
// it ("<name>.new"), checked, and swapped in with renames in the same parent folder, so that the
// folder is at any moment either the complete old or the complete new content.
class StagedFolder {
public:
    explicit StagedFolder(std::string current);

    const std::string& current() const { return current_; }
    const std::string& staging() const { return staging_; }  // "<current>.new"
    const std::string& old() const { return old_; }  // "<current>.old"

    // Puts back an old folder that an interrupted swap left beside a missing current one.
    void recoverInterruptedSwap() const;

    // Removes what an earlier run left in the staging and old places, then creates the staging
    // folder empty (0700).
    ErrorCode prepare() const;

    // Puts the staging folder in place of the current one: an atomic exchange where the file
    // system offers it, else current -> old then staging -> current; a plain rename when there is
    // no current folder. The replaced tree is removed afterwards. withExchange false skips the
    // exchange (the path of file systems that refuse it).
    ErrorCode swapIn(bool withExchange = true) const;

    // Removes the staging folder and whatever it holds.
    void discardStaging() const;

private:
    std::string current_;
    std::string staging_;
    std::string old_;
};

// Checks an unpacked tree without following links: every entry must be a folder, a regular file
// or a symbolic link whose target is relative and stays inside the root. Makes every folder
// owner-writable, so that the tree can be removed later. The failure names the first bad entry.
ErrorCode checkUnpackedTree(const std::string& root);

// Removes a folder and everything below it, also folders that the tree made read-only; a missing
// path is success.
ErrorCode removeTree(const std::string& path);

}  // namespace Tarvoline::Zelk

#pragma once

// Helpers shared by the platform sources of this library (not part of its interface).

#include <string>

namespace Tarvoline::Zelk {

// The variable's value, "" when unset (secure: unset when the process runs set-id).
std::string environmentPath(const char* name, bool secure = false);
bool isAbsolute(const std::string& path);
// XDG base folder: the variable when it holds an absolute path, else HOME + homeRelative.
std::string xdgBase(const char* variable, const char* homeRelative);
// mkdir -p with 0700 for every level that has to be created.
void createPrivateFolders(const std::string& path);
// The target of a symbolic link, "" when it cannot be read.
std::string readLinkText(const std::string& path);
// Removes the " (deleted)" that /proc appends to the path of a removed file.
void stripDeletedMark(std::string& path);
// A regular file that we may execute.
bool isExecutableFile(const std::string& path);
// The user name of a uid from the password database, "" when there is none.
std::string userName(unsigned uid);

}  // namespace Tarvoline::Zelk

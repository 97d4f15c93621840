#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// What stat tells of a file or a folder at one moment, taken just before its content (bytes, a
// listing) is read: a later stamp equal to it shows that the content read then is still the
// content now. A file system dates changes with a clock that advances in steps, so a change
// within the step of the look could leave the times as they were: a stamp proves nothing until
// the thing had been still for a while before it was taken (see stillDescribes).
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    timespec takenAt{};  // the real time when the stamp was taken

    // The thing as stat sees it now (links followed); none when it cannot be looked at.
    static std::optional<FileStamp> of(const std::string& path);

    // True when `now` is the same thing, unchanged, and this stamp was taken when the thing's
    // last change lay at least the settling time back: any change since would have dated it anew.
    bool stillDescribes(const FileStamp& now) const;
};

}  // namespace Tarvoline::Zelk

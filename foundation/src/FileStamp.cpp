#include "foundation/FileStamp.h"

#include <cstdint>

namespace Tarvoline::Zelk {

namespace {

int64_t nanoseconds(const timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<int64_t>(time.tv_nsec);
}

bool same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Well above the coarsest clock step of a file system that dates to the nanosecond (a kernel
// tick); a file system that dates to the second (whole-second times) gets two seconds.
constexpr int64_t kFineSettleNs = 20'000'000;
constexpr int64_t kCoarseSettleNs = 2'000'000'000;

}  // namespace

std::optional<FileStamp> FileStamp::of(const std::string& path)
{
    FileStamp stamp;
    // Taken before the look, so the look's moment can only lie later.
    ::clock_gettime(CLOCK_REALTIME, &stamp.takenAt);
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
}

bool FileStamp::stillDescribes(const FileStamp& now) const
{
    if (device != now.device || inode != now.inode || size != now.size || !same(modified, now.modified) ||
        !same(changed, now.changed))
        return false;
    const bool fine = modified.tv_nsec != 0 || changed.tv_nsec != 0;
    const int64_t settled = nanoseconds(takenAt) - (fine ? kFineSettleNs : kCoarseSettleNs);
    return nanoseconds(modified) < settled && nanoseconds(changed) < settled;
}

}  // namespace Tarvoline::Zelk

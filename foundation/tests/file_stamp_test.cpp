#include "foundation/FileStamp.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using namespace Tarvoline::Zelk;
using TestSupport::readFileText;
using TestSupport::writeFileText;

namespace {

// Waits until a stamp of the path vouches for itself: its last change lies far enough back.
std::optional<FileStamp> settledStamp(const std::string& path)
{
    for (int i = 0; i < 400; ++i) {
        std::optional<FileStamp> stamp = FileStamp::of(path);
        if (stamp && stamp->stillDescribes(*stamp))
            return stamp;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

}  // namespace

// A stamp taken right after a change vouches for nothing; one taken once the thing was still
// vouches for it until it changes in any way, the size and every time kept included.
TEST(FileStampTest, VouchesOnlyForAStillThingUntilItChanges)
{
    TestSupport::TestEnvironment env;
    const std::string folder = env.home() + "/images";
    const std::string file = env.home() + "/document.json";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(writeFileText(file, "0123456789"));
    // A thing dated within the settling time of the look: a file dated ahead of the clock, so
    // that however late this thread runs, its stamp is taken "right after" the change.
    const std::string recent = env.home() + "/recent.json";
    ASSERT_TRUE(writeFileText(recent, "0123456789"));
    timespec ahead{};
    ::clock_gettime(CLOCK_REALTIME, &ahead);
    ahead.tv_sec += 3600;
    const timespec times[2] = {ahead, ahead};
    ASSERT_EQ(::utimensat(AT_FDCWD, recent.c_str(), times, 0), 0);
    std::optional<FileStamp> fresh = FileStamp::of(recent);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->stillDescribes(*FileStamp::of(recent)));
    EXPECT_FALSE(FileStamp::of(env.home() + "/missing"));

    struct Case {
        const char* what;
        std::string path;
        std::function<void()> change;
    } cases[] = {
        {"same size rewritten in place", file,
         [&] {
             int fd = ::open(file.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, "9876543210", 10), 10);
             ::close(fd);
         }},
        {"replaced by a rename", file,
         [&] {
             ASSERT_TRUE(writeFileText(file + ".new", "9876543210"));
             ASSERT_EQ(::rename((file + ".new").c_str(), file.c_str()), 0);
         }},
        {"an entry added", folder, [&] { ASSERT_TRUE(writeFileText(folder + "/a.png", "A")); }},
        {"an entry removed", folder, [&] { ASSERT_EQ(::unlink((folder + "/a.png").c_str()), 0); }},
        {"only its mode changed", file, [&] { ASSERT_EQ(::chmod(file.c_str(), 0640), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<FileStamp> still = settledStamp(c.path);
        ASSERT_TRUE(still);
        EXPECT_TRUE(still->stillDescribes(*FileStamp::of(c.path)));
        c.change();
        EXPECT_FALSE(still->stillDescribes(*FileStamp::of(c.path)));
    }
}

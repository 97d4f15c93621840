#include "foundation/DataFolder.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

using namespace Tarvoline::Zelk;
using TestSupport::permissionBits;
using TestSupport::TestEnvironment;

namespace {

bool isFolder(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isEmptyFolder(const std::string& path) { return std::filesystem::is_empty(path); }

}  // namespace

// Missing folders are made private; a symbolic link or a file in place of any of them is
// refused, and nothing is made through the link.
TEST(DataFolderTest, FoldersAreMadeWithoutFollowingALinkInTheirPlace)
{
    const char* levels[] = {"Tarvoline", "Tarvoline/Runtime", "Tarvoline/Runtime/Data",
                            "Tarvoline/Runtime/Data/Hub Content"};
    for (const char* level : levels) {
        SCOPED_TRACE(level);
        TestEnvironment env;
        const std::string base = env.dataHome();
        const std::string target = env.home() + "/target";
        ASSERT_TRUE(std::filesystem::create_directories(target));
        std::filesystem::create_directories(std::filesystem::path(base + "/" + level).parent_path());
        ASSERT_EQ(::symlink(target.c_str(), (base + "/" + level).c_str()), 0);
        const std::string folder = base + "/Tarvoline/Runtime/Data/Hub Content/key";

        ErrorCode made = ensureDataFolder(base, folder);
        EXPECT_TRUE(made.failed());
        EXPECT_EQ(made.message, base + "/" + level);
        EXPECT_EQ(made.detail, "a symbolic link stands in its place");
        EXPECT_TRUE(isEmptyFolder(target));
        EXPECT_TRUE(ensureDataFolder(base, folder, false).failed());
        EXPECT_TRUE(refuseLinkInPlaceOfFolder(base + "/" + level).failed());
        EXPECT_TRUE(isEmptyFolder(target));
    }
}

TEST(DataFolderTest, MissingFoldersAreMadePrivateAndAFileInPlaceIsRefused)
{
    TestEnvironment env;
    const std::string base = env.dataHome();
    const std::string folder = base + "/Tarvoline/A/B";
    EXPECT_TRUE(ensureDataFolder(base, folder, false).ok());
    EXPECT_FALSE(std::filesystem::exists(base + "/Tarvoline/A"));
    EXPECT_TRUE(refuseLinkInPlaceOfFolder(folder).ok());

    ASSERT_TRUE(ensureDataFolder(base, folder).ok());
    EXPECT_TRUE(isFolder(folder));
    EXPECT_EQ(permissionBits(base + "/Tarvoline/A"), 0700u);
    EXPECT_EQ(permissionBits(folder), 0700u);
    EXPECT_TRUE(ensureDataFolder(base, folder).ok());
    EXPECT_TRUE(refuseLinkInPlaceOfFolder(folder).ok());

    ASSERT_TRUE(TestSupport::writeFileText(folder + "/C", "file"));
    ErrorCode refused = ensureDataFolder(base, folder + "/C/D");
    EXPECT_TRUE(refused.failed());
    EXPECT_EQ(refused.detail, "it is not a folder");
    EXPECT_TRUE(refuseLinkInPlaceOfFolder(folder + "/C").failed());

    // Only below the base.
    EXPECT_TRUE(ensureDataFolder(base, env.home() + "/elsewhere").failed());
    EXPECT_TRUE(ensureDataFolder(base, base + "/Tarvoline/../../escaped").failed());
    EXPECT_FALSE(std::filesystem::exists(env.home() + "/elsewhere"));
}

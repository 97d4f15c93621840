/*
 * Checks how PlatformServices maps each DirectoryKind to a folder under the environment that
 * TestEnvironment sets up, including fallbacks when variables are missing or relative. It also
 * checks that a removed maker folder is made again by what writes below it. The last tests cover
 * TestEnvironment itself: that it swaps HOME and restores it, and that its copyFile works across
 * filesystems.
 */
#include "foundation/DataFolder.h"
#include "foundation/FileSystem.h"
#include "foundation/PlatformServices.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace Tarvoline::Zelk;

TEST(PlatformDirectoryTest, FoldersByKind)
{
    TestSupport::TestEnvironment env;
    PlatformServices& ps = platformServices();
    const std::string maker = env.makerFolder();
    EXPECT_EQ(ps.directory(DirectoryKind::SingleUserData, "Rirovivoza Vadedar"), maker + "/Rirovivoza Vadedar");
    EXPECT_EQ(ps.directory(DirectoryKind::LogsBase, ""), maker);
    EXPECT_EQ(TestSupport::permissionBits(maker), 0700);
    EXPECT_EQ(ps.directory(DirectoryKind::SharedData, "Tarvoline Runtime"),
              env.sharedDataDir() + "/Tarvoline/Tarvoline Runtime");
    EXPECT_EQ(ps.directory(DirectoryKind::UserLibraryLogs, ""), env.stateHome() + "/Tarvoline");
    // Values outside the known kinds, above or below, give an empty path.
    EXPECT_EQ(ps.directory(static_cast<DirectoryKind>(5), "x"), "");
    EXPECT_EQ(ps.directory(static_cast<DirectoryKind>(-1), "x"), "");

    // A trailing separator in the base is not doubled, and nothing trails.
    setenv("TMPDIR", (env.tmpDir() + "/").c_str(), 1);
    EXPECT_EQ(ps.directory(DirectoryKind::Temporary, ""), env.tmpDir() + "/Tarvoline");
    // A relative TMPDIR is not used; the fixed /tmp base takes its place.
    setenv("TMPDIR", "relative/path", 1);
    EXPECT_EQ(ps.directory(DirectoryKind::Temporary, ""), "/tmp/Tarvoline");
}

TEST(PlatformDirectoryTest, FallsBackToHome)
{
    TestSupport::TestEnvironment env;
    // With XDG_DATA_HOME unset and XDG_STATE_HOME relative, both fall back to folders under HOME.
    // Without TARVOLINE_SHARED_DATA_DIR, shared data goes under /opt.
    unsetenv("XDG_DATA_HOME");
    setenv("XDG_STATE_HOME", "not/absolute", 1);
    unsetenv("TARVOLINE_SHARED_DATA_DIR");
    PlatformServices& ps = platformServices();
    EXPECT_EQ(ps.directory(DirectoryKind::SingleUserData, ""), env.home() + "/.local/share/Tarvoline");
    EXPECT_EQ(ps.directory(DirectoryKind::UserLibraryLogs, "x"), env.home() + "/.local/state/Tarvoline/x");
    EXPECT_EQ(ps.directory(DirectoryKind::SharedData, ""), "/opt/Tarvoline");
    EXPECT_EQ(ps.processId(), static_cast<int>(getpid()));
}

// The maker's folder is made at the first look; removed later, it is made again by whatever
// writes below it.
TEST(PlatformDirectoryTest, AMakerFolderRemovedLaterIsMadeAgainByWhatWritesThere)
{
    TestSupport::TestEnvironment env;
    PlatformServices& ps = platformServices();
    const std::string maker = env.makerFolder();
    const std::string app = ps.directory(DirectoryKind::SingleUserData, "Rirovivoza Vadedar");
    ASSERT_TRUE(fileSystem().isDirectory(maker));
    // The shell removes the whole maker folder. Asking again afterwards still gives the same path.
    ASSERT_EQ(std::system(("rm -rf '" + maker + "'").c_str()), 0);
    EXPECT_EQ(ps.directory(DirectoryKind::SingleUserData, "Rirovivoza Vadedar"), app);

    // writeJson has to create the missing folders on the way, and the maker folder comes back with
    // mode 0700.
    ASSERT_TRUE(fileSystem().writeJson({{"a", 1}}, app + "/settings.json").ok());
    EXPECT_TRUE(fileSystem().isRegularFile(app + "/settings.json"));
    EXPECT_EQ(TestSupport::permissionBits(maker), 0700);
    // ensureDataFolder likewise makes the chain of folders below the maker folder.
    ASSERT_TRUE(ensureDataFolder(dataFoldersBase(), maker + "/Tarvoline Runtime/Data").ok());
    EXPECT_TRUE(fileSystem().isDirectory(maker + "/Tarvoline Runtime/Data"));
}

TEST(TestEnvironmentTest, IsolatesAndRestores)
{
    const char* before = std::getenv("HOME");
    std::string saved = before ? before : "";
    std::string home;
    {
        TestSupport::TestEnvironment env;
        home = env.home();
        EXPECT_EQ(std::string(std::getenv("HOME")), home);
        EXPECT_EQ(TestSupport::permissionBits(env.runtimeDir()), 0700);
        TestSupport::ManualClock clock(100);
        clock.advance(5);
        EXPECT_EQ(clock.now(), 105);
    }
    // permissionBits gives -1 for a path that does not exist, so this shows the environment
    // removed its home when it ended.
    EXPECT_EQ(TestSupport::permissionBits(home), -1);
    // An unset HOME before the test compares as an empty string after it.
    EXPECT_EQ(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), saved);
}

// Tests copy the suite's programs from the build tree into their HOME and pictures back out of
// it: two filesystems wherever /tmp is one of its own (a tmpfs). /dev/shm stands in for the
// other one here.
TEST(TestEnvironmentTest, CopyFileCrossesFilesystems)
{
    TestSupport::TestEnvironment env;
    struct stat home {
    }, shared{};
    // The test needs /dev/shm to be a writable folder on a device other than HOME's; otherwise it
    // is skipped.
    if (::stat(env.home().c_str(), &home) != 0 || ::stat("/dev/shm", &shared) != 0 || !S_ISDIR(shared.st_mode) ||
        ::access("/dev/shm", W_OK) != 0 || home.st_dev == shared.st_dev)
        GTEST_SKIP() << "no writable /dev/shm on another filesystem than " << env.home();
    std::string other = "/dev/shm/tarvoline-copy-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the string's own buffer is passed.
    ASSERT_NE(::mkdtemp(other.data()), nullptr);
    // Removes the temporary folder when the test ends by any path, ignoring errors.
    struct Removal {
        std::string path;
        ~Removal()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removal{other};

    // More than one read's worth, NUL bytes among them.
    std::string bytes(200000, '\0');
    // Cutting i * 7 to a char runs through all byte values, so the content holds NUL bytes and no
    // long run of one value.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    const std::string program = env.home() + "/program";
    ASSERT_TRUE(TestSupport::writeFileText(program, bytes));
    // 0751 is checked on the copy to show that the permission bits travel with the content.
    ASSERT_EQ(::chmod(program.c_str(), 0751), 0);

    TestSupport::copyFile(program, other + "/program");
    EXPECT_EQ(TestSupport::readFileText(other + "/program"), bytes);
    EXPECT_EQ(TestSupport::permissionBits(other + "/program"), 0751);

    // Back over a longer file with other bits: nothing of it is left.
    const std::string back = env.home() + "/back";
    ASSERT_TRUE(TestSupport::writeFileText(back, std::string(300000, 'x')));
    ASSERT_EQ(::chmod(back.c_str(), 0600), 0);
    // Copying over a longer target must cut it to the source's length and replace its 0600 bits
    // with the source's.
    TestSupport::copyFile(other + "/program", back);
    EXPECT_EQ(TestSupport::readFileText(back), bytes);
    EXPECT_EQ(TestSupport::permissionBits(back), 0751);

    // A missing source makes copyFile throw std::runtime_error.
    EXPECT_THROW(TestSupport::copyFile(env.home() + "/missing", back), std::runtime_error);
}

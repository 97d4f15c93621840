/*
 * Checks two staging helpers. checkUnpackedTree judges an unpacked tree by where its links lead
 * and what kinds of entries it holds, and leaves its folders owner-writable. StagedFolder clears
 * leftovers into an empty private staging folder, swaps staging in for the current folder, and
 * puts back a swap that was cut off. Each tree case starts from the same two-file tree and lets a
 * lambda add one link, pipe or permission change, then compares the result with an expected
 * message prefix. Swap cases vary whether a current folder exists and which swap path swapIn
 * takes, and expect the same end state.
 */
#include "runtime-services/StagedFolder.h"

#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders first, so a caller can write a deep path in one call; the
// temporary stream is flushed and closed at the end of the statement.
void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the file byte for byte; a file that cannot be opened gives an empty string.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Uses lstat so a link reports its own mode, not its target's. The mask keeps permission, set-id
// and sticky bits and drops the file-type bits. If lstat fails, info stays zeroed and the result
// is 0.
mode_t modeOf(const fs::path& path)
{
    struct stat info { };
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// One row of the parameterised tree test: name labels the generated test, and build adds this
// case's own entry to the shared base tree.
struct TreeCase {
    const char* name;
    std::function<void(const fs::path& root)> build;
    const char* failure;  // "": the tree passes; else the start of the message
};

// gtest prints parameters through PrintTo. Printing only the name keeps failure output readable,
// since the std::function member has nothing useful to show.
void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.name; }

class CheckUnpackedTreeTest : public ::testing::TestWithParam<TreeCase> {
protected:
    TestEnvironment env;
};

TEST_P(CheckUnpackedTreeTest, JudgesTheTree)
{
    const TreeCase& c = GetParam();
    // Every case gets the same base: Scripts/a and Scripts/b exist as folders, so links can point
    // between siblings and up towards the root.
    fs::path root = env.tmpDir() + "/tree";
    writeText(root / "Scripts/a/__init__.py", "x");
    writeText(root / "Scripts/b/map.py", "y");
    c.build(root);

    ErrorCode result = checkUnpackedTree(root.string());

    // An empty failure string marks a tree that must pass.
    if (std::string(c.failure).empty()) {
        EXPECT_TRUE(result.ok()) << result.toString();
    } else {
        EXPECT_TRUE(result.failed());
        // rfind with start position 0 can only match at offset 0, so this checks that the message
        // begins with the expected text and leaves the rest free.
        EXPECT_EQ(result.message.rfind(c.failure, 0), 0u) << result.message;
        EXPECT_EQ(result.detail, "archive extraction failed");
    }
}

// The last lambda names each generated test after its case, so case names must stay unique and
// valid as test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckUnpackedTreeTest,
    ::testing::Values(
        TreeCase{"FilesAndFolders", [](const fs::path&) {}, ""},
        TreeCase{"LinkToASibling",
                 [](const fs::path& root) { fs::create_symlink("../b/map.py", root / "Scripts/a/map.py"); }, ""},
        TreeCase{"LinkUpToTheRoot",
                 [](const fs::path& root) { fs::create_symlink("../../Scripts", root / "Scripts/a/top"); }, ""},
        TreeCase{"DanglingLinkInside",
                 [](const fs::path& root) { fs::create_symlink("missing", root / "Scripts/gone"); }, ""},
        TreeCase{"AbsoluteLink", [](const fs::path& root) { fs::create_symlink("/tmp", root / "Scripts/tmp"); },
                 "link leads outside the folder: Scripts/tmp"},
        TreeCase{"LinkAboveTheRoot", [](const fs::path& root) { fs::create_symlink("../../x", root / "Scripts/up"); },
                 "link leads outside the folder: Scripts/up"},
        TreeCase{"LinkClimbingAfterDescending",
                 [](const fs::path& root) {
                     // a/up leads to the root; b/out walks through it and one level further.
                     fs::create_symlink("..", root / "Scripts/a/up");
                     // Trace from Scripts/b: ".." is Scripts, and "a/up" follows that link back to
                     // Scripts. The first ".." then reaches the tree root and the second climbs
                     // above it. Read purely as text, Scripts/b/../a/up/../.. collapses to
                     // Scripts, which is inside. Only a check that follows the intermediate link
                     // sees the escape.
                     fs::create_symlink("../a/up/../..", root / "Scripts/b/out");
                 },
                 "link leads outside the folder: Scripts/b/out"},
        TreeCase{"Fifo", [](const fs::path& root) { ::mkfifo((root / "Scripts/pipe").c_str(), 0600); },
                 "unsupported entry: Scripts/pipe"},
        TreeCase{"ReadOnlyFolder",
                 [](const fs::path& root) {
                     // A folder without owner write permission still passes; the next test shows
                     // that the check also gives write access back.
                     fs::permissions(root / "Scripts/b", fs::perms::owner_read | fs::perms::owner_exec);
                 },
                 ""}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

// Locks a folder and its parent against writing, then expects checkUnpackedTree to restore owner
// rwx on both. With that access back, removeTree can delete the entries inside them.
TEST(CheckUnpackedTree, LeavesEveryFolderOwnerWritable)
{
    TestEnvironment env;
    fs::path root = env.tmpDir() + "/tree";
    // The file is written before the locks, because creating it needs write access to its folder.
    writeText(root / "Scripts/locked/file.py", "z");
    fs::permissions(root / "Scripts/locked", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(root / "Scripts", fs::perms::owner_read | fs::perms::owner_exec);

    EXPECT_TRUE(checkUnpackedTree(root.string()).ok());
    EXPECT_EQ(modeOf(root / "Scripts") & 0700, 0700u);
    EXPECT_EQ(modeOf(root / "Scripts/locked") & 0700, 0700u);
    EXPECT_TRUE(removeTree(root.string()).ok());
    EXPECT_FALSE(fs::exists(root));
}

class StagedFolderTest : public ::testing::Test {
protected:
    fs::path base() const { return env.dataHome() + "/MIDI Remote Scripts"; }

    TestEnvironment env;
    // staging(), old() and current() are derived by StagedFolder from this path; the tests reach
    // them only through those accessors.
    StagedFolder folder{(fs::path(env.dataHome()) / "MIDI Remote Scripts" / "scripts").string()};
};

TEST_F(StagedFolderTest, PrepareRemovesLeftoversAndCreatesAnEmptyPrivateStagingFolder)
{
    // These are leftovers from an earlier interrupted run: a half-written staging tree whose
    // subfolder is read-only, which prepare must still be able to remove, and an old folder.
    writeText(fs::path(folder.staging()) / "half/written.py", "partial");
    fs::permissions(fs::path(folder.staging()) / "half", fs::perms::owner_read | fs::perms::owner_exec);
    writeText(fs::path(folder.old()) / "old.py", "old");
    writeText(fs::path(folder.current()) / "keep.py", "current");

    ASSERT_TRUE(folder.prepare().ok());

    EXPECT_TRUE(fs::is_empty(folder.staging()));
    // Exactly 0700: the folder is private to its owner, with no set-id or sticky bits.
    EXPECT_EQ(modeOf(folder.staging()), 0700u);
    EXPECT_FALSE(fs::exists(folder.old()));
    // prepare must leave the current folder's content untouched.
    EXPECT_EQ(readText(fs::path(folder.current()) / "keep.py"), "current");
}

// withCurrent seeds a current folder before staging; withExchange is handed straight to swapIn.
struct SwapCase {
    const char* name;
    bool withCurrent;
    bool withExchange;
};

void PrintTo(const SwapCase& c, std::ostream* out) { *out << c.name; }

class StagedFolderSwapTest : public StagedFolderTest, public ::testing::WithParamInterface<SwapCase> { };

TEST_P(StagedFolderSwapTest, NewContentReplacesTheOldAsAWhole)
{
    const SwapCase& c = GetParam();
    if (c.withCurrent) {
        writeText(fs::path(folder.current()) / "old-only.py", "old");
        writeText(fs::path(folder.current()) / "common.py", "old");
    }
    ASSERT_TRUE(folder.prepare().ok());
    writeText(fs::path(folder.staging()) / "common.py", "new");
    writeText(fs::path(folder.staging()) / "sub/new-only.py", "new");

    ASSERT_TRUE(folder.swapIn(c.withExchange).ok());

    EXPECT_EQ(readText(fs::path(folder.current()) / "common.py"), "new");
    EXPECT_EQ(readText(fs::path(folder.current()) / "sub/new-only.py"), "new");
    // A file found only in the old content must be gone, so the swap replaces the folder as a
    // whole instead of merging files into it.
    EXPECT_FALSE(fs::exists(fs::path(folder.current()) / "old-only.py"));
    // After a successful swap, neither the staging folder nor an old folder remains.
    EXPECT_FALSE(fs::exists(folder.staging()));
    EXPECT_FALSE(fs::exists(folder.old()));
}

// NoCurrentFolder asks for the exchange path even though there is nothing to exchange with.
INSTANTIATE_TEST_SUITE_P(Cases, StagedFolderSwapTest,
                         ::testing::Values(SwapCase{"Exchange", true, true}, SwapCase{"RenamePair", true, false},
                                           SwapCase{"NoCurrentFolder", false, true}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// Without prepare there is no staging folder, so swapIn fails on both paths. The current folder
// must keep its file, and no old folder may be left behind.
TEST_F(StagedFolderTest, FailedSwapLeavesTheCurrentFolderAlone)
{
    writeText(fs::path(folder.current()) / "keep.py", "current");
    for (bool withExchange : {true, false}) {
        ErrorCode result = folder.swapIn(withExchange);  // nothing staged
        EXPECT_TRUE(result.failed());
        EXPECT_EQ(readText(fs::path(folder.current()) / "keep.py"), "current");
        EXPECT_FALSE(fs::exists(folder.old()));
    }
}

// Recreates the state a swap leaves after current was renamed to old and before staging was
// renamed to current: only old and staging exist.
TEST_F(StagedFolderTest, InterruptedSwapIsPutBack)
{
    // Killed between "current -> old" and "staging -> current".
    writeText(fs::path(folder.old()) / "keep.py", "current");
    writeText(fs::path(folder.staging()) / "new.py", "new");

    // Recovery must move old back to current; this test does not check what becomes of staging.
    folder.recoverInterruptedSwap();

    EXPECT_EQ(readText(fs::path(folder.current()) / "keep.py"), "current");
    EXPECT_FALSE(fs::exists(folder.old()));
}

}  // namespace

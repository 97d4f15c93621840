/*
 * Tests the file-system wrapper returned by fileSystem(): path joining and parent paths, JSON and
 * byte reads and writes, existence checks, directory listing, and remove, rename and copy. Each
 * test after the first works inside a TestEnvironment's home() folder. It checks both the returned
 * ErrorCode and the disk state afterwards, using readFileText and permissionBits. Failures fall
 * into two groups: errors that carry a POSIX errno in the generic category, matched by isGeneric,
 * and the project's GeneralFailure code for the rest. Writes are expected to create missing parent
 * folders with mode 0700 and files with mode 0600.
 */
#include "foundation/FileSystem.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

using namespace Tarvoline::Zelk;
using TestSupport::permissionBits;
using TestSupport::readFileText;
using TestSupport::writeFileText;

namespace {

// Matches only the std::generic_category, so the same number reported through another category
// does not count; tests use it to pin down that the raw errno is passed through unchanged.
bool isGeneric(const ErrorCode& result, int value)
{
    return result.code.category() == std::generic_category() && result.value() == value;
}

// The catch-all project code, expected where a failure is not reported as an errno, for example
// when a folder is given where a file is expected.
bool isGeneralFailure(const ErrorCode& result) { return result.is(ZelkErrorCode::GeneralFailure); }

// The test expectations do not rely on listing order, so names are sorted before comparison; the
// listing's ErrorCode is ignored and only the names are returned.
std::vector<std::string> sortedEntries(const std::string& folder)
{
    std::vector<std::string> entries;
    fileSystem().listDirectory(folder, entries);
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace

TEST(FileSystemTest, JoinAndParentPaths)
{
    FileSystem& fs = fileSystem();
    struct Join {
        std::string base, component, expected;
    };
    // The pairs show that one separator joins the two sides, whether the slash sits on the base or
    // on the component. An empty side adds nothing, and dot segments are kept verbatim rather than
    // normalised.
    for (const Join& c : std::vector<Join>{{"/a", "b", "/a/b"},
                                           {"/a/", "b", "/a/b"},
                                           {"/a", "/b", "/a/b"},
                                           {"/a", "", "/a"},
                                           {"", "b", "b"},
                                           {"a/./", "../b", "a/./../b"}}) {
        EXPECT_EQ(joinPath(fs, c.base, c.component), c.expected) << c.base << " + " << c.component;
        EXPECT_EQ(fs.joinPath(std::vector<std::string>{c.base, c.component}), c.expected) << "as a list";
    }
    EXPECT_EQ(joinPath(fs, "/a", "b.json"), "/a/b.json");  // the C-string overload
    // In the list form, empty parts are skipped and a trailing slash on the last part survives, so
    // "/a", "", "b", "/c", "d/" gives "/a/b/c/d/".
    EXPECT_EQ(fs.joinPath({"/a", "", "b", "/c", "d/"}), "/a/b/c/d/");

    struct Parent {
        std::string path, expected;
    };
    // Everything from the last slash on is dropped: "/a/b/" gives "/a/b", and "c.json" with no
    // slash gives "". The root keeps its slash, so "/a" gives "/".
    for (const Parent& c :
         std::vector<Parent>{{"/a/b/c.json", "/a/b"}, {"c.json", ""}, {"/a/b/", "/a/b"}, {"a/b", "a"}, {"/a", "/"}})
        EXPECT_EQ(fs.parentPath(c.path), c.expected) << c.path;
}

TEST(FileSystemTest, WriteJsonWritesExactBytesPrivately)
{
    TestSupport::TestEnvironment env;
    FileSystem& fs = fileSystem();
    // Two levels below home that do not exist yet, so writeJson must create both; each created
    // folder is then checked for 0700.
    const std::string folder = env.home() + "/new/deeper";
    const std::string path = folder + "/doc.json";

    ASSERT_TRUE(fs.writeJson(nlohmann::json::parse(R"({"b":1,"a":{"c":true}})"), path).ok());
    // Keys come out sorted, indented by four spaces and followed by a newline, so byte-exact
    // comparisons elsewhere depend on this layout.
    EXPECT_EQ(readFileText(path), "{\n    \"a\": {\n        \"c\": true\n    },\n    \"b\": 1\n}\n");
    EXPECT_EQ(permissionBits(path), 0600);
    EXPECT_EQ(permissionBits(folder), 0700);
    EXPECT_EQ(permissionBits(env.home() + "/new"), 0700);

    // Replacing a file that was readable by others leaves it private, with raw UTF-8.
    ::chmod(path.c_str(), 0644);
    // The é bytes must be written as raw UTF-8, not escaped.
    ASSERT_TRUE(fs.writeJson({{"name", "caf\xc3\xa9"}, {"list", {1, "x"}}}, path).ok());
    EXPECT_EQ(readFileText(path),
              "{\n    \"list\": [\n        1,\n        \"x\"\n    ],\n    \"name\": \"caf\xc3\xa9\"\n}\n");
    EXPECT_EQ(permissionBits(path), 0600);

    nlohmann::json back;
    ASSERT_TRUE(fs.readJson(path, back).ok());
    EXPECT_EQ(back["name"], "caf\xc3\xa9");
    // doc.json is the only entry, so no temporary file may be left in the folder after a
    // successful write.
    EXPECT_EQ(sortedEntries(folder), std::vector<std::string>{"doc.json"});
}

TEST(FileSystemTest, WriteJsonRefusesInvalidUtf8AndKeepsTheOldFile)
{
    TestSupport::TestEnvironment env;
    FileSystem& fs = fileSystem();
    const std::string path = env.home() + "/w/doc.json";
    // A first successful write gives known content to compare against after the failing one.
    ASSERT_TRUE(fs.writeJson({{"a", 1}}, path).ok());
    const std::string before = readFileText(path);

    // 0xff never occurs in UTF-8, so serialising fails; the path goes in message and the reason in
    // detail.
    ErrorCode result = fs.writeJson({{"a", "bad \xff byte"}}, path);
    EXPECT_TRUE(isGeneralFailure(result)) << result.toString();
    EXPECT_EQ(result.message, path);
    EXPECT_NE(result.detail.find("UTF-8"), std::string::npos) << result.detail;
    // The old content survives, and the listing shows no partial or temporary file next to it.
    EXPECT_EQ(readFileText(path), before);
    EXPECT_EQ(sortedEntries(env.home() + "/w"), std::vector<std::string>{"doc.json"});
}

TEST(FileSystemTest, ReadJsonFailures)
{
    TestSupport::TestEnvironment env;
    FileSystem& fs = fileSystem();
    const std::string missing = env.home() + "/missing.json";
    // value starts non-empty to show that a failed read resets it to an empty object rather than
    // leaving stale data.
    nlohmann::json value = {{"stale", true}};
    ErrorCode result = fs.readJson(missing, value);
    EXPECT_TRUE(isGeneric(result, ENOENT)) << result.toString();
    EXPECT_TRUE(value.is_object());
    EXPECT_TRUE(value.empty());
    // Reading a folder is reported as GeneralFailure, not as an errno.
    EXPECT_TRUE(isGeneralFailure(fs.readJson(env.home(), value)));  // a folder

    // An empty file, a document cut off inside an array, and trailing text after a complete value.
    // Each must fail with the path as message and a non-empty detail, and must leave value empty.
    for (const std::string& text : {std::string(), std::string("{\n    \"a\": [1, 2"), std::string("{} x")}) {
        const std::string path = env.home() + "/damaged.json";
        ASSERT_TRUE(writeFileText(path, text));
        value = {{"stale", true}};
        result = fs.readJson(path, value);
        EXPECT_TRUE(isGeneralFailure(result)) << text << ": " << result.toString();
        EXPECT_EQ(result.message, path);
        EXPECT_FALSE(result.detail.empty());
        EXPECT_TRUE(value.empty());
    }
}

TEST(FileSystemTest, ReadAndWriteBytes)
{
    TestSupport::TestEnvironment env;
    FileSystem& fs = fileSystem();
    const std::string path = env.home() + "/a/b/data.bin";
    // Holds zero bytes, 0xff and a newline, so a read that stops at NUL or changes line ends would
    // fail the comparison.
    const std::vector<uint8_t> bytes = {0, 1, 0xff, '\n', 0};
    ASSERT_TRUE(fs.writeFile(path, bytes).ok());
    // back starts with junk to show that readFile replaces the vector rather than appending to it.
    std::vector<uint8_t> back = {9, 9};
    ASSERT_TRUE(fs.readFile(path, back).ok());
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(permissionBits(path), 0600);
    EXPECT_EQ(permissionBits(env.home() + "/a"), 0700);

    // An empty text write truncates the earlier bytes, so the next read is empty.
    ASSERT_TRUE(fs.writeTextFile(path, "").ok());
    ASSERT_TRUE(fs.readFile(path, back).ok());
    EXPECT_TRUE(back.empty());
    ASSERT_TRUE(fs.writeTextFile(path, "text").ok());
    EXPECT_EQ(readFileText(path), "text");

    back = {9};
    // A missing file gives the raw ENOENT and still clears the output.
    EXPECT_TRUE(isGeneric(fs.readFile(env.home() + "/missing", back), ENOENT));
    EXPECT_TRUE(back.empty());
    EXPECT_TRUE(isGeneralFailure(fs.readFile(env.home() + "/a", back)));

    // Larger than any first read, and a file that claims no size but has content.
    std::vector<uint8_t> large(300000);
    // Fills the buffer with a varying byte pattern rather than zeros, so a chunk placed at a wrong
    // offset is likely to show up in the comparison.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(fs.writeFile(path, large).ok());
    ASSERT_TRUE(fs.readFile(path, back).ok());
    EXPECT_EQ(back, large);
    // procfs files report a size of 0 through stat yet have content, so readFile must read until
    // end of file rather than stop at the reported size.
    ASSERT_TRUE(fs.readFile("/proc/self/status", back).ok());
    EXPECT_FALSE(back.empty());
}

TEST(FileSystemTest, ExistenceAndListing)
{
    TestSupport::TestEnvironment env;
    FileSystem& fs = fileSystem();
    const std::string folder = env.home() + "/folder";
    const std::string file = folder + "/file.txt";
    ASSERT_TRUE(fs.writeTextFile(file, "x").ok());
    ASSERT_TRUE(fs.createDirectories(folder + "/sub").ok());
    // Creating a folder that already exists is a success, not an EEXIST error.
    ASSERT_TRUE(fs.createDirectories(folder + "/sub").ok());  // existing: success
    // A symbolic link to the regular file, used to show that type checks follow links.
    ASSERT_EQ(::symlink(file.c_str(), (folder + "/link").c_str()), 0);

    EXPECT_TRUE(fs.exists(file));
    EXPECT_TRUE(fs.isRegularFile(file));
    EXPECT_FALSE(fs.isDirectory(file));
    EXPECT_TRUE(fs.isDirectory(folder));
    EXPECT_TRUE(fs.isRegularFile(folder + "/link"));  // links are followed
    EXPECT_FALSE(fs.exists(folder + "/missing"));
    // A path that goes through a regular file reports false instead of an error.
    EXPECT_FALSE(fs.exists(file + "/below"));

    // Seeding "stale" shows that listDirectory clears its output. The link is listed under its own
    // name, and the expected list leaves out "." and "..".
    std::vector<std::string> entries = {"stale"};
    ASSERT_TRUE(fs.listDirectory(folder, entries).ok());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"file.txt", "link", "sub"}));

    entries = {"stale"};
    // Listing a file gives the raw ENOTDIR and listing a missing path gives ENOENT; both clear the
    // output.
    EXPECT_TRUE(isGeneric(fs.listDirectory(file, entries), ENOTDIR));
    EXPECT_TRUE(entries.empty());
    entries = {"stale"};
    EXPECT_TRUE(isGeneric(fs.listDirectory(folder + "/missing", entries), ENOENT));
    EXPECT_TRUE(entries.empty());

    // A regular file in the way of a folder to create.
    EXPECT_TRUE(isGeneralFailure(fs.createDirectories(file + "/sub")));
}

// The listing of existing entries answers for each name what exists() answers for its path.
TEST(FileSystemTest, ExistingEntriesAreWhatExistsSees)
{
    TestSupport::TestEnvironment env;
    FileSystem& fs = fileSystem();
    const std::string folder = env.home() + "/existing";
    ASSERT_TRUE(fs.createDirectories(folder + "/sub").ok());
    ASSERT_TRUE(writeFileText(folder + "/file.png", "x"));
    ASSERT_TRUE(writeFileText(folder + "/.hidden.png", "x"));
    // One link to a file and one to a folder, both resolvable, then one dangling link and one link
    // that points to itself; the last two do not resolve.
    ASSERT_EQ(::symlink((folder + "/file.png").c_str(), (folder + "/to-file.png").c_str()), 0);
    ASSERT_EQ(::symlink((folder + "/sub").c_str(), (folder + "/to-folder").c_str()), 0);
    ASSERT_EQ(::symlink((folder + "/gone.png").c_str(), (folder + "/dangling.png").c_str()), 0);
    ASSERT_EQ(::symlink("loop.png", (folder + "/loop.png").c_str()), 0);

    std::vector<std::string> entries = {"stale"};
    ASSERT_TRUE(fs.listExistingEntries(folder, entries).ok());
    std::sort(entries.begin(), entries.end());
    // The dangling and self-referring links are dropped, while the hidden file and both resolvable
    // links are kept.
    EXPECT_EQ(entries, (std::vector<std::string>{".hidden.png", "file.png", "sub", "to-file.png", "to-folder"}));
    std::vector<std::string> all;
    ASSERT_TRUE(fs.listDirectory(folder, all).ok());
    // Cross-checks each raw listing name: it appears once among the existing entries exactly when
    // exists() is true for its full path.
    for (const std::string& name : all) {
        SCOPED_TRACE(name);
        EXPECT_EQ(std::count(entries.begin(), entries.end(), name) == 1, fs.exists(folder + "/" + name));
    }

    entries = {"stale"};
    EXPECT_TRUE(isGeneric(fs.listExistingEntries(folder + "/file.png", entries), ENOTDIR));
    EXPECT_TRUE(entries.empty());
    entries = {"stale"};
    EXPECT_TRUE(isGeneric(fs.listExistingEntries(folder + "/missing", entries), ENOENT));
    EXPECT_TRUE(entries.empty());
}

TEST(FileSystemTest, RemoveRenameAndCopy)
{
    TestSupport::TestEnvironment env;
    FileSystem& fs = fileSystem();
    const std::string home = env.home();

    // A missing path gives ENOENT with the recursive flag omitted, true or false.
    EXPECT_TRUE(isGeneric(fs.remove(home + "/missing"), ENOENT));
    EXPECT_TRUE(isGeneric(fs.remove(home + "/missing", true), ENOENT));
    EXPECT_TRUE(isGeneric(fs.remove(home + "/missing", false), ENOENT));

    ASSERT_TRUE(fs.writeTextFile(home + "/tree/a/one.txt", "1").ok());
    ASSERT_TRUE(fs.writeTextFile(home + "/tree/two.txt", "2").ok());
    // Without the recursive flag, a non-empty folder is refused with GeneralFailure and its
    // contents stay in place.
    EXPECT_TRUE(isGeneralFailure(fs.remove(home + "/tree")));  // not empty
    EXPECT_TRUE(fs.exists(home + "/tree/two.txt"));

    // Copying a folder copies its whole tree, including the nested a/one.txt.
    ASSERT_TRUE(fs.copy(home + "/tree", home + "/copy").ok());
    EXPECT_EQ(readFileText(home + "/copy/a/one.txt"), "1");
    EXPECT_EQ(readFileText(home + "/copy/two.txt"), "2");

    ASSERT_TRUE(fs.writeTextFile(home + "/destination.txt", "keep").ok());
    // copy refuses an existing destination and leaves its content untouched.
    EXPECT_TRUE(isGeneralFailure(fs.copy(home + "/tree/two.txt", home + "/destination.txt")));
    EXPECT_EQ(readFileText(home + "/destination.txt"), "keep");
    ASSERT_TRUE(fs.copy(home + "/tree/two.txt", home + "/fresh.txt").ok());
    EXPECT_EQ(readFileText(home + "/fresh.txt"), "2");

    ASSERT_TRUE(fs.rename(home + "/fresh.txt", home + "/renamed.txt").ok());
    EXPECT_EQ(readFileText(home + "/renamed.txt"), "2");
    // fresh.txt has already been renamed away, so the second rename fails with GeneralFailure
    // rather than an errno.
    EXPECT_TRUE(isGeneralFailure(fs.rename(home + "/fresh.txt", home + "/other.txt")));

    EXPECT_TRUE(fs.remove(home + "/renamed.txt").ok());
    EXPECT_FALSE(fs.exists(home + "/renamed.txt"));
    // A recursive remove deletes the non-empty tree; the plain remove below succeeds only because
    // the folder is empty.
    EXPECT_TRUE(fs.remove(home + "/tree", true).ok());
    EXPECT_FALSE(fs.exists(home + "/tree"));
    ASSERT_TRUE(fs.createDirectories(home + "/empty").ok());
    EXPECT_TRUE(fs.remove(home + "/empty").ok());
}

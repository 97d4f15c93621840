/*
 * Tests ArchiveReceiver: it is opened on a target path, takes bytes through write while keeping a
 * size and a SHA-256, and puts the file at the target only when takeOver succeeds. The helpers
 * list a folder, read a file back, and feed bytes in pieces of a fixed size.
 */
#include "runtime-services/ArchiveReceiver.h"

#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
namespace fs = std::filesystem;

namespace {

std::set<std::string> entriesOf(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Stops at the first refused write. Example: 4000 bytes in pieces of 500 make eight writes, the
// last piece being shorter when the size does not divide; an empty string makes no write at all.
bool feed(ArchiveReceiver& receiver, const std::string& bytes, size_t piece)
{
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t size = std::min(piece, bytes.size() - at);
        if (!receiver.write(reinterpret_cast<const uint8_t*>(bytes.data() + at), size))
            return false;
    }
    return true;
}

// The digest of pieces is the digest of the whole, and only takeOver puts the bytes in place.
TEST(ArchiveReceiver, PiecesBecomeTheArchiveOnlyWhenTakenOver)
{
    TestEnvironment environment;
    const fs::path folder = fs::path(environment.tmpDir()) / "scripts";
    const std::string archive = (folder / "archive.zip").string();
    struct Case {
        const char* bytes;
        size_t piece;
        const char* sha256;
    } cases[] = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abc", 64, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bytes) + " in pieces of " + std::to_string(c.piece));
        // Each case starts without the folder; entriesOf below iterates it, so open has to create
        // it.
        fs::remove_all(folder);
        {
            // Destroyed without takeOver: its temporary file must vanish and the target must never
            // appear.
            ArchiveReceiver dropped;
            ASSERT_TRUE(dropped.open(archive).ok());
            ASSERT_TRUE(feed(dropped, c.bytes, c.piece));
            EXPECT_EQ(dropped.size(), std::string(c.bytes).size());
            EXPECT_FALSE(fs::exists(archive));
        }
        EXPECT_EQ(entriesOf(folder), std::set<std::string>{}) << "a receiver not taken over leaves nothing";

        ArchiveReceiver receiver;
        ASSERT_TRUE(receiver.open(archive).ok());
        ASSERT_TRUE(feed(receiver, c.bytes, c.piece));
        EXPECT_EQ(receiver.sha256Hex(), c.sha256);
        ASSERT_TRUE(receiver.takeOver().ok());
        EXPECT_EQ(readText(archive), c.bytes);
        EXPECT_EQ(entriesOf(folder), std::set<std::string>{"archive.zip"});
    }
}

// Parts an interrupted download left are removed when the next one starts; other files stay.
TEST(ArchiveReceiver, LeftoversOfAnEarlierDownloadAreRemoved)
{
    TestEnvironment environment;
    const fs::path folder = fs::path(environment.tmpDir()) / "scripts";
    fs::create_directories(folder);
    // Of these names only the two ".archive.zip.part-" files with six-character suffixes are
    // expected to go; the longer suffix, the other archive's part, the target and keep.txt stay.
    for (const char* name : {".archive.zip.part-Ab12Cd", ".archive.zip.part-zzzzzz", "archive.zip", "keep.txt",
                             ".archive.zip.part-toolong1", ".other.zip.part-Ab12Cd"})
        std::ofstream(folder / name) << "x";

    ArchiveReceiver receiver;
    ASSERT_TRUE(receiver.open((folder / "archive.zip").string()).ok());

    std::set<std::string> left = entriesOf(folder);
    // The part file the new receiver just made is left out before comparing.
    left.erase(fs::path(receiver.temporaryPath()).filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"archive.zip", "keep.txt", ".archive.zip.part-toolong1",
                                           ".other.zip.part-Ab12Cd"}));
}

// A write that fails (the file-size limit) stops the receiver and says why; nothing is taken over.
TEST(ArchiveReceiver, FailedWriteStopsIt)
{
    TestEnvironment environment;
    const fs::path folder = fs::path(environment.tmpDir()) / "scripts";
    const std::string archive = (folder / "archive.zip").string();
    ArchiveReceiver receiver;
    ASSERT_TRUE(receiver.open(archive).ok());

    // The file-size limit is lowered to 1000 bytes with SIGXFSZ ignored, so the write that would
    // exceed it fails with an error instead of killing the test process. Both are restored right
    // after the feed.
    struct rlimit saved { };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool written = feed(receiver, std::string(4000, 'z'), 500);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_TRUE(receiver.error().failed());
    // After one failure every later write is refused, takeOver fails, and no file appears at the
    // target.
    EXPECT_FALSE(receiver.write(reinterpret_cast<const uint8_t*>("z"), 1)) << "it goes on after a failure";
    EXPECT_TRUE(receiver.takeOver().failed());
    EXPECT_FALSE(fs::exists(archive));
}

}  // namespace

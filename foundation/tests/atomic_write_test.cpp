// Crash safety of the file writes: a write either replaces the whole file or leaves the old one.
#include "foundation/FileSystem.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Tarvoline::Zelk;
using TestSupport::readFileText;
using TestSupport::writeFileText;

namespace {

// The path of the helper program that the child processes run.
const std::string kWriter = std::string(ZELK_TEST_PROGRAM_DIR) + "/file_writer";

std::vector<std::string> sortedEntries(const std::string& folder)
{
    std::vector<std::string> entries;
    fileSystem().listDirectory(folder, entries);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A child process running the test writer, its standard output on a pipe.
class Writer {
public:
    // If pipe fails, pid_ stays -1 and started() reports false.
    explicit Writer(const std::vector<std::string>& arguments)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(kWriter.c_str()));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execv(kWriter.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Writer()
    {
        // The child is killed and reaped so that no zombie outlives the test.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (out_ >= 0)
            ::close(out_);
    }

    bool started() const { return pid_ > 0 && out_ >= 0; }

    // Reads up to `count` bytes (all output when 0) of the child's standard output.
    std::string read(size_t count = 0)
    {
        std::string text;
        char buffer[256];
        while (count == 0 || text.size() < count) {
            // When count is given, each read asks only for the bytes still missing, so nothing
            // past count is taken from the pipe.
            size_t want = count == 0 ? sizeof buffer : std::min(sizeof buffer, count - text.size());
            ssize_t got = ::read(out_, buffer, want);
            if (got < 0 && errno == EINTR)
                continue;
            // End of file or an error ends the read with what was already gathered.
            if (got <= 0)
                break;
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }

    void kill() { ::kill(pid_, SIGKILL); }

    // The raw wait status.
    int wait()
    {
        int status = 0;
        // Retries on EINTR; pid_ is then cleared so the destructor does not kill or reap again.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

nlohmann::json bigDocument(const std::string& tag)
{
    // About 1 MB once written.
    nlohmann::json document = {{"tag", tag}, {"items", nlohmann::json::array()}};
    // Each of the 1000 items holds over 1000 characters, which is what the size check in the first
    // test relies on.
    for (int i = 0; i < 1000; ++i)
        document["items"].push_back(tag + std::to_string(i) + std::string(1000, tag[0]));
    return document;
}

// The exact text writeJson is expected to leave on disk: a four-space indent and a final newline.
// Every round compares against it.
std::string writtenText(const nlohmann::json& document) { return document.dump(4) + "\n"; }

}  // namespace

TEST(AtomicWriteTest, KilledWriterLeavesOneWholeDocument)
{
    TestSupport::TestEnvironment env;
    FileSystem& fs = fileSystem();
    const std::string folder = env.home() + "/data";
    const std::string target = folder + "/settings.json";
    const nlohmann::json first = bigDocument("a");
    const nlohmann::json second = bigDocument("b");
    const std::string firstText = writtenText(first);
    const std::string secondText = writtenText(second);
    ASSERT_GT(firstText.size(), 1'000'000u);
    // Both documents are written once as source files for the child, which rewrites the target
    // from them.
    ASSERT_TRUE(fs.writeJson(first, env.home() + "/first.json").ok());
    ASSERT_TRUE(fs.writeJson(second, env.home() + "/second.json").ok());

    // Kill moments spread over a few writes, whatever this machine's speed.
    auto start = std::chrono::steady_clock::now();
    // One timed write sets the scale for the kill delays, so the kills fall within about three
    // writes on fast and slow machines alike.
    ASSERT_TRUE(fs.writeJson(first, target).ok());
    auto oneWrite = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::random_device device;
    const unsigned seed = device();
    // The seed appears in any failure message, so a failing run can be repeated.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay(0, 3 * oneWrite.count());

    int seen[2] = {0, 0};
    int cutShort = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; round < 40 && std::chrono::steady_clock::now() < deadline; ++round) {
        Writer writer({"rewrite", target, env.home() + "/first.json", env.home() + "/second.json"});
        ASSERT_TRUE(writer.started());
        // The delay counts from the child's first output byte, "r", rather than from fork.
        ASSERT_EQ(writer.read(1), "r") << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        writer.kill();
        int status = writer.wait();
        // The child must have died from the kill; if it exited on its own, it failed before being
        // interrupted.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed in round " << round;

        const std::string text = readFileText(target);
        // After any kill, the target must be one whole document, never a mix or a truncated file.
        ASSERT_TRUE(text == firstText || text == secondText) << "round " << round << ": " << text.size() << " bytes";
        ++seen[text == firstText ? 0 : 1];
        // An extra entry in the folder is a temporary left by a killed write; the run counts these
        // and does not fail on them.
        if (sortedEntries(folder).size() > 1)
            ++cutShort;
    }
    RecordProperty("first", seen[0]);
    RecordProperty("second", seen[1]);
    RecordProperty("cutShort", cutShort);

    // The next successful write sweeps a leftover temporary away.
    ASSERT_TRUE(fs.writeJson(second, target).ok());
    EXPECT_EQ(sortedEntries(folder), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(readFileText(target), secondText);
}

// A temporary of x.json is named "." + "x.json.tmp-" + six letters or digits. The others differ in
// suffix length, in target, in the leading dot, or by holding a "."; they must survive, while both
// matching names are removed.
TEST(AtomicWriteTest, StaleTemporariesOfTheTargetOnlyAreRemoved)
{
    TestSupport::TestEnvironment env;
    const std::string folder = env.home() + "/w";
    ASSERT_TRUE(fileSystem().createDirectories(folder).ok());
    const std::vector<std::string> others = {".x.json.tmp-abc", ".x.json.tmp-abcdefg", ".y.json.tmp-Ab12Cd",
                                             "x.json.tmp-Ab12Cd", ".x.json.tmp-Ab.2Cd"};
    for (const std::string& name : others)
        ASSERT_TRUE(writeFileText(folder + "/" + name, "other"));
    ASSERT_TRUE(writeFileText(folder + "/.x.json.tmp-Ab12Cd", "stale"));
    ASSERT_TRUE(writeFileText(folder + "/.x.json.tmp-ZZZZZZ", "stale"));

    ASSERT_TRUE(fileSystem().writeTextFile(folder + "/x.json", "new").ok());
    std::vector<std::string> expected = others;
    expected.push_back("x.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedEntries(folder), expected);
}

TEST(AtomicWriteTest, SymbolicLinkAtTheTargetIsReplaced)
{
    TestSupport::TestEnvironment env;
    const std::string elsewhere = env.home() + "/elsewhere.txt";
    const std::string target = env.home() + "/target.txt";
    ASSERT_TRUE(writeFileText(elsewhere, "untouched"));
    ASSERT_EQ(::symlink(elsewhere.c_str(), target.c_str()), 0);

    // The link itself must become a regular file holding the new text, while the file it pointed
    // to keeps its contents.
    ASSERT_TRUE(fileSystem().writeTextFile(target, "new").ok());
    struct stat info { };
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(readFileText(target), "new");
    EXPECT_EQ(readFileText(elsewhere), "untouched");
}

TEST(AtomicWriteTest, FailedWritesKeepTheOldFile)
{
    TestSupport::TestEnvironment env;
    FileSystem& fs = fileSystem();
    const std::string home = env.home() + "/w";
    ASSERT_TRUE(fs.createDirectories(home).ok());
    const std::string blocker = home + "/blocker";  // a regular file where a folder should be
    const std::string folderTarget = home + "/folder";  // a folder where a file should be
    ASSERT_TRUE(writeFileText(blocker, "blocker bytes"));
    ASSERT_TRUE(fs.writeTextFile(folderTarget + "/inside.txt", "inside").ok());

    using Write = std::function<ErrorCode(const std::string&)>;
    struct Case {
        const char* name;
        Write write;
    };
    const std::vector<Case> writes = {
        {"writeJson",
         [&](const std::string& path) {
             return fs.writeJson({{"a", 1}}, path);
         }},
        {"writeFile",
         [&](const std::string& path) {
             return fs.writeFile(path, {'a', 'b'});
         }},
        {"writeTextFile", [&](const std::string& path) { return fs.writeTextFile(path, "ab"); }},
    };
    for (const Case& c : writes) {
        SCOPED_TRACE(c.name);
        // A regular file sits where a parent folder is needed, so the write must fail and leave
        // that file unchanged.
        ErrorCode result = c.write(blocker + "/file.json");
        EXPECT_TRUE(result.failed());
        EXPECT_EQ(readFileText(blocker), "blocker bytes");

        result = c.write(folderTarget);
        EXPECT_TRUE(result.failed());
        // Only writeJson is held to a particular code here: EISDIR in the generic category.
        if (std::string(c.name) == "writeJson") {
            EXPECT_EQ(result.code.category(), std::generic_category());
            EXPECT_EQ(result.value(), EISDIR) << result.toString();
        }
        EXPECT_TRUE(fs.isDirectory(folderTarget));
        EXPECT_EQ(readFileText(folderTarget + "/inside.txt"), "inside");
        // Each failed write must leave no temporary behind.
        EXPECT_EQ(sortedEntries(home), (std::vector<std::string>{"blocker", "folder"}))
            << "a temporary was left behind";
    }
}

TEST(AtomicWriteTest, WriteBeyondTheFileSizeLimitKeepsTheOldFile)
{
    TestSupport::TestEnvironment env;
    const std::string folder = env.home() + "/data";
    const std::string target = folder + "/doc.json";
    struct Case {
        const char* operation;
        std::string expected;  // "<category> <value>" of the result
    };
    // Each expected result is the output line from the child, written as "<category> <value>";
    // writeJson reports EFBIG while the other two report ZelkError 1.
    const std::vector<Case> cases = {
        {"writeJson", std::string("generic ") + std::to_string(EFBIG)},
        {"writeFile", "ZelkError 1"},
        {"writeTextFile", "ZelkError 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // Each case starts from the same old document, so the comparison with before is
        // independent of earlier cases.
        ASSERT_TRUE(fileSystem().writeJson({{"old", std::string(3000, 'o')}}, target).ok());
        const std::string before = readFileText(target);

        Writer writer({"limited", c.operation, target, "4096", "100000"});
        ASSERT_TRUE(writer.started());
        std::string output = writer.read();
        int status = writer.wait();
        // The child must exit normally with 0; its output is shown if it does not.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_EQ(output, c.expected + "\n");
        EXPECT_EQ(readFileText(target), before);
        EXPECT_EQ(sortedEntries(folder), std::vector<std::string>{"doc.json"});
    }
}

/*
 * Tests the tar-based archive extractor against the real bsdtar and against small shell scripts
 * run in its place. Each test makes its own work folder with a destination folder inside it. It
 * starts an extraction and waits on the returned future. It then checks the ErrorCode's message
 * and detail, the matching log line and what the child left on disk. The slow scripts write their
 * own pid into the destination, so a test can confirm that a child was killed and reaped after a
 * timeout, a failed wait or the extractor's destruction.
 */
#include "engine/ArchiveExtractor.h"

#include "test-support/ChildProcess.h"
#include "test-support/LogCapture.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
namespace fs = std::filesystem;

namespace {

// Binary mode writes the bytes with no newline translation; a file that cannot be opened is
// skipped silently.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A file that does not exist yet yields an empty string, which the pid polls below rely on.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A shell script standing in for bsdtar; it sees "-xf archive -C folder" as $1..$4.
std::string writeScript(const std::string& path, const std::string& body)
{
    // The shebang hands the body to /bin/sh, and mode 0755 makes the file executable so the
    // extractor can spawn it.
    writeText(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// A future that is not ready within 30 seconds records a test failure, but get() still waits for
// the result.
ErrorCode waitFor(std::future<ErrorCode> future)
{
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
}

// On Linux a process keeps its /proc entry until it has been reaped, so a missing entry means it
// exited and was collected.
bool processGone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

class TarArchiveExtractorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Scripts write into "$4", the destination, so it must exist before any extraction starts.
        work = env.tmpDir() + "/extract";
        dest = work + "/dest";
        fs::create_directories(dest);
    }

    TestEnvironment env;
    std::string work;
    std::string dest;
};

TEST_F(TarArchiveExtractorTest, ValidZipUnpacksIntoTheFolder)
{
    std::string source = work + "/source";
    fs::create_directories(source + "/Scripts/Controller");
    writeText(source + "/Scripts/__init__.py", "# scripts\n");
    writeText(source + "/Scripts/Controller/map.py", "MAP = 1\n");
    std::string archive = work + "/scripts.zip";
    // The real bsdtar builds a zip archive whose top-level entry is Scripts, relative to source.
    ChildProcess zip("/usr/bin/bsdtar", {"--format", "zip", "-cf", archive, "-C", source, "Scripts"});
    ASSERT_EQ(zip.wait(), 0);

    TarArchiveExtractor extractor;
    ErrorCode result = waitFor(extractor.extract(archive, dest));

    EXPECT_TRUE(result.ok()) << result.toString();
    EXPECT_EQ(readText(dest + "/Scripts/__init__.py"), "# scripts\n");
    EXPECT_EQ(readText(dest + "/Scripts/Controller/map.py"), "MAP = 1\n");
    // A successful extraction leaves the archive in place.
    EXPECT_TRUE(fs::exists(archive));
}

// Each case fixes the program, the expected message and detail, and an exact log line that must
// appear once.
struct FailureCase {
    const char* name;
    const char* script;  // empty: the real bsdtar on a text file
    const char* message;
    const char* detail;
    const char* log;
};

// Makes gtest print a parameter as its case name only.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class TarArchiveExtractorFailureTest : public TarArchiveExtractorTest,
                                       public ::testing::WithParamInterface<FailureCase> { };

TEST_P(TarArchiveExtractorFailureTest, ReportsTheFailure)
{
    const FailureCase& c = GetParam();
    std::string archive = work + "/archive.zip";
    writeText(archive, "this is a text file, not an archive\n");
    // An empty script selects the default program, which fails on the text file with exit status
    // 1.
    std::string program = std::string(c.script).empty() ? TarArchiveExtractor::kDefaultProgram
                                                        : writeScript(work + "/fake-tar", c.script);
    LogCapture log;
    TarArchiveExtractor extractor(program);
    ErrorCode result = waitFor(extractor.extract(archive, dest));

    EXPECT_TRUE(result.is(ZelkErrorCode::GeneralFailure)) << result.toString();
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.detail, c.detail);
    EXPECT_EQ(log.count(c.log), 1) << log.text();
    // A failed extraction leaves the archive unchanged.
    EXPECT_EQ(readText(archive), "this is a text file, not an archive\n");
}

// In KilledBySignal the shell kills itself with SIGKILL, and the extractor reports that death as
// exit code -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, TarArchiveExtractorFailureTest,
    ::testing::Values(FailureCase{"NotAnArchive", "", "tar exit 1", "archive extraction failed",
                                  "[error] TarArchiveExtractor: tar exited with code 1"},
                      FailureCase{"ExitStatusSeven", "exit 7", "tar exit 7", "archive extraction failed",
                                  "[error] TarArchiveExtractor: tar exited with code 7"},
                      FailureCase{"KilledBySignal", "kill -KILL $$", "tar exit -1", "archive extraction failed",
                                  "[error] TarArchiveExtractor: tar exited with code -1"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(TarArchiveExtractorTest, MissingProgramFailsToSpawn)
{
    LogCapture log;
    std::string missing = work + "/no-such-tar";
    TarArchiveExtractor extractor(missing);
    // The archive does not exist either, but the spawn fails first, with ENOENT for the missing
    // program.
    ErrorCode result = waitFor(extractor.extract(work + "/archive.zip", dest));

    EXPECT_EQ(result.message, "posix_spawn failed");
    EXPECT_EQ(result.detail, std::generic_category().message(ENOENT));
    EXPECT_EQ(log.count("[error] TarArchiveExtractor: failed to spawn " + missing + ": " +
                        std::generic_category().message(ENOENT)),
              1)
        << log.text();
}

TEST_F(TarArchiveExtractorTest, ChildPastTheTimeLimitIsKilledAndReaped)
{
    // exec replaces the shell with sleep under the same pid, so the recorded pid is the process
    // that must be killed.
    std::string program = writeScript(work + "/slow-tar", "echo $$ > \"$4/pid\"\nexec sleep 60");
    LogCapture log;
    TarArchiveExtractor extractor(program, std::chrono::seconds(1));
    auto started = std::chrono::steady_clock::now();
    ErrorCode result = waitFor(extractor.extract(work + "/archive.zip", dest));
    auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(result.message, "tar timeout");
    EXPECT_EQ(result.detail, "archive extraction timed out");
    EXPECT_EQ(log.count("[error] TarArchiveExtractor: tar timed out after 1s"), 1) << log.text();
    // The elapsed time lies between the one-second limit and well short of the 60-second sleep, so
    // the child was cut off rather than finishing.
    EXPECT_GE(elapsed, std::chrono::seconds(1));
    EXPECT_LT(elapsed, std::chrono::seconds(50));
    pid_t child = std::stoi(readText(dest + "/pid"));
    EXPECT_TRUE(processGone(child));
}

TEST_F(TarArchiveExtractorTest, FailedWaitKillsAndReapsTheChild)
{
    std::string program = writeScript(work + "/slow-tar", "echo $$ > \"$4/pid\"\nexec sleep 60");
    // A 50-second limit keeps a timeout out of play, so the failure can only come from the wait
    // function.
    TarArchiveExtractor extractor(program, std::chrono::seconds(50));
    std::string pidFile = dest + "/pid";
    // Polls fail once the child has written its pid; blocking waits go through.
    extractor.setWaitFunction([pidFile](pid_t pid, int* status, int options) -> pid_t {
        if ((options & WNOHANG) && !readText(pidFile).empty()) {
            // errno is set so the reported detail equals the generic message for EINVAL.
            errno = EINVAL;
            return -1;
        }
        return ::waitpid(pid, status, options);
    });
    LogCapture log;
    ErrorCode result = waitFor(extractor.extract(work + "/archive.zip", dest));

    EXPECT_EQ(result.message, "waitpid failed");
    EXPECT_EQ(result.detail, std::generic_category().message(EINVAL));
    EXPECT_EQ(log.count("[error] TarArchiveExtractor: waitpid failed: " + std::generic_category().message(EINVAL)), 1)
        << log.text();
    // Even after the failed poll, the child must have been killed and reaped.
    EXPECT_TRUE(processGone(std::stoi(readText(pidFile))));
}

TEST_F(TarArchiveExtractorTest, ChildReadsDevNullAndInheritsNoFurtherDescriptor)
{
    int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    // F_DUPFD returns the lowest free descriptor at or above 50, without FD_CLOEXEC, so only the
    // extractor's own handling can keep it out of the child.
    int leaked = ::fcntl(opened, F_DUPFD, 50);  // not close-on-exec
    ::close(opened);
    ASSERT_GE(leaked, 50);
    // The probe records what its stdin points to and lists its open descriptors.
    std::string program = writeScript(work + "/probe-tar", "readlink /proc/$$/fd/0 > \"$4/stdin\"\n"
                                                           "ls /proc/$$/fd > \"$4/fds\"");
    TarArchiveExtractor extractor(program);
    ErrorCode result = waitFor(extractor.extract(work + "/archive.zip", dest));
    ::close(leaked);

    EXPECT_TRUE(result.ok()) << result.toString();
    EXPECT_EQ(readText(dest + "/stdin"), "/dev/null\n");
    std::istringstream fds(readText(dest + "/fds"));
    int listed = 0;
    for (std::string fd; std::getline(fds, fd); ++listed)
        EXPECT_NE(fd, std::to_string(leaked)) << "the descriptor was inherited";
    // At least three lines keeps an empty listing from passing the loop trivially.
    EXPECT_GE(listed, 3);
}

TEST_F(TarArchiveExtractorTest, DestroyingTheExtractorKillsItsChildrenAndJoinsItsThreads)
{
    // The thread count is taken first, so threads the extractor starts can later be shown to be
    // joined.
    const int threadsBefore = processThreadCount();
    std::vector<std::string> folders;
    std::vector<std::future<ErrorCode>> futures;
    {
        // A 600-second sleep and limit mean only the extractor's destruction can end these
        // children.
        std::string program = writeScript(work + "/slow-tar", "echo $$ > \"$4/pid\"\nexec sleep 600");
        TarArchiveExtractor extractor(program, std::chrono::seconds(600));
        for (int i = 0; i < 2; ++i) {
            folders.push_back(dest + "/" + std::to_string(i));
            fs::create_directories(folders.back());
            futures.push_back(extractor.extract(work + "/archive.zip", folders.back()));
        }
        for (const std::string& folder : folders)
            ASSERT_TRUE(waitUntil([&] { return !readText(folder + "/pid").empty(); }));
    }
    EXPECT_TRUE(threadCountReturnsTo(threadsBefore));
    for (size_t i = 0; i < futures.size(); ++i) {
        SCOPED_TRACE(folders[i]);
        // Destruction must already have fulfilled each future, with "tar stopped", and reaped its
        // child.
        ASSERT_EQ(futures[i].wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(futures[i].get().message, "tar stopped");
        EXPECT_TRUE(processGone(std::stoi(readText(folders[i] + "/pid"))));
    }
}

}  // namespace

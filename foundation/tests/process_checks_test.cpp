#include "foundation/ProcessChecks.h"
#include "foundation/Strings.h"
#include "test-support/ChildProcess.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <unistd.h>

using namespace Tarvoline::Zelk;
using TestSupport::ChildProcess;
using TestSupport::testProgram;

namespace {

const std::string kFixtureModule = testProgram("libZelkFixtureModule.so");

// A copy of a file at a new place, executable bits kept.
std::string copyTo(const std::string& from, const std::string& folder, const std::string& name)
{
    boost::filesystem::create_directories(folder);
    std::string to = folder + "/" + name;
    TestSupport::copyFile(from, to);
    return to;
}

}  // namespace

TEST(ProcessChecksTest, FindsTheProcessesThatLoadedAModule)
{
    TestSupport::TestEnvironment env;
    // A place, a name and a letter case of our own, so no other process can match: the rows that
    // match by the path's end would also find a copy of this test run by another suite at once.
    const std::string stem = "ZelkFixture" + std::to_string(::getpid());
    const std::string module = copyTo(kFixtureModule, env.home() + "/Mixed Case", stem + ".so");
    const std::string loaderCopy = copyTo(testProgram("module_loader"), env.home() + "/bin", "load;er");
    ::chmod(loaderCopy.c_str(), 0755);

    ChildProcess loader(loaderCopy, {module});
    ASSERT_EQ(loader.readLine(), "loaded");

    struct Case {
        std::string query;
        bool found;
    };
    const Case cases[] = {
        {module, true},
        {toUpper(module), true},
        {toLower(module), true},
        {toLower(stem) + ".SO", true},  // a path that ends with the query
        {"Mixed Case/" + stem + ".so", true},  // a blank inside the mapped path
        {"/Case/" + stem + ".so", false},
        {"x" + module, false},  // longer than the path
        {module + "x", false},
        {stem, false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findProcessesUsingFile(c.query), c.found) << c.query;
        std::vector<std::string> names{"earlier"};
        EXPECT_EQ(findProcessesUsingFile(c.query, &names), c.found) << c.query;
        if (c.found) {
            // One name per mapped path, whatever the number of its mappings; ";" travels as ",".
            EXPECT_EQ(names, (std::vector<std::string>{"earlier", "load,er"})) << c.query;
        } else {
            EXPECT_EQ(names, (std::vector<std::string>{"earlier"}));
        }
    }

    // A module replaced on disk stays mapped: still found under its old path.
    ::unlink(module.c_str());
    EXPECT_TRUE(findProcessesUsingFile(module));

    loader.kill(SIGKILL);
    loader.wait();
    EXPECT_FALSE(findProcessesUsingFile(module));
    std::vector<std::string> names;
    EXPECT_FALSE(findProcessesUsingFile(module, &names));
    EXPECT_TRUE(names.empty());
}

TEST(ProcessChecksTest, FindsAFileHeldByADescriptor)
{
    TestSupport::TestEnvironment env;
    const std::string file = env.home() + "/Held File.dat";
    ASSERT_TRUE(TestSupport::writeFileText(file, "x"));
    EXPECT_FALSE(findProcessesUsingFile(file));

    int first = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int second = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    std::vector<std::string> names;
    EXPECT_TRUE(findProcessesUsingFile(file, &names));
    // This test program, once per descriptor.
    EXPECT_EQ(names, (std::vector<std::string>{"foundation_tests", "foundation_tests"}));
    ::close(first);
    ::close(second);
    EXPECT_FALSE(findProcessesUsingFile(file));
}

TEST(ProcessChecksTest, TellsWhetherAnExecutableRuns)
{
    TestSupport::TestEnvironment env;
    const std::string name = "Holder-" + std::to_string(::getpid());
    const std::string program = copyTo(testProgram("lock_holder"), env.home() + "/bin", name);
    ::chmod(program.c_str(), 0755);
    EXPECT_FALSE(isProcessRunning(name));

    ChildProcess holder(program, {"test.running." + std::to_string(::getpid())});
    ASSERT_FALSE(holder.readLine().empty());
    struct Case {
        std::string suffix;
        bool running;
    };
    const Case cases[] = {
        {program, true},
        {name, true},
        {"/bin/" + name, true},
        {toLower(name), false},  // letter case counts
        {program + "x", false},
        {"/elsewhere" + program, false},
        {"", true},  // every process
    };
    for (const Case& c : cases)
        EXPECT_EQ(isProcessRunning(c.suffix), c.running) << c.suffix;
    EXPECT_TRUE(isUserProcessRunningExecutable(program));
    EXPECT_FALSE(isUserProcessRunningExecutable(program + "x"));

    holder.kill(SIGKILL);
    holder.wait();
    EXPECT_FALSE(isProcessRunning(name));
    EXPECT_FALSE(isUserProcessRunningExecutable(program));
}

TEST(ProcessChecksTest, ReadsAProcTree)
{
    TestSupport::TestEnvironment env;
    const std::string proc = env.home() + "/proc";
    auto makeProcess = [&](const std::string& pid, const std::string& maps) {
        boost::filesystem::create_directories(proc + "/" + pid + "/fd");
        TestSupport::writeFileText(proc + "/" + pid + "/maps", maps);
        return proc + "/" + pid;
    };
    const std::string mapped = "/opt/My App/Mod.so";
    // Two mappings of one path, the same path once more after a replacement: one name.
    std::string host = makeProcess(
        "100",
        "7f0000000000-7f0000001000 r--p 00000000 08:01 1234                       " + mapped +
            "\n"
            "7f0000001000-7f0000002000 r-xp 00001000 08:01 1234                       " +
            mapped +
            "\n"
            "7f0000002000-7f0000003000 r--p 00000000 08:01 999                        " +
            mapped +
            " (deleted)\n"
            "7f0000003000-7f0000004000 rw-p 00000000 00:00 0                          [heap]\n"
            "7f0000004000-7f0000005000 rw-p 00000000 00:00 0 \n"
            "7f0000005000-7f0000006000 r--p 00000000 08:01 55                         /opt/My App/OtherMod.so.bak\n");
    ::symlink("/opt/My App/Host;Name (deleted)", (host + "/exe").c_str());
    // No executable (a zombie or a worker without one): the command name; held by a descriptor.
    std::string worker = makeProcess("200", "");
    TestSupport::writeFileText(worker + "/comm", "worker\n");
    ::symlink("/OPT/MY APP/MOD.SO", (worker + "/fd/3").c_str());
    ::symlink("socket:[77]", (worker + "/fd/4").c_str());
    // Nothing to name it by.
    std::string nameless = makeProcess("300", "");
    ::symlink((mapped + " (deleted)").c_str(), (nameless + "/fd/9").c_str());
    makeProcess("400", "7f0000000000-7f0000001000 r--p 00000000 08:01 1 /usr/lib/libc.so.6\n");
    boost::filesystem::create_directories(proc + "/self");
    boost::filesystem::create_directories(proc + "/0abc");

    std::vector<std::string> names;
    EXPECT_TRUE(findProcessesUsingFileIn(proc, "mod.so", &names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Host,Name", "unknown", "worker"}));
    EXPECT_FALSE(findProcessesUsingFileIn(proc, "OtherMod.so", nullptr));
    EXPECT_TRUE(findProcessesUsingFileIn(proc, "othermod.so.BAK", nullptr));

    // A proc tree that cannot be read: the module counts as in use.
    names = {};
    EXPECT_TRUE(findProcessesUsingFileIn(env.home() + "/no-proc", "mod.so", &names));
    EXPECT_EQ(names, std::vector<std::string>{"unknown"});
    EXPECT_TRUE(findProcessesUsingFileIn(env.home() + "/no-proc", "mod.so", nullptr));
}

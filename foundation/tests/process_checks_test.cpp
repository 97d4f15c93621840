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
    boost::filesystem::copy_file(from, to, boost::filesystem::copy_options::overwrite_existing);
    return to;
}

}  // namespace

TEST(ProcessChecksTest, FindsTheProcessesThatLoadedAModule)
{
    TestSupport::TestEnvironment env;
    // A place and a letter case of our own, so no other process can match.
    const std::string module = copyTo(kFixtureModule, env.home() + "/Mixed Case", "ZelkFixture.so");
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
        {"zelkfixture.SO", true},          // a path that ends with the query
        {"Mixed Case/ZelkFixture.so", true},   // a blank inside the mapped path
        {"/Case/ZelkFixture.so", false},
        {"x" + module, false},             // longer than the path
        {module + "x", false},
        {"ZelkFixture", false},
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
        {toLower(name), false},   // letter case counts
        {program + "x", false},
        {"/elsewhere" + program, false},
        {"", true},               // every process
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

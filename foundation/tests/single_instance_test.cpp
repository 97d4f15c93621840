#include "foundation/PlatformServices.h"
#include "test-support/ChildProcess.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace Tarvoline::Zelk;
using TestSupport::ChildProcess;
using TestSupport::testProgram;

namespace {

// A unique bundle id per test process, so nothing is shared with parallel tests.
std::string uniqueId(const std::string& base) { return "test." + base + "." + std::to_string(::getpid()); }

}  // namespace

TEST(SingleInstanceTest, NamesMapToBundleIds)
{
    const std::pair<std::string, std::string> cases[] = {
        {"LicenseEngine", "com.tarvoline.TarvolineLicenseEngine"},
        {"ActivationManager", "com.tarvoline.TarvolineActivationManager"},
        {"my.App-1_x", "my.App-1_x"},
        {"../evil/ name;$(x)", "..evilnamex"},
        {"", ""},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(instanceBundleId(name), expected) << name;
        EXPECT_EQ(platformServices().createSingleInstanceChecker(name)->bundleId(), expected);
    }
}

TEST(SingleInstanceTest, RunFolderRules)
{
    TestSupport::TestEnvironment env;
    const std::string runFolder = env.runtimeDir() + "/Tarvoline";
    EXPECT_EQ(instanceRunDirectory(false), "");  // not there yet, and probing creates nothing
    EXPECT_EQ(instanceRunDirectory(true), runFolder);
    EXPECT_EQ(TestSupport::permissionBits(runFolder), 0700);

    ::chmod(runFolder.c_str(), 0755);  // ours and wider: narrowed
    EXPECT_EQ(instanceRunDirectory(true), runFolder);
    EXPECT_EQ(TestSupport::permissionBits(runFolder), 0700);

    // No usable XDG_RUNTIME_DIR: below the state folder.
    for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/run"}) {
        if (runtime)
            ::setenv("XDG_RUNTIME_DIR", runtime, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(instanceRunDirectory(true), env.stateHome() + "/Tarvoline/run");
        EXPECT_EQ(TestSupport::permissionBits(env.stateHome() + "/Tarvoline/run"), 0700);
    }
}

TEST(SingleInstanceTest, RefusesAFolderThatIsNotOurs)
{
    TestSupport::TestEnvironment env;
    const std::string runFolder = env.runtimeDir() + "/Tarvoline";
    const std::string id = uniqueId("refused");

    // A symbolic link in place of the folder.
    ASSERT_EQ(::mkdir((env.home() + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((env.home() + "/elsewhere").c_str(), runFolder.c_str()), 0);
    EXPECT_EQ(instanceRunDirectory(true), "");
    EXPECT_EQ(instanceRunDirectory(false), "");
    SingleInstanceChecker checker(id);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(checker.isOnlyInstance());  // no lock can be used: the program still runs
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_NE(line.find("SingleInstanceChecker:"), std::string::npos) << line;
    EXPECT_EQ(findInstanceLockHolder(id), 0);

    // A folder of another user (root may hand one over).
    ::unlink(runFolder.c_str());
    ASSERT_EQ(::mkdir(runFolder.c_str(), 0700), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(runFolder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(instanceRunDirectory(true), "");
        EXPECT_EQ(instanceRunDirectory(false), "");
        EXPECT_EQ(TestSupport::permissionBits(runFolder), 0700);
    }
}

TEST(SingleInstanceTest, HoldingProcessAnswersFromItsOwnLock)
{
    TestSupport::TestEnvironment env;
    const std::string id = uniqueId("self");
    EXPECT_EQ(findInstanceLockHolder(id), 0);
    {
        SingleInstanceChecker checker(id);
        EXPECT_TRUE(checker.isOnlyInstance());
    }
    // Only stat here: opening and closing the file in this process would drop its lock.
    EXPECT_EQ(TestSupport::permissionBits(env.runtimeDir() + "/Tarvoline/" + id + ".lock"), 0600);

    // Probing from the holder must not drop the lock (closing a descriptor of the file would).
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(findInstanceLockHolder(id), static_cast<int>(::getpid()));
    EXPECT_TRUE(SingleInstanceChecker(id).isOnlyInstance());

    ChildProcess second(testProgram("lock_holder"), {id});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(), 1);
}

// A process whose instance is over gives its lock up while it lives on: another process takes
// it at once, and the first one, asking again, is refused; once that one has gone it is its own
// again.
TEST(SingleInstanceTest, AReleasedLockIsFreeForANewInstanceWhileTheProcessLivesOn)
{
    TestSupport::TestEnvironment env;
    const std::string id = uniqueId("released");
    SingleInstanceChecker checker(id);
    ASSERT_TRUE(checker.isOnlyInstance());
    SingleInstanceChecker(id).release();  // any checker of the bundle id
    EXPECT_EQ(findInstanceLockHolder(id), 0);

    ChildProcess next(testProgram("lock_holder"), {id});
    ASSERT_EQ(next.readLine(), "holding " + std::to_string(next.pid()));
    EXPECT_EQ(findInstanceLockHolder(id), next.pid());
    EXPECT_FALSE(checker.isOnlyInstance());
    checker.release();  // not held: nothing to give up, the other's lock stays
    EXPECT_EQ(findInstanceLockHolder(id), next.pid());

    next.kill(SIGKILL);
    next.wait();
    EXPECT_TRUE(checker.isOnlyInstance());
    EXPECT_EQ(findInstanceLockHolder(id), static_cast<int>(::getpid()));
}

TEST(SingleInstanceTest, ExactlyOneOfTwoSimultaneousStartsWins)
{
    TestSupport::TestEnvironment env;
    const std::string id = uniqueId("race");
    for (int round = 0; round < 3; ++round) {
        ChildProcess first(testProgram("lock_holder"), {id});
        ChildProcess second(testProgram("lock_holder"), {id});
        ASSERT_TRUE(first.started() && second.started());
        std::string firstLine = first.readLine();
        std::string secondLine = second.readLine();
        ChildProcess& winner = firstLine.empty() ? second : first;
        ChildProcess& loser = firstLine.empty() ? first : second;
        EXPECT_NE(firstLine.empty(), secondLine.empty()) << firstLine << " / " << secondLine;
        EXPECT_EQ(loser.wait(), 1);
        EXPECT_EQ(findInstanceLockHolder(id), winner.pid());
        EXPECT_EQ(TestSupport::readFileText(env.runtimeDir() + "/Tarvoline/" + id + ".lock"),
                  std::to_string(winner.pid()) + "\n");

        // A killed holder's lock vanishes by itself: a new start succeeds at once.
        winner.kill(SIGKILL);
        winner.wait();
        ChildProcess next(testProgram("lock_holder"), {id});
        EXPECT_EQ(next.readLine(), "holding " + std::to_string(next.pid()));
    }
}

TEST(SingleInstanceTest, ProbeNeverReturnsADeadPid)
{
    TestSupport::TestEnvironment env;
    const std::string lockFile = env.runtimeDir() + "/Tarvoline/" + std::string(kLicenseEngineBundleId) + ".lock";
    EXPECT_EQ(findInstanceLockHolder(kLicenseEngineBundleId), 0);  // no file

    ChildProcess engine(testProgram("lock_holder"), {"LicenseEngine"});
    ASSERT_EQ(engine.readLine(), "holding " + std::to_string(engine.pid()));
    EXPECT_EQ(findInstanceLockHolder(kLicenseEngineBundleId), engine.pid());
    // A lock that is not held means "not running", whatever the file says.
    EXPECT_EQ(findInstanceLockHolder("com.tarvoline.Other"), 0);

    engine.kill(SIGKILL);
    engine.wait();
    EXPECT_EQ(TestSupport::readFileText(lockFile), std::to_string(engine.pid()) + "\n");
    EXPECT_EQ(findInstanceLockHolder(kLicenseEngineBundleId), 0);
}

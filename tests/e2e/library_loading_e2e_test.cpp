// The engine loads its HTTP and crypto libraries when they are first needed, not when it starts.

#include "E2eSystem.h"

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::E2e;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// A folder for LD_LIBRARY_PATH in which a file that is not a library takes the soname's place.
std::string folderWithBrokenLibrary(const TestEnvironment& env, const std::string& soname)
{
    const std::string libraries = env.home() + "/broken-libraries";
    boost::filesystem::create_directories(libraries);
    EXPECT_TRUE(writeFileText(libraries + "/" + soname, "not a library")) << soname;
    return libraries;
}

}  // namespace

// The engine loads its HTTP library when a request first needs it: without a usable one it
// still starts and answers, each transfer fails, and one line names the library and why.
TEST_F(E2eTest, WithoutItsHttpLibraryTheEngineAnswersAndItsRequestsFail)
{
    const std::string libraries = folderWithBrokenLibrary(env_, "libcurl.so.4");
    ScopedVariable path("LD_LIBRARY_PATH", libraries.c_str());
    EngineProcess& engine = startEngine();
    ClientRun ping = client({"ping"});
    EXPECT_TRUE(ping.ok()) << ping.describe() << "\n" << engine.logText();
    ClientRun hub = client({"hub-content"});
    EXPECT_EQ(hub.payload()["success"], false) << hub.describe() << "\n" << engine.logText();
    EXPECT_EQ(hub.payload().value("error", ""), "no internet") << hub.describe();
    EXPECT_TRUE(engine.waitForLog("The HTTP library libcurl.so.4 could not be loaded: ")) << engine.logText();
}

// Nothing the engine does before its first answer needs the crypto library (digests and
// signature checks load it when they first run): without a usable one the engine still starts
// and answers.
TEST_F(E2eTest, WithoutItsCryptoLibraryTheEngineStillStartsAndAnswers)
{
    const std::string libraries = folderWithBrokenLibrary(env_, "libcrypto.so.3");
    ScopedVariable path("LD_LIBRARY_PATH", libraries.c_str());
    EngineProcess& engine = startEngine();
    ClientRun ping = client({"ping"});
    EXPECT_TRUE(ping.ok()) << ping.describe() << "\n" << engine.logText();
}

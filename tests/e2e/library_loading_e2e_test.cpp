// The engine loads its HTTP library when a request first needs it, not when it starts.

#include "E2eSystem.h"

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::E2e;
using namespace Tarvoline::Zelk::TestSupport;

// The engine loads its HTTP library when a request first needs it: without a usable one it
// still starts and answers, each transfer fails, and one line names the library and why.
TEST_F(E2eTest, WithoutItsHttpLibraryTheEngineAnswersAndItsRequestsFail)
{
    const std::string libraries = env_.home() + "/broken-libraries";
    boost::filesystem::create_directories(libraries);
    ASSERT_TRUE(writeFileText(libraries + "/libcurl.so.4", "not a library"));
    ScopedVariable path("LD_LIBRARY_PATH", libraries.c_str());
    EngineProcess& engine = startEngine();
    ClientRun ping = client({"ping"});
    EXPECT_TRUE(ping.ok()) << ping.describe() << "\n" << engine.logText();
    ClientRun hub = client({"hub-content"});
    EXPECT_EQ(hub.payload()["success"], false) << hub.describe() << "\n" << engine.logText();
    EXPECT_EQ(hub.payload().value("error", ""), "no internet") << hub.describe();
    EXPECT_TRUE(engine.waitForLog("The HTTP library libcurl.so.4 could not be loaded: ")) << engine.logText();
}

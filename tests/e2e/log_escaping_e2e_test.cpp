// Outside text in the engine's log: a URL-scheme address that any local program can forward
// carries a line break and a record of its own after it.

#include "E2eSystem.h"

#include <sstream>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::E2e;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

class LogEscapingE2eTest : public E2eTest { };

}  // namespace

TEST_F(LogEscapingE2eTest, ForwardedAddressCannotForgeARecordInTheEngineLog)
{
    EngineProcess& engine = startEngine();
    const std::string forged = "[2001-01-01 00:00:00 +00:00] [error] FORGED";
    const std::string address = "net-tarvoline-activation-manager://account-linking/x\n" + forged + "\r\x1b[2K";
    ClientRun run = client({"open-url", address});
    ASSERT_EQ(run.exitCode, 0) << run.describe();

    const std::string escaped = "net-tarvoline-activation-manager://account-linking/x\\n" + forged + "\\r\\x1B[2K";
    ASSERT_TRUE(engine.waitForLog("Received protocol handler URI: uri=" + escaped, 20s)) << engine.logText();
    stopEngine();

    const std::string text = readFileText(engineLogPath(env_));
    std::istringstream lines(text);
    int records = 0;
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        EXPECT_NE(line.rfind("[2001-01-01", 0), 0u);
        EXPECT_EQ(line.find('\r'), std::string::npos);
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
        if (line.find(escaped) != std::string::npos)
            ++records;
    }
    // The receiver's line and the router's.
    EXPECT_GE(records, 2) << text;
}

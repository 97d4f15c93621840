// The engine program stopped by SIGTERM while a MIDI remote scripts archive is still on its way:
// the download ends during the engine's teardown, and its worker must leave the engine's objects
// alone by then.

#include "MidiScriptsTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::ScriptsTest;
using namespace Tarvoline::Zelk::TestSupport;
using namespace std::chrono_literals;

namespace {

TEST(EngineExitProcess, ArchiveDownloadEndingDuringTeardownTouchesNothingAndTheEngineExitsCleanly)
{
    TestEnvironment env;
    ScriptsBackend backend(env);
    ASSERT_TRUE(backend.fake().running());
    const std::string archive = makeZip(env.tmpDir(), {{"__init__.py", "# MIDI remote scripts 1.3.0\n"},
                                                       {"Device/map.py", "CONTROLS = ['knob']\n"}});
    backend.offer("scripts-1.3.0.zip", archive, "1.3.0");
    ASSERT_TRUE(backend.fake().addFaults({{{"match", "GET /fixtures/"}, {"hang", true}}}));

    ScriptsEngine setup(env);
    ASSERT_TRUE(setup.connected);
    EngineProcess& engine = *setup.engine;
    ASSERT_TRUE(setup.client->request(1));
    ASSERT_TRUE(engine.waitForLog("MidiRemoteScriptsService: Downloading the archive of version 1.3.0\n"))
        << engine.logText();

    engine.signal(SIGTERM);
    // The services are gone; the transport still waits for the held download.
    ASSERT_TRUE(engine.waitForLog("Runtime services terminated\n")) << engine.logText();
    // A release only ends the hangs already held, so it is repeated until the archive went out.
    EngineProcess::waitFor(
        [&] {
            backend.fake().release();
            return backend.archiveGets() > 0 || engine.waitExit(0ms) != -1;
        },
        20s);

    EXPECT_EQ(engine.waitExit(30s), 0) << engine.logText() << engine.stderrText();
    EXPECT_EQ(backend.archiveGets(), 1u);
    const std::string stderrText = engine.stderrText();
    EXPECT_EQ(stderrText.find("Sanitizer"), std::string::npos) << stderrText;
    EXPECT_EQ(stderrText.find("runtime error"), std::string::npos) << stderrText;
    // The archive arrived after the teardown began: nothing of it was hashed or written.
    for (const char* name : {"archive.zip", "scripts", "scripts.new", "midi-remote-scripts-version.json"})
        EXPECT_FALSE(fs::exists(scriptsBase(env) + "/" + name)) << name;
    EXPECT_EQ(engine.logText().find("Scripts extracted"), std::string::npos) << engine.logText();
}

}  // namespace

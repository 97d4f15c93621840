#pragma once

// What the desktop application's benchmarks share: the programs installed with scripts/install
// --link in a temporary HOME, the fake backend and the engine running, anything the engine
// opens going to the browser stand-in (which only records it). Include BenchPaths.h first.

#include "BenchSupport.h"
#include "EngineProcess.h"
#include "GuiSession.h"

#include "test-support/ChildProcess.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <memory>

namespace Tarvoline::Zelk::Bench {

inline double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct InstalledSystem {
    InstalledSystem()
    {
        TestSupport::unsetProxies();
        fake = std::make_unique<TestSupport::FakeBackendProcess>();
        const std::string folder = TestSupport::engineAppFolder(env);
        boost::filesystem::create_directories(folder);
        TestSupport::writeFileText(folder + "/settings.json", R"({"environmentType":"production"})");
        TestSupport::writeFileText(folder + "/diagsettings.json", TestSupport::developerOverridesFor(*fake).dump());
        const bool installed = GuiSession::installPrograms(env, ZELK_SOURCE_DIR, binDir()).exitCode == 0;
        engine = std::make_unique<TestSupport::EngineProcess>(env);
        ready = fake->running() && installed && engine->waitUntilRunning();
    }

    TestSupport::ScopedVariable browser{"BROWSER", binDir() + "/browser-standin"};
    TestSupport::ScopedVariable browserMode{"TARVOLINE_BROWSER_MODE", "ignore"};
    TestSupport::TestEnvironment env;
    std::unique_ptr<TestSupport::FakeBackendProcess> fake;
    std::unique_ptr<TestSupport::EngineProcess> engine;
    bool ready = false;
};

}  // namespace Tarvoline::Zelk::Bench

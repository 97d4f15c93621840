#pragma once

// The real engine for the client library's tests: started as a child in the test's own HOME,
// or installed where the launcher looks for it.

#include "EngineProcess.h"

#include "foundation/ApplicationLauncher.h"

#include <boost/filesystem.hpp>

#include <csignal>
#include <memory>
#include <thread>

namespace Tarvoline::Zelk::TestSupport {

inline std::unique_ptr<EngineProcess> startRunningEngine(const TestEnvironment& env)
{
    boost::filesystem::create_directories(engineAppFolder(env));
    writeFileText(engineAppFolder(env) + "/settings.json", "{\"exitPeriodKeepAlive\": 1}");
    auto engine = std::make_unique<EngineProcess>(env);
    if (!engine->waitUntilRunning())
        return nullptr;
    return engine;
}

// Puts the engine program where the launcher starts it from.
inline void installEngine()
{
    const std::string path = licenseEnginePath();
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    boost::filesystem::create_symlink(engineBinaryPath(), path);
}

// Stops an engine this test did not fork (a launched one) and waits until it is gone.
inline bool stopEngine(long pid)
{
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGTERM) != 0)
        return false;
    return EngineProcess::waitFor([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, std::chrono::seconds(30));
}

}  // namespace Tarvoline::Zelk::TestSupport

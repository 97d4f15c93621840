// The test host: a program with a default logger of its own that loads the test bundle as a host
// application loads a bundle (RTLD_NOW | RTLD_LOCAL) and lets it talk to a real engine.

#include "EngineProcess.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <dlfcn.h>

#include <memory>
#include <sstream>

namespace Tarvoline::Zelk::TestSupport {
namespace {

using InitFunction = void (*)();
using PingFunction = int (*)(long, int);
using ExitFunction = void (*)();

TEST(BundleHost, TheBundleLogsAndPingsTheEngineWhileTheHostsLoggerStaysAsTheHostMadeIt)
{
    TestEnvironment env;
    EngineProcess engine(env);
    ASSERT_TRUE(engine.waitUntilRunning()) << engine.stderrText();

    std::ostringstream hostRecords;
    auto hostSink = std::make_shared<spdlog::sinks::ostream_sink_mt>(hostRecords);
    hostSink->set_pattern("host: %v");
    auto hostLogger = std::make_shared<spdlog::logger>("host", hostSink);
    hostLogger->set_level(spdlog::level::debug);
    std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
    spdlog::set_default_logger(hostLogger);

    void* bundle = ::dlopen(ZELK_TEST_BUNDLE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(bundle, nullptr) << ::dlerror();
    auto init = reinterpret_cast<InitFunction>(::dlsym(bundle, "zelkTestBundleInit"));
    auto ping = reinterpret_cast<PingFunction>(::dlsym(bundle, "zelkTestBundlePing"));
    auto exit = reinterpret_cast<ExitFunction>(::dlsym(bundle, "zelkTestBundleExit"));
    ASSERT_TRUE(init && ping && exit);

    // Before its entry code set a logger up, the bundle logs through its module's own default.
    EXPECT_EQ(ping(engine.pid(), 5000), 1);
    init();
    EXPECT_EQ(ping(engine.pid(), 5000), 1);
    exit();
    ::dlclose(bundle);

    spdlog::info("the host logs on");
    EXPECT_EQ(spdlog::default_logger(), hostLogger);
    EXPECT_EQ(hostLogger->name(), "host");
    EXPECT_EQ(hostLogger->level(), spdlog::level::debug);
    ASSERT_EQ(hostLogger->sinks().size(), 1u);
    EXPECT_EQ(hostLogger->sinks()[0], hostSink);
    // The host's registry holds what the host put there (setting a default registers it) and
    // nothing of the bundle's.
    EXPECT_EQ(spdlog::get("host"), hostLogger);
    EXPECT_EQ(spdlog::get(""), nullptr);  // the bundle's default logger lives in its own registry
    EXPECT_EQ(hostRecords.str(), "host: the host logs on\n");

    const std::string bundleLog = logMessages(readFileText(engineAppFolder(env) + "/Logs/Test Bundle.txt"));
    EXPECT_TRUE(
        inOrder(bundleLog, {"Test bundle loaded\n", "Test bundle ping answered: pingRsp\n", "Test bundle unloading\n"}))
        << bundleLog;
    spdlog::set_default_logger(previous);
}

}  // namespace
}  // namespace Tarvoline::Zelk::TestSupport

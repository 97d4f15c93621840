#pragma once

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Tarvoline::Zelk::RuntimeTest {

// Own HOME, the fake backend, and the engine pointed at it once startEngine has run.
class WithRuntimeEngine : public ::testing::Test {
protected:
    WithRuntimeEngine() : fake(withoutProxies()) { }

    // $BROWSER is `browser`, or a script that records the addresses.
    void startEngine(const std::string& browser = {})
    {
        ASSERT_TRUE(fake.running()) << "the fake backend did not start";
        setup = std::make_unique<RuntimeEngine>(env, fake, browser);
        ASSERT_TRUE(setup->engine->waitUntilRunning()) << setup->log();
    }

    std::unique_ptr<RuntimeClient> client(const std::string& prefix = "R1_1.0.lic.")
    {
        auto connected = setup->connectClient(prefix);
        EXPECT_TRUE(connected) << setup->log();
        return connected;
    }

    TestEnvironment env;
    FakeBackendProcess fake;
    std::unique_ptr<RuntimeEngine> setup;
};

}  // namespace Tarvoline::Zelk::RuntimeTest

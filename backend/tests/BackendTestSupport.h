#pragma once

// Shared by the backend tests: an isolated HOME, no proxy, a fake backend, and the log lines.

#include "backend/EndpointDiscovery.h"
#include "backend/LibCurlTransfer.h"
#include "foundation/LoopWakeup.h"
#include "fake-backend/FakeBackendProcess.h"
#include "test-support/LogCapture.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace Tarvoline::Zelk::BackendTest {

using TestSupport::unsetProxies;

using LogCapture = TestSupport::LogCapture;

// The usual arrangement: own HOME, a running fake, an initialised transport.
class WithFakeBackend : public ::testing::Test {
protected:
    explicit WithFakeBackend(TestSupport::FakeBackendProcess::Options options = {}) : fake_(prepare(std::move(options)))
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(fake_.running()) << "the fake backend did not start";
        ASSERT_TRUE(transfer_.init("TarvolineLicenseEngine").ok());
    }
    std::string url(const std::string& path) const { return fake_.baseUrl() + path; }
    std::string appFolder() const { return environment_.makerFolder() + "/Rirovivoza Vadedar"; }

    static TestSupport::FakeBackendProcess::Options prepare(TestSupport::FakeBackendProcess::Options options)
    {
        return TestSupport::withoutProxies(std::move(options));
    }

    TestSupport::TestEnvironment environment_;
    TestSupport::FakeBackendProcess fake_;
    LibCurlTransfer transfer_;
};

// With the discovery base on the fake: "http://disc-#{env}.localhost:<port>".
class WithFakeDiscovery : public WithFakeBackend {
protected:
    void SetUp() override
    {
        WithFakeBackend::SetUp();
        setDiscoveryBaseUrl(fake_.discoveryBaseUrl());
    }
    void TearDown() override { setDiscoveryBaseUrl(kDiscoveryBaseUrl); }
};

// The test's thread stands in for the engine loop's while this lives: a request answered in the
// loop that starts here runs here, driven by this thread's waits.
struct LoopThreadScope {
    LoopThreadScope()
    {
        LoopWakeup::declareLoopThread(true);
        LoopWakeup::instance().wait({}, std::chrono::milliseconds(0));  // signals of earlier tests
    }
    ~LoopThreadScope() { LoopWakeup::declareLoopThread(false); }
    LoopThreadScope(const LoopThreadScope&) = delete;
    LoopThreadScope& operator=(const LoopThreadScope&) = delete;
};

// Waits in the loop's wake-up, as the engine loop does, until ready() holds (a bound of some
// minutes only keeps a broken build from hanging).
template <typename Ready>
bool waitInLoop(Ready ready)
{
    for (int i = 0; i < 3000 && !ready(); ++i)
        LoopWakeup::instance().wait({}, std::chrono::milliseconds(100));
    return ready();
}

}  // namespace Tarvoline::Zelk::BackendTest

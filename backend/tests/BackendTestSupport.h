#pragma once

// Shared by the backend tests: an isolated HOME, no proxy, a fake backend, and the log lines.

#include "backend/EndpointDiscovery.h"
#include "backend/LibCurlTransfer.h"
#include "fake-backend/FakeBackendProcess.h"
#include "test-support/TestEnvironment.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace Tarvoline::Zelk::BackendTest {

inline void unsetProxies()
{
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        ::unsetenv(name);
}

// Replaces the default logger with one that keeps its lines in memory.
class LogCapture {
public:
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::info)
    {
        previous_ = spdlog::default_logger();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink->set_pattern("[%l] %v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        logger->set_level(level);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture()
    {
        spdlog::default_logger()->flush();
        spdlog::set_default_logger(previous_);
    }
    std::string text()
    {
        spdlog::default_logger()->flush();
        return stream_.str();
    }
    // How many lines contain the text.
    int count(const std::string& needle)
    {
        std::istringstream lines(text());
        int found = 0;
        for (std::string line; std::getline(lines, line);)
            found += line.find(needle) != std::string::npos ? 1 : 0;
        return found;
    }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

// The usual arrangement: own HOME, a running fake, an initialised transport.
class WithFakeBackend : public ::testing::Test {
protected:
    explicit WithFakeBackend(TestSupport::FakeBackendProcess::Options options = {})
        : fake_(prepare(std::move(options)))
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
        unsetProxies();
        return options;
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

}  // namespace Tarvoline::Zelk::BackendTest

#pragma once

// A scripted OAuth service and session control, and an engine context that serves them with
// the real HTTP transport pointed at the fake backend.

#include "backend/ApplyDeveloperOverrides.h"
#include "backend/DeveloperOverrides.h"
#include "backend/LibCurlTransfer.h"
#include "backend/BackendRequestPipeline.h"
#include "engine/EngineContext.h"
#include "EngineFakes.h"
#include "fake-backend/FakeBackendProcess.h"
#include "foundation/FileSystem.h"
#include "test-support/LogCapture.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace Tarvoline::Zelk::PipelineTest {

using TestSupport::ScriptedOAuthService;

class RecordingSessionControl : public ISessionControl {
public:
    int scopeChanges = 0;
    void onOAuthScopeChanged() override { ++scopeChanges; }
    void setSessionChangedListener(std::function<void(bool)>) override { }
    void startSignIn(std::function<void(const ErrorCode&)> done) override
    {
        if (done)
            done(ErrorCode());
    }
};

// The engine context with the scripted OAuth service and session control in place.
class ScriptedContext : public EngineContext {
public:
    ScriptedContext(Clock& clock, std::unique_ptr<LibCurlTransfer> transfer)
        : EngineContext(clock, partsWith(std::move(transfer)))
    {
    }
    IOAuthService& oauthService() override { return oauth; }
    ISessionControl* sessionControl() override { return &session; }

    ScriptedOAuthService oauth;
    RecordingSessionControl session;

private:
    static EngineContextParts partsWith(std::unique_ptr<LibCurlTransfer> transfer)
    {
        EngineContextParts parts;
        parts.httpTransfer = std::move(transfer);
        return parts;
    }
};

// The usual arrangement: own HOME, the fake, a diagsettings.json that points discovery, the
// internet probe and the signed-answer key at it, and a context that follows it.
class WithFakeBackendContext : public ::testing::Test {
protected:
    WithFakeBackendContext() : fake_(TestSupport::withoutProxies()) { }

    void SetUp() override
    {
        ASSERT_TRUE(fake_.running()) << "the fake backend did not start";
        auto transfer = std::make_unique<LibCurlTransfer>();
        LibCurlTransfer* transport = transfer.get();
        context_ = makeContext(systemClock_, std::move(transfer));
        ASSERT_TRUE(transport->init("TarvolineLicenseEngine").ok());
        nlohmann::json diagSettings = TestSupport::developerOverridesFor(fake_);
        Storage& storage = context_->storage();
        ASSERT_TRUE(fileSystem().createDirectories(storage.appFolderPath()).ok());
        ASSERT_TRUE(fileSystem().writeJson(diagSettings, storage.appFolderFilePath("diagsettings.json")).ok());
        applyDeveloperOverrides(loadDeveloperOverrides(storage), transport, context_->authConfiguration());
    }
    void TearDown() override
    {
        context_.reset();
        setDiscoveryBaseUrl(kDiscoveryBaseUrl);
    }

    // A fixture may put a context with more stand-ins in place.
    virtual std::unique_ptr<ScriptedContext> makeContext(Clock& clock, std::unique_ptr<LibCurlTransfer> transfer)
    {
        return std::make_unique<ScriptedContext>(clock, std::move(transfer));
    }

    // Polls the queue every 10 ms (as the engine loop does) until the run has completed; false
    // after 20 s. `eachPass` runs after every pass.
    bool pollUntil(const bool& done, const std::function<void()>& eachPass = {})
    {
        for (int pass = 0; pass < 2000 && !done; ++pass) {
            queue_.runReady();
            if (eachPass)
                eachPass();
            if (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done;
    }

    // Runs the request and polls until it completes.
    std::optional<BackendResponse> runToEnd(const BackendRequestPipeline& pipeline, BackendRequest request = {},
                                            const std::function<void()>& eachPass = {})
    {
        bool done = false;
        std::optional<BackendResponse> result;
        pipeline.run(std::move(request), [&](BackendResponse& response) {
            EXPECT_FALSE(done) << "completion called twice";
            result = response;
            done = true;
        });
        if (!pollUntil(done, eachPass))
            ADD_FAILURE() << "the run did not complete";
        return result;
    }

    BackendRequestPipeline::Builder builder(ServiceEndpointId endpoint, const char* name)
    {
        return BackendRequestPipeline::Builder(*context_, queue_, endpoint, name);
    }

    void signIn() { context_->oauth.signInWith(fake_.mintTokens().value("access_token", "")); }

    TestSupport::TestEnvironment environment_;
    TestSupport::FakeBackendProcess fake_;
    SystemClock systemClock_;
    DeferredTaskQueue queue_;
    std::unique_ptr<ScriptedContext> context_;
};

}  // namespace Tarvoline::Zelk::PipelineTest

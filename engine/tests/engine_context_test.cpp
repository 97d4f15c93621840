/*
 * Checks the lifetime of EngineContext: the crypto provider and HTTP transfer are shut down
 * exactly once whether shutdown() is called twice, left to the destructor, or both. A context
 * built from bare parts has no session control or startup hook, keeps the clock it was given and
 * defaults to the production environment.
 */
#include "engine/EngineContext.h"

#include "EngineFakes.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

TEST(EngineContextTest, ShutdownRunsOnceAcrossRepeatedCallsAndTheDestructor)
{
    TestEnvironment env;
    ManualClock clock;
    CountingCryptoProvider crypto;
    auto transfer = std::make_unique<FakeHttpTransfer>();
    // The counter is shared, so it stays readable after the transfer has been moved into the
    // context and gone with it.
    std::shared_ptr<int> transferShutdowns = transfer->shutdownCalls;
    {
        EngineContextParts parts;
        parts.httpTransfer = std::move(transfer);
        parts.cryptoProvider = &crypto;
        EngineContext context(clock, std::move(parts));
        context.shutdown();
        context.shutdown();
        EXPECT_EQ(crypto.shutdownCalls, 1);
        EXPECT_EQ(*transferShutdowns, 1);
    }
    // Leaving the scope ran the destructor, which must not shut down a second time.
    EXPECT_EQ(*transferShutdowns, 1);
    EXPECT_EQ(crypto.shutdownCalls, 1);
}

TEST(EngineContextTest, DestructorShutsDownOnceWithoutAnEarlierCall)
{
    TestEnvironment env;
    ManualClock clock;
    CountingCryptoProvider crypto;
    {
        EngineContextParts parts;
        parts.httpTransfer = std::make_unique<FakeHttpTransfer>();
        parts.cryptoProvider = &crypto;
        EngineContext context(clock, std::move(parts));
    }
    EXPECT_EQ(crypto.shutdownCalls, 1);
}

TEST(EngineContextTest, StartsWithoutSessionControlOrStartupHook)
{
    TestEnvironment env;
    ManualClock clock;
    EngineContextParts parts;
    parts.httpTransfer = std::make_unique<FakeHttpTransfer>();
    EngineContext context(clock, std::move(parts));
    EXPECT_EQ(context.sessionControl(), nullptr);
    EXPECT_EQ(context.startupHook(), nullptr);
    EXPECT_EQ(&context.clock(), &clock);
    EXPECT_EQ(context.authConfiguration().getEnvironment(), EnvironmentType::Production);
}

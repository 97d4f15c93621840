// The overrides reader as a build without developer overrides has it.
#include "backend/DeveloperOverrides.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;

TEST(DeveloperOverridesOff, EveryKeyIsIgnored)
{
    TestSupport::TestEnvironment environment;
    std::string pem = environment.tmpDir() + "/key.pem";
    ASSERT_TRUE(TestSupport::writeFileText(pem, "-----BEGIN PUBLIC KEY-----\nX\n-----END PUBLIC KEY-----"));
    // Each key carries a value, and the two file keys point at a readable PEM file, so an empty
    // result comes only from the build ignoring them.
    nlohmann::json settings = {{"discoveryBaseUrl", "http://disc-#{env}.localhost:1"},
                               {"internetProbeUrl", "http://127.0.0.1:1/.well-known/jwks.json"},
                               {"signedAnswerPublicKeyFile", pem},
                               {"caBundleFile", pem}};
    EXPECT_FALSE(developerOverridesEnabled());
    DeveloperOverrides overrides = readDeveloperOverrides(settings);
    EXPECT_TRUE(overrides.empty());
    EXPECT_FALSE(overrides.signedAnswerPublicKey);
    EXPECT_FALSE(overrides.caBundle);
    // With no override, the staging key selected is the built-in one.
    EXPECT_EQ(selectVerificationKey(EnvironmentType::Staging, overrides.signedAnswerPublicKey),
              builtInVerificationKey(EnvironmentType::Staging));
}

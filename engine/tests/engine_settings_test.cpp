/*
 * Checks the engine settings reader and writer: the defaults serialise to nine keys in ascending
 * order, parseEngineSettings either accepts a whole document or returns an empty optional, and a
 * file that sets every key comes back byte for byte from toJson()->dump(). The table shows the
 * parser's rules for environmentType and exitPeriodKeepAlive, and for value types and JSON syntax.
 */
#include "engine/EngineSettings.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;

TEST(EngineSettingsTest, DefaultsWriteAllNineKeysInAscendingOrder)
{
    // dump() with no indent gives compact output, so the defaults compare as one exact string.
    EXPECT_EQ(EngineSettings().toJson()->dump(),
              R"({"asyncTokenRefreshThresholdMinutes":1440,"enableDebugLog":false,"environmentType":"production",)"
              R"("exitPeriodKeepAlive":10,"keepAliveAfterBrowserLoginSeconds":300,)"
              R"("networkCheckOperationTimeoutSeconds":3,"overriddenHumanReadableComputerName":"",)"
              R"("removeUnresponsiveClients":true,"tlsRevocationForceSoftFail":false})");
}

TEST(EngineSettingsTest, ParsesOrRejectsTheWholeFile)
{
    const struct {
        const char* text;
        bool parsed;
        EnvironmentType environment;
        int32_t keepAlive;
    } cases[] = {
        {R"({"environmentType":"staging"})", true, EnvironmentType::Staging, 10},
        {R"({"environmentType":"development"})", true, EnvironmentType::Development, 10},
        {R"({"environmentType":"Production"})", true, EnvironmentType::Production, 10},
        {R"({"environmentType":"Staging"})", true, EnvironmentType::Production, 10},
        {R"({"environmentType":"x","exitPeriodKeepAlive":12.9})", true, EnvironmentType::Production, 12},
        {R"({"environmentType":"x","exitPeriodKeepAlive":-12.9})", true, EnvironmentType::Production, -12},
        {R"({"environmentType":"x","exitPeriodKeepAlive":2147483647})", true, EnvironmentType::Production, 2147483647},
        {R"({"environmentType":"x","exitPeriodKeepAlive":-2147483648})", true, EnvironmentType::Production, INT32_MIN},
        {R"({"environmentType":"x","unknownKey":[1,2]})", true, EnvironmentType::Production, 10},
        {R"({"exitPeriodKeepAlive":20})", false, {}, 0},
        {R"({"environmentType":2})", false, {}, 0},
        {R"({"environmentType":"x","removeUnresponsiveClients":1})", false, {}, 0},
        {R"({"environmentType":"x","enableDebugLog":"true"})", false, {}, 0},
        {R"({"environmentType":"x","overriddenHumanReadableComputerName":5})", false, {}, 0},
        {R"({"environmentType":"x","exitPeriodKeepAlive":"10"})", false, {}, 0},
        {R"({"environmentType":"x","exitPeriodKeepAlive":1e12})", false, {}, 0},
        {R"({"environmentType":"x","exitPeriodKeepAlive":2147483648})", false, {}, 0},
        {R"({"environmentType":"x","exitPeriodKeepAlive":-2147483649})", false, {}, 0},
        {R"({"environmentType":"x","exitPeriodKeepAlive":18446744073709551615})", false, {}, 0},
        {R"({"environmentType":"x","exitPeriodKeepAlive":-1e300})", false, {}, 0},
        {R"({"environmentType":"x",})", false, {}, 0},
        {R"({"environmentType":"x"} // comment)", false, {}, 0},
        {R"(["environmentType"])", false, {}, 0},
        {"", false, {}, 0},
    };
    for (const auto& c : cases) {
        auto settings = parseEngineSettings(c.text);
        ASSERT_EQ(settings.has_value(), c.parsed) << c.text;
        // For rejected text only has_value is checked; the zero fields in those rows are unused.
        if (!settings)
            continue;
        EXPECT_EQ(settings->environmentType, c.environment) << c.text;
        EXPECT_EQ(settings->exitPeriodKeepAlive, c.keepAlive) << c.text;
    }
}

TEST(EngineSettingsTest, ReadsEveryKeyAndWritesItBack)
{
    // Every key is set to a value other than its default, in ascending key order and compact form.
    const char* text = R"({"asyncTokenRefreshThresholdMinutes":5,"enableDebugLog":true,"environmentType":"staging",)"
                       R"("exitPeriodKeepAlive":7,"keepAliveAfterBrowserLoginSeconds":8,)"
                       R"("networkCheckOperationTimeoutSeconds":9,"overriddenHumanReadableComputerName":"Studio",)"
                       R"("removeUnresponsiveClients":false,"tlsRevocationForceSoftFail":true})";
    auto settings = parseEngineSettings(text);
    ASSERT_TRUE(settings);
    // An exact match shows every key was read and written back with its value.
    EXPECT_EQ(settings->toJson()->dump(), text);
}

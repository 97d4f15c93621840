#include "foundation/Environment.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;

TEST(EnvironmentTest, ReadsOnlyExactTexts)
{
    const std::pair<const char*, EnvironmentType> cases[] = {
        {"development", EnvironmentType::Development}, {"staging", EnvironmentType::Staging},
        {"production", EnvironmentType::Production},   {"Production", EnvironmentType::Production},
        {"PRODUCTION", EnvironmentType::Production},   {"", EnvironmentType::Production},
        {"dev", EnvironmentType::Production},          {" staging", EnvironmentType::Production},
        {"Development", EnvironmentType::Production},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(environmentTypeFromString(text), expected) << '"' << text << '"';
}

TEST(EnvironmentTest, TextsAndSuffixes)
{
    EXPECT_EQ(environmentTypeToString(EnvironmentType::Development), "development");
    EXPECT_EQ(environmentTypeToString(EnvironmentType::Staging), "staging");
    EXPECT_EQ(environmentTypeToString(EnvironmentType::Production), "production");
    EXPECT_EQ(environmentTypeToString(static_cast<EnvironmentType>(5)), "production");
    EXPECT_EQ(environmentFileSuffix(EnvironmentType::Development), "_dev");
    EXPECT_EQ(environmentFileSuffix(EnvironmentType::Staging), "_staging");
    EXPECT_EQ(environmentFileSuffix(EnvironmentType::Production), "");
    EXPECT_EQ(environmentFileSuffix(static_cast<EnvironmentType>(5)), "");
}

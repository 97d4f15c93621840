/*
 * Tests the string helpers for joining, splitting, ASCII case change, replacing, ISO time parsing
 * and hex formatting. It also tests the JSON helpers for key checks and checked conversion to a
 * 32-bit int. Each case pins an edge: empty input, leading or trailing separators, bytes outside
 * ASCII, and numbers outside the int range.
 */
#include "foundation/JsonUtil.h"
#include "foundation/Strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using namespace Tarvoline::Zelk;
using Pieces = std::vector<std::string>;

TEST(StringsTest, JoinStrings)
{
    EXPECT_EQ(joinStrings({}, ";"), "");
    EXPECT_EQ(joinStrings({"a"}, ";"), "a");
    EXPECT_EQ(joinStrings({"", ""}, ";"), ";");
    EXPECT_EQ(joinStrings({"a", "b", "c"}, ", "), "a, b, c");
}

TEST(StringsTest, SplitString)
{
    // A trailing separator adds no empty piece, but a leading one does; so ";" splits into one
    // empty piece and "" into none.
    const std::pair<const char*, Pieces> cases[] = {
        {"a;b;c", {"a", "b", "c"}}, {"a;", {"a"}}, {";a", {"", "a"}}, {"a;;b", {"a", "", "b"}},
        {"abc", {"abc"}},           {"", {}},      {";", {""}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(splitString(text, ";"), expected) << '"' << text << '"';
    EXPECT_EQ(splitString("a::b", "::"), (Pieces{"a", "b"}));
}

TEST(StringsTest, CaseTouchesAsciiOnly)
{
    // Only ASCII letters change; the two UTF-8 bytes of é pass through as they are.
    EXPECT_EQ(toUpper("abc-Z\xc3\xa9"), "ABC-Z\xc3\xa9");
    EXPECT_EQ(toLower("ABC-z\xc3\x89"), "abc-z\xc3\x89");
}

TEST(StringsTest, ReplaceAll)
{
    std::string text = "a-b-c";
    EXPECT_TRUE(replaceAll(text, "-", "+"));
    EXPECT_EQ(text, "a+b+c");

    text = "xax";
    EXPECT_TRUE(replaceAll(text, "a", "aa"));  // the replacement is never searched again
    EXPECT_EQ(text, "xaax");

    text = "none";
    // Returns false, and leaves the text alone, when nothing matched.
    EXPECT_FALSE(replaceAll(text, "z", "y"));
    EXPECT_EQ(text, "none");
}

TEST(StringsTest, ParseIsoUtcTime)
{
    EXPECT_EQ(parseIsoUtcTime("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(parseIsoUtcTime("2023-11-14T22:13:20Z"), 1700000000);
    // Text after the Z is ignored, but fractional seconds or a missing Z make the parse fail.
    EXPECT_EQ(parseIsoUtcTime("2023-11-14T22:13:20Zjunk"), 1700000000);
    EXPECT_FALSE(parseIsoUtcTime("2023-11-14T22:13:20.5Z"));
    EXPECT_FALSE(parseIsoUtcTime("2023-11-14T22:13:20"));
    EXPECT_FALSE(parseIsoUtcTime(""));
}

TEST(StringsTest, ToHexString)
{
    // Lowercase digits after "0x", with no padding.
    EXPECT_EQ(toHexString(0), "0x0");
    EXPECT_EQ(toHexString(255), "0xff");
    EXPECT_EQ(toHexString(0xdeadbeefcafeULL), "0xdeadbeefcafe");
}

TEST(JsonUtilTest, HasKeyOnlyOnObjects)
{
    nlohmann::json object = {{"a", 1}, {"b", nullptr}, {"c", "x"}};
    EXPECT_TRUE(jsonHasKey(object, "a"));
    // A key whose value is null still counts as present; arrays, strings and null values have no
    // keys.
    EXPECT_TRUE(jsonHasKey(object, "b"));
    EXPECT_FALSE(jsonHasKey(object, "z"));
    EXPECT_FALSE(jsonHasKey(nlohmann::json::array({"a"}), "a"));
    EXPECT_FALSE(jsonHasKey(nlohmann::json("a"), "a"));
    EXPECT_FALSE(jsonHasKey(nlohmann::json(), "a"));
    EXPECT_TRUE(jsonHasKeys(object, "a", "b", "c"));
    EXPECT_FALSE(jsonHasKeys(object, "a", "b", "z"));
}

TEST(JsonUtilTest, Int32TakesNumbersThatFitAndNothingElse)
{
    // Fractions truncate toward zero, so -5.9 gives -5. Anything that is not a number, including
    // true and the string "5", is refused.
    const struct {
        const char* json;
        std::optional<int32_t> expected;
    } cases[] = {
        {"5", 5},
        {"-2147483648", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"5.9", 5},
        {"-5.9", -5},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"18446744073709551615", std::nullopt},
        // A double beyond the range has no int: refused before any conversion.
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"2147483648.5", std::nullopt},
        {"true", std::nullopt},
        {"\"5\"", std::nullopt},
        {"null", std::nullopt},
        {"[5]", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonToInt32(nlohmann::json::parse(c.json)), c.expected) << c.json;
}

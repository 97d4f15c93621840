#include "foundation/DottedVersion.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;

TEST(DottedVersionTest, Comparisons)
{
    struct Case {
        std::string a, b;
        bool less;
    };
    const Case cases[] = {
        {"1.9", "1.10", true},
        {"1.10", "1.9", false},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"1.2", "1.2.1", true},
        {"1.10.0", "1.10.0", false},
        {"1.10.0", "1.10.0.1", true},
        {"01.2", "1.3", true},
        {"1.02", "1.2", false},
        {"1", "2147483648", true},  // beyond the int range still compares by value
        {"2147483648", "1", false},
        {"99999999999999999999", "100000000000000000000", true},
        {"1.a", "2", false},
        {"1", "2.b", false},
        {"", "1", false},
        {"1", "", false},
        {"1..2", "2", false},
        {".1", "2", false},
        {"1.", "2", false},
        {"-1", "2", false},
        {" 1", "2", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isVersionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(DottedVersionTest, Validity)
{
    for (const char* valid : {"0", "1.10.0.1489", "007.1"})
        EXPECT_TRUE(isValidVersion(valid)) << valid;
    for (const char* invalid : {"", ".", "1.", ".1", "1..2", "1.2a", "v1", "1 .2", "1,2"})
        EXPECT_FALSE(isValidVersion(invalid)) << invalid;
}

TEST(DottedVersionTest, HugeTextsReturn)
{
    // Version texts come from backend answers: a long one must not exhaust the stack.
    std::string dotted;
    while (dotted.size() < 200000)
        dotted += "1.";
    dotted += "1";
    EXPECT_TRUE(isValidVersion(dotted));
    EXPECT_FALSE(isVersionLess(dotted, dotted));
    EXPECT_TRUE(isVersionLess(dotted, dotted + ".1"));
    EXPECT_FALSE(isValidVersion(dotted + "."));
}

TEST(DottedVersionTest, ParseKeepsInRangeValues)
{
    EXPECT_EQ(parseVersion("1.10.0.1489"), (std::vector<int32_t>{1, 10, 0, 1489}));
    EXPECT_EQ(parseVersion("2147483647"), (std::vector<int32_t>{2147483647}));
    EXPECT_EQ(parseVersion("1.2147483648.3"), (std::vector<int32_t>{1, 0, 3}));  // logged, counts 0
    EXPECT_EQ(parseVersion("1..3"), (std::vector<int32_t>{1, 0, 3}));
}

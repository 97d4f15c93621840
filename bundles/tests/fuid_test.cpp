/*
 * Tests FUID's text forms and accessors. Hex text is exactly 32 digits and braced text has 38
 * characters; both round-trip to the same sixteen bytes, and a parse that fails leaves the value
 * untouched. Other tests check format output in several styles, including truncation to a small
 * buffer, the four 32-bit words with most significant byte first, validity once any byte is set,
 * and that generated ids differ.
 */
#include "bundles/FUID.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace Tarvoline::Zelk;

namespace {

std::string hexOf(const FUID& id)
{
    // 32 hex digits plus the terminating null.
    char text[33];
    id.toHexString(text);
    return text;
}

std::string bracedOf(const FUID& id)
{
    // The braced form is 8+4+4+4+12 digits, four dashes and two braces, 38 characters, plus the
    // null.
    char text[39];
    id.toBracedString(text);
    return text;
}

}  // namespace

TEST(FuidTest, HexTextOfWrongLengthLeavesTheValue)
{
    const FUID original(kHostContextId);
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"null", nullptr},
        {"empty", ""},
        {"31 digits", "00112233445566778899AABBCCDDEEF"},
        {"33 digits", "00112233445566778899AABBCCDDEEFF0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a copy of the same known value, so an equal result afterwards
        // proves the rejected text changed nothing.
        FUID id = original;
        EXPECT_FALSE(id.fromHexString(c.text));
        EXPECT_EQ(id, original);
    }
}

TEST(FuidTest, HexTextGivesTheBytesInOrderAndBack)
{
    FUID id;
    ASSERT_TRUE(id.fromHexString("00112233445566778899AABBCCDDEEFF"));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(id.bytes()[i], i * 0x11) << i;
    EXPECT_EQ(hexOf(id), "00112233445566778899AABBCCDDEEFF");
    // Lower-case digits read the same; a pair that does not parse gives 0.
    ASSERT_TRUE(id.fromHexString("zz112233445566778899aabbccddeeff"));
    EXPECT_EQ(hexOf(id), "00112233445566778899AABBCCDDEEFF");
}

TEST(FuidTest, BracedTextOfTheHostContextIdAndBack)
{
    // Each constructor word is written most significant byte first, so 0x45B0A38A becomes the
    // first eight digits of the braced text.
    const FUID hostContext(0x45B0A38A, 0xBF5D4FDA, 0x961F3E97, 0x4665B8ED);
    EXPECT_EQ(bracedOf(hostContext), "{45B0A38A-BF5D-4FDA-961F-3E974665B8ED}");

    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"as printed", "{45B0A38A-BF5D-4FDA-961F-3E974665B8ED}"},
        {"other separators", "x45B0A38A_BF5D:4FDA 961F/3E974665B8ED)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FUID id;
        ASSERT_TRUE(id.fromBracedString(c.text));
        EXPECT_EQ(id, hostContext);
    }
    FUID unchanged = hostContext;
    // One digit short of the 38-character form is rejected, and the value keeps its earlier
    // contents.
    EXPECT_FALSE(unchanged.fromBracedString("{45B0A38A-BF5D-4FDA-961F-3E974665B8E}"));
    EXPECT_FALSE(unchanged.fromBracedString(nullptr));
    EXPECT_EQ(unchanged, hostContext);
}

TEST(FuidTest, FormatStyles)
{
    const FUID base(kBaseInterfaceId);
    struct Case {
        int style;
        const char* expected;
    } cases[] = {
        {0, "INLINE_UID (0x00000000, 0x00000000, 0xC0000000, 0x00000046)"},
        {1, "DECLARE_UID (0x00000000, 0x00000000, 0xC0000000, 0x00000046)"},
        {2, "FUID (0x00000000, 0x00000000, 0xC0000000, 0x00000046)"},
        {7, "DECLARE_CLASS_IID (Interface, 0x00000000, 0x00000000, 0xC0000000, 0x00000046)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        char text[128];
        // The numeric style is cast straight to FuidFormatStyle; style 7 also writes the name
        // Interface ahead of the four words.
        base.format(static_cast<FuidFormatStyle>(c.style), text, sizeof(text));
        EXPECT_STREQ(text, c.expected);
    }
    // A 12-byte buffer holds 11 characters plus the null, so the output stops after "INLINE_UID "
    // rather than overrunning.
    char small[12];
    base.format(FuidFormatStyle::InlineUid, small, sizeof(small));
    EXPECT_STREQ(small, "INLINE_UID ");
}

TEST(FuidTest, WordsReadMostSignificantByteFirst)
{
    const FUID id(0x11207545, 0xA6774764, 0x86925682, 0xAA5A87C6);
    uint32_t w[4];
    id.toWords(w[0], w[1], w[2], w[3]);
    EXPECT_EQ(w[0], 0x11207545u);
    EXPECT_EQ(w[3], 0xAA5A87C6u);
    // word() counts from 1, so word(2) is the second word, the one toWords put in w[1].
    EXPECT_EQ(id.word(2), 0xA6774764u);
    // An index beyond the four words gives 0 instead of failing.
    EXPECT_EQ(id.word(5), 0u);
    EXPECT_EQ(id.bytes()[0], 0x11);
    EXPECT_EQ(id.bytes()[15], 0xC6);
}

TEST(FuidTest, ValidOnceAnyByteIsSet)
{
    FUID id;
    EXPECT_FALSE(id.isValid());
    // A default id reads as not valid and prints as 32 zero digits.
    EXPECT_EQ(hexOf(id), std::string(32, '0'));
    ASSERT_TRUE(id.fromHexString("00000000000000000000000000000100"));
    EXPECT_TRUE(id.isValid());
}

TEST(FuidTest, GeneratedIdsAreValidAndDistinct)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        FUID id;
        ASSERT_TRUE(id.generate());
        EXPECT_TRUE(id.isValid());
        seen.insert(hexOf(id));
    }
    // The hex text of all 100 generated ids is distinct, so the set keeps every one.
    EXPECT_EQ(seen.size(), 100u);
}

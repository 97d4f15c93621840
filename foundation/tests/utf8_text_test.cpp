/*
 * Table-driven checks of utf8PrefixLength. For each case the result must be the byte length of the
 * longest prefix that ends on a whole character and fits both maxBytes and maxUnits UTF-16 units.
 * It must be nullopt when the text is not valid UTF-8, even where the bad bytes lie past the cut.
 * SIZE_MAX as a limit leaves that limit out.
 */
#include "foundation/Utf8Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

using namespace Tarvoline::Zelk;

namespace {

const std::string kEuro = "\xe2\x82\xac";  // three bytes, one UTF-16 unit
const std::string kPiano = "\xf0\x9f\x8e\xb9";  // four bytes, two UTF-16 units

}  // namespace

TEST(Utf8TextTest, PrefixEndsOnAWholeCharacterWithinBothLimits)
{
    // expected is nullopt for invalid input and a byte count otherwise. In "one unit per BMP
    // character" the units run 1 + 1 + 1 = 3 over 1 + 2 + 3 = 6 bytes; the four-byte character
    // would need two more units, so 6 is expected. In "both limits: the bytes bind", 7 bytes hold
    // two three-byte characters, giving 6.
    const struct {
        const char* name;
        std::string text;
        size_t maxBytes;
        size_t maxUnits;
        std::optional<size_t> expected;
    } cases[] = {
        {"empty", "", 0, SIZE_MAX, 0},
        {"empty under a bound", "", 8, SIZE_MAX, 0},
        {"ASCII under the bound", "abc", 8, SIZE_MAX, 3},
        {"ASCII exactly at the bound", "abcd", 4, SIZE_MAX, 4},
        {"ASCII over the bound", "abcdef", 4, SIZE_MAX, 4},
        {"bound of nothing", "abc", 0, SIZE_MAX, 0},
        {"two-byte character across the edge", "a\xc3\xa9", 2, SIZE_MAX, 1},
        {"three-byte character ending at the edge", kEuro + kEuro, 6, SIZE_MAX, 6},
        {"three-byte character one byte over", kEuro + kEuro, 5, SIZE_MAX, 3},
        {"three-byte character two bytes over", kEuro + kEuro, 4, SIZE_MAX, 3},
        {"four-byte character exactly at the bound", kPiano, 4, SIZE_MAX, 4},
        {"four-byte character across the edge", "a" + kPiano, 4, SIZE_MAX, 1},
        {"four-byte character only one byte in", "abc" + kPiano, 4, SIZE_MAX, 3},
        {"UTF-16: a pair that does not fit goes whole", kPiano + kPiano, SIZE_MAX, 3, 4},
        {"UTF-16: exactly at the bound", kPiano + kPiano, SIZE_MAX, 4, 8},
        {"UTF-16: one unit per BMP character", "a\xc3\xa9" + kEuro + kPiano, SIZE_MAX, 3, 6},
        {"both limits: the bytes bind", kEuro + kEuro + kEuro, 7, 3, 6},
        {"both limits: the units bind", kEuro + kEuro + kEuro, 9, 2, 6},
        {"invalid byte", "ab\xff", 8, SIZE_MAX, std::nullopt},
        {"invalid byte past the cut", "abcd\xff", 2, SIZE_MAX, std::nullopt},
        {"stray continuation byte", "a\x80", 8, SIZE_MAX, std::nullopt},
        {"sequence cut at the end", "a\xe2\x82", 8, SIZE_MAX, std::nullopt},
        {"overlong form", "\xc0\xaf", 8, SIZE_MAX, std::nullopt},
        {"surrogate", "\xed\xa0\x80", 8, SIZE_MAX, std::nullopt},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 8, SIZE_MAX, std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the failing case in the assertion message, since every case shares one EXPECT.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8PrefixLength(c.text, c.maxBytes, c.maxUnits), c.expected);
    }
}

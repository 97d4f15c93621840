/*
 * Checks ComputerName::set with the override flag set. Semicolons become commas, valid UTF-8
 * passes through, and long values are cut to 64 UTF-16 units without splitting a character.
 * Invalid UTF-8, overlong forms and surrogates give a fixed error text, and isOverridden is set in
 * every case, including empty input.
 */
#include "foundation/ComputerName.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;

TEST(ComputerNameTest, Sanitises)
{
    const std::string emoji = "\xf0\x9f\x8e\xb9";  // outside the BMP: two UTF-16 units
    std::string forty;
    for (int i = 0; i < 40; ++i)
        forty += emoji;
    // 32 emoji are 64 UTF-16 units but 128 bytes, so when forty emoji are cut to this value, it is
    // the unit count that stops them.
    std::string thirtyTwo;
    for (int i = 0; i < 32; ++i)
        thirtyTwo += emoji;
    std::string mixed = std::string(63, 'a') + emoji;  // 65 units: the emoji must go whole

    const std::pair<std::string, std::string> cases[] = {
        {"Studio;Mac;1", "Studio,Mac,1"},
        {"Caf\xc3\xa9 Studio", "Caf\xc3\xa9 Studio"},
        {std::string(70, 'x'), std::string(64, 'x')},
        {std::string(64, 'x'), std::string(64, 'x')},
        {forty, thirtyTwo},
        {mixed, std::string(63, 'a')},
        {"bad\xff", "Error setting computer name"},
        {"\xc0\xaf", "Error setting computer name"},  // overlong
        {"\xed\xa0\x80", "Error setting computer name"},  // surrogate
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        ComputerName name;
        name.set(input, true);
        EXPECT_EQ(name.value, expected) << input;
        EXPECT_TRUE(name.isOverridden);
    }
}

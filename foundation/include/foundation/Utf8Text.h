#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Tarvoline::Zelk {

// The byte length of the longest prefix of a UTF-8 text that is made of whole code points and
// fits both limits: at most maxBytes bytes, and at most maxUtf16Units units in UTF-16 (a code
// point above U+FFFF takes two). So a text cut there never ends inside a character. No value
// when the text, anywhere, is not strict UTF-8: a stray or cut sequence, an overlong form, a
// surrogate or a code point above U+10FFFF.
std::optional<size_t> utf8PrefixLength(std::string_view text, size_t maxBytes, size_t maxUtf16Units = SIZE_MAX);

}  // namespace Tarvoline::Zelk

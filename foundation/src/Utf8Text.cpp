#include "foundation/Utf8Text.h"

namespace Tarvoline::Zelk {

namespace {

// The byte length of the strict UTF-8 sequence at i, or 0 when there is none.
size_t sequenceLengthAt(std::string_view text, size_t i)
{
    const auto byteAt = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byteAt(i);
    size_t length;
    uint32_t cp;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byteAt(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byteAt(i + k) & 0x3F);
    }
    static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

std::optional<size_t> utf8PrefixLength(std::string_view text, size_t maxBytes, size_t maxUtf16Units)
{
    size_t kept = 0;
    size_t units = 0;
    bool full = false;
    for (size_t i = 0; i < text.size();) {
        const size_t length = sequenceLengthAt(text, i);
        if (length == 0)
            return std::nullopt;
        const size_t cpUnits = length == 4 ? 2 : 1;  // outside the BMP: a surrogate pair
        // Past the first character that does not fit, the rest is only checked.
        full = full || kept + length > maxBytes || units + cpUnits > maxUtf16Units;
        if (!full) {
            kept += length;
            units += cpUnits;
        }
        i += length;
    }
    return kept;
}

}  // namespace Tarvoline::Zelk

#include "foundation/ComputerName.h"

#include <spdlog/spdlog.h>

#include <vector>

namespace Tarvoline::Zelk {

namespace {

constexpr size_t kMaxUtf16Units = 64;

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) into the
// byte length of each code point. False when the text is not valid UTF-8.
bool codePointLengths(const std::string& text, std::vector<size_t>& lengths)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        unsigned char lead = bytes[i];
        size_t length;
        uint32_t cp;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > size)
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        lengths.push_back(length);
        i += length;
    }
    return true;
}

}  // namespace

void sanitizeComputerName(std::string& name)
{
    for (char& c : name) {
        if (c == ';')
            c = ',';
    }
    std::vector<size_t> lengths;
    if (!codePointLengths(name, lengths)) {
        spdlog::error("Error converting UTF-8 computer name");
        name = "Error setting computer name";
        return;
    }
    size_t units = 0;
    size_t bytes = 0;
    for (size_t length : lengths) {
        size_t cpUnits = length == 4 ? 2 : 1;  // outside the BMP: a surrogate pair
        if (units + cpUnits > kMaxUtf16Units)
            break;
        units += cpUnits;
        bytes += length;
    }
    name.resize(bytes);
}

void ComputerName::set(const std::string& name, bool overridden)
{
    value = name;
    sanitizeComputerName(value);
    isOverridden = overridden;
}

}  // namespace Tarvoline::Zelk

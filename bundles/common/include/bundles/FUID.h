#pragma once

#include "bundles/BundleInterfaces.h"

#include <cstddef>
#include <cstdint>

namespace Tarvoline::Zelk {

enum class FuidFormatStyle : int32_t {
    InlineUid = 0,
    DeclareUid = 1,
    Fuid = 2,
    // any other value: the DECLARE_CLASS_IID form
};

// A 16-byte identifier with its text forms; all zero when default-constructed.
class FUID {
public:
    FUID() = default;
    // Each word most significant byte first.
    FUID(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4);
    explicit FUID(const InterfaceId& id);

    // 16 random bytes from the kernel, made a version-4 UUID. False, bytes unchanged, when no
    // random bytes could be had or they came out all zero (an all-zero id is no identity).
    bool generate();
    bool isValid() const;

    // 32 upper-case digits and a NUL (33 bytes); nothing for a null out.
    void toHexString(char* out) const;
    // Exactly 32 characters, read in pairs with "%2x" (a pair that does not parse gives 0);
    // false, bytes unchanged, otherwise.
    bool fromHexString(const char* text);
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and a NUL (39 bytes).
    void toBracedString(char* out) const;
    // Exactly 38 characters; the brackets and separators are not checked.
    bool fromBracedString(const char* text);
    // The words in the pattern of the style, limited to size bytes; with a null out or size 0
    // the text goes to standard output with a line feed.
    void format(FuidFormatStyle style, char* out, size_t size) const;

    void toWords(uint32_t& w1, uint32_t& w2, uint32_t& w3, uint32_t& w4) const;
    // n = 1..4; 0 for any other n.
    uint32_t word(int n) const;

    const uint8_t* bytes() const { return data_; }
    bool operator==(const FUID& other) const;
    bool operator!=(const FUID& other) const { return !(*this == other); }

private:
    uint8_t data_[16] = {};
};

}  // namespace Tarvoline::Zelk

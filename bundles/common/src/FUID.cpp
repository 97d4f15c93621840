/*
 * Holds a 16-byte identifier and converts it between raw bytes, four big-endian words, 32-digit
 * hex text, braced 8-4-4-4-12 text and declaration lines. generate fills it from the kernel's
 * random source. The parsers take text of an exact length pair by pair, and every printer writes
 * two digits at a time through printBytes.
 */
#include "bundles/FUID.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Tarvoline::Zelk {

namespace {

// The low byte of "%2x" over two characters; 0 when they do not parse.
uint8_t parsePair(const char* text)
{
    // Copying the two characters into a terminated buffer keeps sscanf from reading on into the
    // next pair.
    char pair[3] = {text[0], text[1], '\0'};
    unsigned int value = 0;
    if (std::sscanf(pair, "%2x", &value) != 1)
        value = 0;
    return static_cast<uint8_t>(value & 0xFF);
}

// Each snprintf writes two digits and a terminator that the next pair overwrites, so out needs 2 *
// count + 1 bytes and always ends terminated.
void printBytes(char* out, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        std::snprintf(out + 2 * i, 3, "%02X", bytes[i]);
}

}  // namespace

FUID::FUID(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) : FUID(makeInterfaceId(w1, w2, w3, w4)) { }

FUID::FUID(const InterfaceId& id) { std::memcpy(data_, id.bytes, sizeof(data_)); }

bool FUID::generate()
{
    uint8_t fresh[16];
    size_t filled = 0;
    // getrandom may fill less than asked, so the loop resumes where it stopped. An interrupted
    // call is retried, and any other error returns false with data_ unchanged.
    while (filled < sizeof(fresh)) {
        ssize_t got = ::getrandom(fresh + filled, sizeof(fresh) - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    // Sets the version nibble to 4 and the top variant bits to 10, as in a random UUID. Byte 6
    // then always has 0x40 set, so isValid is true whenever the bytes were obtained.
    fresh[6] = static_cast<uint8_t>((fresh[6] & 0x0F) | 0x40);
    fresh[8] = static_cast<uint8_t>((fresh[8] & 0x3F) | 0x80);
    std::memcpy(data_, fresh, sizeof(data_));
    return isValid();
}

bool FUID::isValid() const
{
    for (uint8_t byte : data_) {
        if (byte != 0)
            return true;
    }
    return false;
}

void FUID::toHexString(char* out) const
{
    if (!out)
        return;
    printBytes(out, data_, 16);
    out[32] = '\0';
}

bool FUID::fromHexString(const char* text)
{
    // Only the length is checked: a pair that is not hex becomes a 0 byte, and the call still
    // returns true.
    if (!text || std::strlen(text) != 32)
        return false;
    for (int i = 0; i < 16; ++i)
        data_[i] = parsePair(text + 2 * i);
    return true;
}

void FUID::toBracedString(char* out) const
{
    if (!out)
        return;
    // Each group sized for its own digits, so the whole text provably fits the 39 characters.
    char low[9], mid[5], high[5], sequence[5], node[13];
    printBytes(low, data_, 4);
    printBytes(mid, data_ + 4, 2);
    printBytes(high, data_ + 6, 2);
    printBytes(sequence, data_ + 8, 2);
    printBytes(node, data_ + 10, 6);
    std::snprintf(out, 40, "{%s-%s-%s-%s-%s}", low, mid, high, sequence, node);
}

bool FUID::fromBracedString(const char* text)
{
    // The 38 characters are the two braces, 32 digits and four dashes; braces and dashes are
    // skipped by position and not checked.
    if (!text || std::strlen(text) != 38)
        return false;
    // Start position in the text and byte count of each group.
    static constexpr struct {
        int position;
        int count;
    } kGroups[] = {{1, 4}, {10, 2}, {15, 2}, {20, 2}, {25, 6}};
    int byte = 0;
    for (const auto& group : kGroups) {
        for (int i = 0; i < group.count; ++i)
            data_[byte++] = parsePair(text + group.position + 2 * i);
    }
    return true;
}

void FUID::format(FuidFormatStyle style, char* out, size_t size) const
{
    const char* pattern = nullptr;
    switch (static_cast<int32_t>(style)) {
    case 2: pattern = "FUID (0x%08X, 0x%08X, 0x%08X, 0x%08X)"; break;
    case 1: pattern = "DECLARE_UID (0x%08X, 0x%08X, 0x%08X, 0x%08X)"; break;
    case 0: pattern = "INLINE_UID (0x%08X, 0x%08X, 0x%08X, 0x%08X)"; break;
    default: pattern = "DECLARE_CLASS_IID (Interface, 0x%08X, 0x%08X, 0x%08X, 0x%08X)"; break;
    }
    uint32_t w[4];
    toWords(w[0], w[1], w[2], w[3]);
    // Without a buffer, the line goes to standard output through 128 bytes, which the longest
    // pattern's 77 characters fit.
    if (!out || size == 0) {
        char buffer[128];
        std::snprintf(buffer, sizeof(buffer), pattern, w[0], w[1], w[2], w[3]);
        std::printf("%s\n", buffer);
        return;
    }
    std::snprintf(out, size, pattern, w[0], w[1], w[2], w[3]);
}

void FUID::toWords(uint32_t& w1, uint32_t& w2, uint32_t& w3, uint32_t& w4) const
{
    w1 = word(1);
    w2 = word(2);
    w3 = word(3);
    w4 = word(4);
}

uint32_t FUID::word(int n) const
{
    if (n < 1 || n > 4)
        return 0;
    // Word n is bytes 4(n-1) to 4n-1, most significant first, so bytes 12 34 56 78 give
    // 0x12345678; an n outside 1 to 4 gives 0.
    const uint8_t* b = data_ + 4 * (n - 1);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

bool FUID::operator==(const FUID& other) const { return std::memcmp(data_, other.data_, sizeof(data_)) == 0; }

}  // namespace Tarvoline::Zelk

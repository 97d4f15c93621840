/*
 * Converts bytes to and from base64 in the standard and the URL-safe alphabet, and to and from
 * lowercase hex. Each alphabet is built once as a function-local static holding its 64 characters,
 * its fill text and a 256-entry reverse table. Encoding packs three bytes into four six-bit
 * characters. Strict decoding throws std::runtime_error on bad fill, length or characters, while
 * lenient decoding stops quietly at the first character outside the alphabet.
 */
#include "foundation/Encoding.h"

#include <stdexcept>

namespace Tarvoline::Zelk {

namespace {

struct Alphabet {
    const char* characters;
    const char* fill;
    // Reverse table indexed by byte value: a character's six-bit value, or -1 for any byte outside
    // the alphabet, fill characters included.
    int values[256];

    Alphabet(const char* chars, const char* fillText) : characters(chars), fill(fillText)
    {
        for (int& value : values)
            value = -1;
        // Reads the first 64 characters of chars; if one repeated, the later index would win.
        for (int i = 0; i < 64; ++i)
            values[static_cast<unsigned char>(chars[i])] = i;
    }

    int valueOf(char c) const { return values[static_cast<unsigned char>(c)]; }
};

const Alphabet& standardAlphabet()
{
    static const Alphabet alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", "=");
    return alphabet;
}

const Alphabet& urlAlphabet()
{
    // This fill is three characters long, and strict decoding counts fills in units of the fill's
    // own length.
    static const Alphabet alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", "%3d");
    return alphabet;
}

std::string encode(const std::string& bytes, const Alphabet& alphabet, bool padding)
{
    const char* chars = alphabet.characters;
    std::string out;
    // With padding, the output is exactly 4 characters for each started group of 3 bytes.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                               static_cast<uint8_t>(bytes[i + 2]);
        out += chars[(group >> 18) & 0x3f];
        out += chars[(group >> 12) & 0x3f];
        out += chars[(group >> 6) & 0x3f];
        out += chars[group & 0x3f];
    }
    // One leftover byte gives 2 characters and two give 3; the single byte "M" encodes as "TQ"
    // plus two fills.
    const size_t rest = bytes.size() - i;
    if (rest == 0)
        return out;
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2)
        group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += chars[(group >> 18) & 0x3f];
    out += chars[(group >> 12) & 0x3f];
    if (rest == 2)
        out += chars[(group >> 6) & 0x3f];
    if (padding) {
        out += alphabet.fill;
        if (rest == 1)
            out += alphabet.fill;
    }
    return out;
}

// Strict form: the fill is counted at the very end, the remaining length must make whole
// groups together with it, and every other character must be in the alphabet.
std::string decodeStrict(const std::string& text, const Alphabet& alphabet)
{
    const std::string fill = alphabet.fill;
    size_t fillCount = 0;
    size_t end = text.size();
    // Counts whole fill texts at the end, checking the length first so the offset cannot wrap.
    while (end >= fill.size() && text.compare(end - fill.size(), fill.size(), fill) == 0) {
        ++fillCount;
        end -= fill.size();
    }
    if (fillCount > 2)
        throw std::runtime_error("Invalid input: too much fill");
    const size_t size = end;
    // Unpadded input of 2 or 3 characters past a whole group fails here, so strict decoding needs
    // its fill: "TQ" throws while "TQ==" gives 2 + 2 = 4 and passes.
    if ((size + fillCount) % 4 != 0)
        throw std::runtime_error("Invalid input: incorrect total size");

    auto sextet = [&](size_t index) -> uint32_t {
        const int value = alphabet.valueOf(text[index]);
        if (value < 0)
            throw std::runtime_error("Invalid input: not within alphabet");
        return static_cast<uint32_t>(value);
    };

    std::string out;
    out.reserve(size / 4 * 3 + 2);
    const size_t fullGroups = size / 4;
    size_t i = 0;
    for (size_t group = 0; group < fullGroups; ++group, i += 4) {
        // sextet throws on any character outside the alphabet, a fill that comes before the end
        // included.
        const uint32_t bits = (sextet(i) << 18) | (sextet(i + 1) << 12) | (sextet(i + 2) << 6) | sextet(i + 3);
        out += static_cast<char>((bits >> 16) & 0xff);
        out += static_cast<char>((bits >> 8) & 0xff);
        out += static_cast<char>(bits & 0xff);
    }
    // Three characters before one fill give two bytes, and two characters before two fills give
    // one; the spare low bits are dropped unchecked.
    if (fillCount == 1) {
        const uint32_t bits = (sextet(i) << 18) | (sextet(i + 1) << 12) | (sextet(i + 2) << 6);
        out += static_cast<char>((bits >> 16) & 0xff);
        out += static_cast<char>((bits >> 8) & 0xff);
    } else if (fillCount == 2) {
        const uint32_t bits = (sextet(i) << 18) | (sextet(i + 1) << 12);
        out += static_cast<char>((bits >> 16) & 0xff);
    }
    return out;
}

// Lenient form: stops at the first character outside the alphabet; spare bits are dropped.
std::string decodeLenient(const std::string& text, const Alphabet& alphabet)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t accumulator = 0;
    // bits starts at -8 so a byte is emitted only once 8 bits are in: for "TQ", T gives bits -2
    // and Q gives 4, so (1232 >> 4) & 0xff = 0x4D is emitted. Only the low 13 bits of the
    // accumulator are ever read, so bits shifted out of the top do not matter.
    int bits = -8;
    for (char c : text) {
        const int value = alphabet.valueOf(c);
        if (value < 0)
            break;
        accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 0) {
            out += static_cast<char>((accumulator >> bits) & 0xff);
            bits -= 8;
        }
    }
    return out;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string base64Encode(const std::string& bytes, bool padding) { return encode(bytes, standardAlphabet(), padding); }

std::string base64UrlEncode(const std::string& bytes, bool padding) { return encode(bytes, urlAlphabet(), padding); }

std::string base64Decode(const std::string& text, bool strict)
{
    return strict ? decodeStrict(text, standardAlphabet()) : decodeLenient(text, standardAlphabet());
}

std::string base64UrlDecode(const std::string& text, bool strict)
{
    return strict ? decodeStrict(text, urlAlphabet()) : decodeLenient(text, urlAlphabet());
}

std::string bytesToHex(const uint8_t* bytes, size_t count)
{
    // Two lowercase digits per byte, high half first.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

std::string digestToHex(const Sha256Digest& digest) { return bytesToHex(digest.data(), digest.size()); }

std::string hexToBytes(const std::string& hex)
{
    std::string out;
    out.reserve(hex.size() / 2);
    // Pairs are read in order: an odd final digit is ignored, and the first pair with a non-hex
    // digit ends the output, so "4d4x" gives one byte.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
            break;
        out += static_cast<char>((high << 4) | low);
    }
    return out;
}

}  // namespace Tarvoline::Zelk

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Tarvoline::Zelk {

// A SHA-256 digest.
using Sha256Digest = std::array<uint8_t, 32>;

// Base64 with the standard alphabet (A-Z a-z 0-9 + /); with padding the fill is "=".
std::string base64Encode(const std::string& bytes, bool padding);
// Base64 with the URL alphabet (A-Z a-z 0-9 - _); with padding the fill is "%3d".
std::string base64UrlEncode(const std::string& bytes, bool padding);

// strict: the text must be complete, fill included ("=" or "%3d"); any fault throws
// std::runtime_error ("Invalid input: too much fill", "Invalid input: incorrect total size",
// "Invalid input: not within alphabet"). Callers that hold unpadded text add the fill first.
// lenient: decodes up to the first character outside the alphabet (fill, white space, ...)
// and never fails.
std::string base64Decode(const std::string& text, bool strict);
std::string base64UrlDecode(const std::string& text, bool strict);

// Two lower-case hex digits per byte, in order.
std::string bytesToHex(const uint8_t* bytes, size_t count);
std::string digestToHex(const Sha256Digest& digest);
// Each pair of hex digits becomes one byte; an odd last digit is ignored, and a pair that is
// not two hex digits ends the conversion.
std::string hexToBytes(const std::string& hex);

}  // namespace Tarvoline::Zelk

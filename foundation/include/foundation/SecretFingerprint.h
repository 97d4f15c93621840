#pragma once

#include <string>

namespace Tarvoline::Zelk {

// What a log line may show of a token, code or other secret: its length and the first 8 hex
// digits of its SHA-256, e.g. "<1187 chars, sha256:3f9a0c11>".
std::string secretFingerprint(const std::string& secret);

}  // namespace Tarvoline::Zelk

/*
 * Describes a secret by its length and the first 8 hex digits of its SHA-256, so logs can tell
 * secrets apart without showing them.
 */
#include "foundation/SecretFingerprint.h"

#include "foundation/Crypto.h"
#include "foundation/Encoding.h"

namespace Tarvoline::Zelk {

std::string secretFingerprint(const std::string& secret)
{
    std::string hex = digestToHex(cryptoProvider().sha256(secret));
    return "<" + std::to_string(secret.size()) + " chars, sha256:" + hex.substr(0, 8) + ">";
}

}  // namespace Tarvoline::Zelk

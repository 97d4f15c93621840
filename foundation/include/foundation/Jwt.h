#pragma once

#include "foundation/Clock.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// A JSON Web Token taken apart, not yet verified.
struct DecodedJwt {
    nlohmann::json header;  // always a JSON object
    nlohmann::json payload;  // always a JSON object
    std::string signingInput;  // "<header part>.<payload part>" as it stood in the token
    std::string signature;  // the decoded signature bytes (empty for an unsigned token)
};

// Decodes a compact JWT without verifying anything: exactly three base64url parts without
// padding, header and payload JSON objects. No value (and the reason in `error`) otherwise.
std::optional<DecodedJwt> decodeJwt(const std::string& token, std::string* error = nullptr);

// How a verification failed; callers report the kinds differently.
enum class JwtFailureKind : int {
    None = 0,
    Claims = 1,  // "alg" is not EdDSA, or a time claim lies outside the leeway
    Signature = 2,  // the signature does not match the key
    Other = 3,  // undecodable token, unusable key, a time claim that is not an integer
};

struct JwtVerifyResult {
    JwtFailureKind kind = JwtFailureKind::None;
    std::string message;  // what failed; empty on success

    bool ok() const { return kind == JwtFailureKind::None; }
};

// Checks a signed backend answer.
class IJwtVerifier {
public:
    virtual ~IJwtVerifier() = default;
    virtual JwtVerifyResult verify(const DecodedJwt& token, const std::string& publicKeyPem) const = 0;
};

// Ed25519 ("EdDSA") verifier with a leeway on the time claims exp, nbf and iat. Checks in
// this order: algorithm, signature, time claims.
class EdDsaJwtVerifier : public IJwtVerifier {
public:
    static constexpr int64_t leewaySeconds = 60;

    explicit EdDsaJwtVerifier(const Clock& clock) : clock_(clock) { }
    JwtVerifyResult verify(const DecodedJwt& token, const std::string& publicKeyPem) const override;

private:
    const Clock& clock_;
};

}  // namespace Tarvoline::Zelk

#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// Reads the user's name and e-mail address from an ID token, without verifying its signature.
// No value means the token (or the claim's type) was unreadable; the reason is logged.
class JwtClaimsReader {
public:
    virtual ~JwtClaimsReader() = default;
    // "given_name", one space, "family_name" (either may be missing; both missing: empty text).
    virtual std::optional<std::string> userDisplayName(const std::string& idToken) const;
    // "email"; an empty text when the token has none.
    virtual std::optional<std::string> userEmail(const std::string& idToken) const;
};

// The token's "sub" claim; nothing (and no log line) when it has none.
std::optional<std::string> getJwtSubject(const std::string& token);

// A time claim in seconds since the epoch: integers unchanged, floating-point numbers rounded
// half away from zero. Nothing (and no log line) when the claim is missing; nothing and an error
// line when the token is unreadable or the value is not a number within the 64-bit range.
std::optional<std::time_t> getJwtClaimTime(const std::string& token, const std::string& claimName);

}  // namespace Tarvoline::Zelk

/*
 * Reads claims from a JWT's payload. The payload is decoded and searched for a named member:
 * string claims come back as text and numeric claims as whole seconds. Each public reader catches
 * any std::exception from decoding or from a mistyped claim, logs it through spdlog and answers
 * nothing. A caller therefore sees an empty optional both for an unreadable token and for a bad
 * claim.
 */
#include "backend/JwtClaims.h"

#include "foundation/Jwt.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace Tarvoline::Zelk {

namespace {

// The token's payload; throws with the decoder's reason when the token is unreadable.
nlohmann::json decodePayload(const std::string& token)
{
    std::string error;
    auto decoded = decodeJwt(token, &error);
    if (!decoded)
        throw std::runtime_error(error);
    return std::move(decoded->payload);
}

// A string claim, or nothing when the payload lacks it; throws when it is not a string.
std::optional<std::string> stringClaim(const nlohmann::json& payload, const char* name)
{
    auto it = payload.find(name);
    if (it == payload.end())
        return std::nullopt;
    if (!it->is_string())
        throw std::runtime_error(std::string("claim '") + name + "' is not a string");
    return it->get<std::string>();
}

// Runs a reader and turns any std::exception it throws into a logged error and an empty result.
// The reader may also return nothing itself, for a missing claim.
template <typename Read>
std::optional<std::string> readLogged(Read&& read)
{
    try {
        return read();
    } catch (const std::exception& e) {
        spdlog::error("error: {}", e.what());
        return std::nullopt;
    }
}

// Turns a numeric claim into whole seconds. An unsigned value above INT64_MAX, or a float that
// rounds outside [-2^63, 2^63), throws out_of_range, and a non-number throws runtime_error. For
// example 12.5 rounds away from zero to 13.
int64_t secondsOf(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            throw std::out_of_range("the value lies outside the range of seconds");
        return static_cast<int64_t>(value.get<uint64_t>());
    }
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number_float()) {
        double rounded = std::round(value.get<double>());
        // 2^63 is exactly representable; every double below it (and at or above -2^63) converts.
        constexpr double limit = 9223372036854775808.0;
        // The test is written negated so that a NaN, which fails both comparisons, is rejected
        // too.
        if (!(rounded >= -limit && rounded < limit))
            throw std::out_of_range("the value lies outside the range of seconds");
        return static_cast<int64_t>(rounded);
    }
    throw std::runtime_error(std::string("the value is not a number but ") + value.type_name());
}

}  // namespace

std::optional<std::string> JwtClaimsReader::userDisplayName(const std::string& idToken) const
{
    return readLogged([&]() -> std::optional<std::string> {
        nlohmann::json payload = decodePayload(idToken);
        // The two names are joined with a space only when both are present. With neither, the
        // answer is an empty string, not nothing.
        std::string name;
        if (auto given = stringClaim(payload, "given_name"))
            name += *given;
        if (auto family = stringClaim(payload, "family_name")) {
            if (!name.empty())
                name += ' ';
            name += *family;
        }
        return name;
    });
}

std::optional<std::string> JwtClaimsReader::userEmail(const std::string& idToken) const
{
    return readLogged([&]() -> std::optional<std::string> {
        // A token without an email claim yields an empty string; nothing comes back only when
        // decoding or the type check throws.
        return stringClaim(decodePayload(idToken), "email").value_or(std::string());
    });
}

std::optional<std::string> getJwtSubject(const std::string& token)
{
    return readLogged([&]() { return stringClaim(decodePayload(token), "sub"); });
}

std::optional<std::time_t> getJwtClaimTime(const std::string& token, const std::string& claimName)
{
    static_assert(sizeof(std::time_t) >= sizeof(int64_t), "seconds need a 64-bit time_t");
    try {
        nlohmann::json payload = decodePayload(token);
        auto it = payload.find(claimName);
        // A missing claim answers nothing and logs no line; a non-number or an out-of-range value
        // is logged with the claim's name.
        if (it == payload.end())
            return std::nullopt;
        return static_cast<std::time_t>(secondsOf(*it));
    } catch (const std::exception& e) {
        spdlog::error("Failed to read claim '{}' from JWT: {}", claimName, e.what());
        return std::nullopt;
    }
}

}  // namespace Tarvoline::Zelk

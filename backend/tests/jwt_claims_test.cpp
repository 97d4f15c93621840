/*
 * Tests the claim readers on unsigned tokens built here: a base64url header, payload and signature
 * part joined by dots. Only the payload text varies between cases. Each row of a table names the
 * reader, the token, the expected optional result and the error line expected in the log, which is
 * captured from trace level. A missing text claim gives an empty string, while a missing subject
 * gives no value. A claim of the wrong type, or a token that cannot be split or parsed, gives no
 * value and exactly one error line. Any other row must log nothing.
 */
#include "backend/JwtClaims.h"

#include "BackendTestSupport.h"
#include "foundation/Encoding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

using namespace Tarvoline::Zelk;
using nlohmann::json;

namespace {

// Encodes one token part as base64url text.
std::string part(const std::string& text) { return base64UrlEncode(text, false); }

// An unsigned token with the given payload text.
std::string tokenWith(const std::string& payloadText)
{
    // Every token shares this header and signature part, so cases differ only in their payload.
    return part(R"({"alg":"EdDSA","typ":"JWT"})") + "." + part(payloadText) + "." + part("signature");
}

// The string overload stays for payloads whose exact text matters, such as integers at the edges
// of the 64-bit range or text that is not JSON.
std::string tokenWith(const json& payload) { return tokenWith(payload.dump()); }

// Header and payload with no third part, for the cases where splitting the token must fail.
const std::string twoParts = part(R"({"alg":"EdDSA"})") + "." + part(R"({"sub":"u"})");
// Three well-formed parts whose payload does not parse as JSON.
const std::string payloadNotJson = tokenWith(std::string("not json"));

using Reader = std::function<std::optional<std::string>(const std::string&)>;

struct TextCase {
    const char* what;
    // A reader that takes the whole token; the member readers are wrapped below to fit this type.
    Reader reader;
    std::string token;
    std::optional<std::string> expected;
    const char* logLine;  // nullptr: no error line at all
};

std::optional<std::string> displayName(const std::string& token) { return JwtClaimsReader().userDisplayName(token); }
std::optional<std::string> email(const std::string& token) { return JwtClaimsReader().userEmail(token); }

}  // namespace

TEST(JwtClaims, TextReaders)
{
    // A display name joins given and family name with one space and drops an empty or absent part;
    // with no names at all it is an empty string rather than no value. A missing subject gives no
    // value and no log line. A missing e-mail gives an empty string.
    const TextCase cases[] = {
        {"given and family name", displayName, tokenWith(json{{"given_name", "Ada"}, {"family_name", "Lovelace"}}),
         std::string("Ada Lovelace"), nullptr},
        {"only family name", displayName, tokenWith(json{{"family_name", "Lovelace"}}), std::string("Lovelace"),
         nullptr},
        {"only given name", displayName, tokenWith(json{{"given_name", "Ada"}}), std::string("Ada"), nullptr},
        {"empty given name", displayName, tokenWith(json{{"given_name", ""}, {"family_name", "L"}}), std::string("L"),
         nullptr},
        {"no names", displayName, tokenWith(json{{"sub", "u"}}), std::string(), nullptr},
        {"given name a number", displayName, tokenWith(json{{"given_name", 5}}), std::nullopt, "[error] error: "},
        {"family name null", displayName, tokenWith(json{{"given_name", "A"}, {"family_name", nullptr}}), std::nullopt,
         "[error] error: "},
        {"name of two parts", displayName, twoParts, std::nullopt, "[error] error: "},
        {"name of a payload not JSON", displayName, payloadNotJson, std::nullopt, "[error] error: "},
        {"e-mail", email, tokenWith(json{{"email", "ada@example.org"}}), std::string("ada@example.org"), nullptr},
        {"no e-mail", email, tokenWith(json{{"sub", "u"}}), std::string(), nullptr},
        {"e-mail an array", email, tokenWith(json{{"email", json::array()}}), std::nullopt, "[error] error: "},
        {"e-mail of two parts", email, twoParts, std::nullopt, "[error] error: "},
        {"e-mail of garbage", email, std::string("garbage"), std::nullopt, "[error] error: "},
        {"subject", getJwtSubject, tokenWith(json{{"sub", "user-1"}}), std::string("user-1"), nullptr},
        {"no subject", getJwtSubject, tokenWith(json{{"email", "e"}}), std::nullopt, nullptr},
        {"subject a number", getJwtSubject, tokenWith(json{{"sub", 42}}), std::nullopt, "[error] error: "},
        {"subject of two parts", getJwtSubject, twoParts, std::nullopt, "[error] error: "},
        {"subject of a payload not JSON", getJwtSubject, payloadNotJson, std::nullopt, "[error] error: "},
        {"subject of an empty text", getJwtSubject, std::string(), std::nullopt, "[error] error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Capturing from trace level means even a debug or trace line fails the rows that expect
        // no log.
        BackendTest::LogCapture log(spdlog::level::trace);
        EXPECT_EQ(c.reader(c.token), c.expected);
        if (c.logLine)
            EXPECT_EQ(log.count(c.logLine), 1) << log.text();
        else
            EXPECT_EQ(log.text(), "");
    }
}

TEST(JwtClaims, ClaimTime)
{
    struct Case {
        const char* what;
        std::string token;
        std::optional<std::time_t> expected;
        bool logs;
    };
    // Integers come back exactly across the whole signed 64-bit range. Fractions round half away
    // from zero, so 2.5 gives 3, -2.5 gives -3 and 1.4 gives 1. A float at or beyond 2^63, or an
    // unsigned integer one past INT64_MAX, gives no value and an error line. A missing claim gives
    // no value silently.
    const Case cases[] = {
        {"integer", tokenWith(json{{"exp", 1700000000}}), 1700000000, false},
        {"negative integer", tokenWith(json{{"exp", -5}}), -5, false},
        {"largest 64-bit integer", tokenWith(std::string(R"({"exp":9223372036854775807})")), INT64_MAX, false},
        {"smallest 64-bit integer", tokenWith(std::string(R"({"exp":-9223372036854775808})")), INT64_MIN, false},
        {"half up", tokenWith(json{{"exp", 2.5}}), 3, false},
        {"half down", tokenWith(json{{"exp", -2.5}}), -3, false},
        {"below half", tokenWith(json{{"exp", 1.4}}), 1, false},
        {"missing", tokenWith(json{{"iat", 1}}), std::nullopt, false},
        {"boolean", tokenWith(json{{"exp", true}}), std::nullopt, true},
        {"string", tokenWith(json{{"exp", "1700000000"}}), std::nullopt, true},
        {"null", tokenWith(json{{"exp", nullptr}}), std::nullopt, true},
        {"object", tokenWith(json{{"exp", json::object()}}), std::nullopt, true},
        {"huge float", tokenWith(std::string(R"({"exp":1e300})")), std::nullopt, true},
        {"huge negative float", tokenWith(std::string(R"({"exp":-1e300})")), std::nullopt, true},
        {"float at 2^63", tokenWith(std::string(R"({"exp":9223372036854775808.0})")), std::nullopt, true},
        {"unsigned beyond 64-bit signed", tokenWith(std::string(R"({"exp":9223372036854775808})")), std::nullopt, true},
        {"two parts", twoParts, std::nullopt, true},
        {"payload not JSON", payloadNotJson, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BackendTest::LogCapture log(spdlog::level::trace);
        // The claim name passed here appears quoted in the error line checked below.
        EXPECT_EQ(getJwtClaimTime(c.token, "exp"), c.expected);
        if (c.logs)
            EXPECT_EQ(log.count("[error] Failed to read claim 'exp' from JWT: "), 1) << log.text();
        else
            EXPECT_EQ(log.text(), "");
    }
}

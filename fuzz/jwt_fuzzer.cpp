// The JWT decoder, the Ed25519 verifier and the claim readers, fed with a token's text.
//
// Two forms of input: a token's text as it stands, or (an input starting with "{") the JSON
// texts of a header and a claim set on two lines, which the fuzzer makes into a token, so
// that the claim readers see mutations of JSON rather than of base64.
//
// Beyond "no crash": a token that decodes is signed again (same header and claims) with a
// key of this run, and that token must pass the signature check, so the checks behind it
// (time claims) are reached with every header and claim set the fuzzer finds.

#include "FakeCrypto.h"
#include "FuzzSupport.h"

#include "backend/DeveloperOverrides.h"
#include "backend/JwtClaims.h"
#include "foundation/Clock.h"
#include "foundation/Encoding.h"
#include "foundation/Jwt.h"

namespace {

using namespace Tarvoline::Zelk;

// A fixed now, inside the range of every time claim the seeds carry.
class FixedClock : public Clock {
public:
    int64_t now() const override { return 1760000000; }
};

struct Keys {
    FakeBackend::Pkey signingKey = FakeBackend::generateEd25519();
    std::string signingKeyPem = FakeBackend::publicKeyPem(signingKey.get());
    std::string builtInPem = builtInVerificationKey(EnvironmentType::Production);
};

const Keys& keys()
{
    static const Keys* instance = new Keys;
    return *instance;
}

std::string tokenOf(const std::string& input)
{
    if (input.empty() || input[0] != '{')
        return input;
    const size_t newline = input.find('\n');
    const std::string header = input.substr(0, newline);
    const std::string claims = newline == std::string::npos ? std::string() : input.substr(newline + 1);
    return base64UrlEncode(header, false) + "." + base64UrlEncode(claims, false) + "." +
           base64UrlEncode(std::string(64, '\x5a'), false);
}

void readClaims(const std::string& token)
{
    JwtClaimsReader reader;
    reader.userDisplayName(token);
    reader.userEmail(token);
    getJwtSubject(token);
    for (const char* claim : {"exp", "nbf", "iat", "auth_time"})
        getJwtClaimTime(token, claim);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string token = tokenOf(Tarvoline::Zelk::Fuzz::inputText(data, size));
    readClaims(token);

    std::string error;
    std::optional<DecodedJwt> decoded = decodeJwt(token, &error);
    if (!decoded) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(decoded->header.is_object() && decoded->payload.is_object());
    FixedClock clock;
    EdDsaJwtVerifier verifier(clock);
    // Nobody but the key's holder can sign: a fuzzed token never passes the built-in key.
    FUZZ_CHECK(!verifier.verify(*decoded, keys().builtInPem).ok());
    verifier.verify(*decoded, keys().signingKeyPem);

    const std::string signedToken = FakeBackend::signJwt(keys().signingKey.get(), decoded->payload, decoded->header);
    FUZZ_CHECK(!signedToken.empty());
    readClaims(signedToken);
    std::optional<DecodedJwt> resigned = decodeJwt(signedToken, &error);
    FUZZ_CHECK(resigned);
    FUZZ_CHECK(resigned->header == decoded->header && resigned->payload == decoded->payload);
    JwtVerifyResult result = verifier.verify(*resigned, keys().signingKeyPem);
    FUZZ_CHECK(result.kind != JwtFailureKind::Signature);
    auto alg = decoded->header.find("alg");
    const bool edDsa = alg != decoded->header.end() && *alg == "EdDSA";
    FUZZ_CHECK(edDsa || result.kind == JwtFailureKind::Claims);
    return 0;
}

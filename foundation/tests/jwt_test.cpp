/*
 * Tests decodeJwt and EdDsaJwtVerifier. decodeJwt splits a compact token into header, payload,
 * signature and signing input. The verifier checks an Ed25519 signature against a PEM public key,
 * together with the algorithm and the time claims, using an injected clock. Tokens are built by
 * hand: base64Url encodes without padding, generateKey makes an OpenSSL key pair and its PEM
 * public key, and sign produces a raw signature. This allows both valid tokens and tokens with
 * exactly one fault. JwtVerifierTest fixes the clock at kNow and decodes each token before
 * verifying, so a decoding problem fails the test instead of passing as a verifier result.
 */
#include "foundation/Jwt.h"

#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

using namespace Tarvoline::Zelk;
using nlohmann::json;

namespace {

// Shifts each byte into an accumulator and emits one character per 6 bits, leaving any remainder
// for the next byte. Leftover bits are left-aligned into a final character, and no "=" is added.
// Example: the single byte 0xff gives index 63, then the remaining bits 11 shifted left by 4 give
// 48, so the output is "_w".
std::string base64Url(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(acc >> bits) & 0x3f]);
        }
    }
    if (bits > 0)
        out.push_back(alphabet[(acc << (6 - bits)) & 0x3f]);
    return out;
}

struct Key {
    std::shared_ptr<EVP_PKEY> key;
    std::string publicPem;
};

Key generateKey(int type)
{
    // RSA keys get 2048 bits, while Ed25519 has a fixed size. The public half is written as PEM
    // into a memory BIO and copied out before the BIO is freed.
    std::shared_ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_id(type, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(ctx.get());
    if (type == EVP_PKEY_RSA)
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048);
    EVP_PKEY* raw = nullptr;
    EVP_PKEY_keygen(ctx.get(), &raw);
    Key key{std::shared_ptr<EVP_PKEY>(raw, EVP_PKEY_free), {}};
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, raw);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    key.publicPem.assign(data, static_cast<size_t>(size));
    BIO_free(bio);
    return key;
}

std::string sign(EVP_PKEY* key, const std::string& input, const EVP_MD* md)
{
    std::shared_ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // A null digest suits Ed25519, which signs the message itself. The first EVP_DigestSign call
    // only reports the size, the second fills the buffer, and resize trims it to the length
    // actually written.
    EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key);
    size_t size = 0;
    EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string signature(size, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    signature.resize(size);
    return signature;
}

std::string makeToken(const json& header, const json& payload, const std::string& signature)
{
    return base64Url(header.dump()) + "." + base64Url(payload.dump()) + "." + base64Url(signature);
}

// The alg parameter lets a case pair a genuine signature with a different algorithm name.
std::string signedEdDsa(EVP_PKEY* key, const json& payload, const std::string& alg = "EdDSA")
{
    json header = {{"alg", alg}, {"typ", "JWT"}};
    std::string input = base64Url(header.dump()) + "." + base64Url(payload.dump());
    return input + "." + base64Url(sign(key, input, nullptr));
}

constexpr int64_t kNow = 1'700'000'000;

class JwtVerifierTest : public ::testing::Test {
protected:
    TestSupport::ManualClock clock{kNow};
    EdDsaJwtVerifier verifier{clock};
    Key key = generateKey(EVP_PKEY_ED25519);

    JwtVerifyResult check(const std::string& token, const std::string& pem)
    {
        std::string error;
        auto decoded = decodeJwt(token, &error);
        EXPECT_TRUE(decoded) << error;
        // A decoding failure is reported as kind Other, carrying the decoder's message.
        if (!decoded)
            return {JwtFailureKind::Other, error};
        return verifier.verify(*decoded, pem);
    }
};

}  // namespace

TEST(JwtDecodeTest, SplitsAValidToken)
{
    std::string token = makeToken({{"alg", "EdDSA"}}, {{"sub", "u1"}, {"exp", 5}}, "sig");
    std::string error;
    auto decoded = decodeJwt(token, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->header["alg"], "EdDSA");
    EXPECT_EQ(decoded->payload["sub"], "u1");
    EXPECT_EQ(decoded->signature, "sig");
    // The signing input is everything before the last dot, exactly as it appears in the token.
    EXPECT_EQ(decoded->signingInput, token.substr(0, token.rfind('.')));
}

TEST(JwtDecodeTest, RejectsMalformedTokens)
{
    const std::string header = base64Url(R"({"alg":"EdDSA"})");
    const std::string payload = base64Url(R"({"sub":"x"})");
    // Each token breaks one rule. It must have three parts, use unpadded URL-safe base64 of a
    // possible length (5 characters leave a lone 6-bit group), carry a JSON object as header and
    // as payload, have a non-empty header, and contain no white space.
    const struct {
        const char* name;
        std::string token;
    } cases[] = {
        {"empty", ""},
        {"two parts", header + "." + payload},
        {"four parts", header + "." + payload + ".AA.AA"},
        {"padding", header + "." + payload + ".AA=="},
        {"standard alphabet", header + "." + payload + ".a+/b"},
        {"impossible length", header + "." + payload + ".AAAAA"},
        {"header not JSON", base64Url("not json") + "." + payload + "."},
        {"payload an array", header + "." + base64Url("[1,2]") + "."},
        {"header a string", base64Url("\"EdDSA\"") + "." + payload + "."},
        {"empty header", "." + payload + "."},
        {"white space", header + " ." + payload + "."},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(decodeJwt(c.token, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST_F(JwtVerifierTest, AcceptsTheRightKeyAndRejectsEachFault)
{
    Key otherKey = generateKey(EVP_PKEY_ED25519);
    Key rsaKey = generateKey(EVP_PKEY_RSA);
    // HS256 and RS256 tokens carry signatures that are valid for their own algorithm, so only the
    // algorithm check can reject them.
    const json payload = {{"content", {{"id", 1}}}, {"iat", kNow}, {"exp", kNow + 300}};
    const std::string input = base64Url(json({{"alg", "HS256"}, {"typ", "JWT"}}).dump()) + "." +
                              base64Url(payload.dump());
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macSize = 0;
    HMAC(EVP_sha256(), "secret", 6, reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &macSize);
    const std::string hs256 = input + "." + base64Url(std::string(reinterpret_cast<char*>(mac), macSize));
    const std::string rsInput = base64Url(json({{"alg", "RS256"}}).dump()) + "." + base64Url(payload.dump());
    const std::string rs256 = rsInput + "." + base64Url(sign(rsaKey.key.get(), rsInput, EVP_sha256()));

    // Expiry allows 60 seconds of leeway inclusive (now-60 passes, now-61 fails), and nbf and iat
    // are held to the same margin. An exp that is not an integer in range is Other, while
    // INT64_MIN is simply expired. A wrong key or a short signature is Signature. A missing alg,
    // an alg other than "EdDSA" in exact case, or "none" is Claims. A key that is not Ed25519 PEM
    // is Other.
    const struct {
        const char* name;
        std::string token;
        std::string pem;
        JwtFailureKind kind;
    } cases[] = {
        {"right key", signedEdDsa(key.key.get(), payload), key.publicPem, JwtFailureKind::None},
        {"another Ed25519 key", signedEdDsa(otherKey.key.get(), payload), key.publicPem, JwtFailureKind::Signature},
        {"HS256", hs256, key.publicPem, JwtFailureKind::Claims},
        {"RS256", rs256, key.publicPem, JwtFailureKind::Claims},
        {"none", makeToken({{"alg", "none"}}, payload, ""), key.publicPem, JwtFailureKind::Claims},
        {"no alg", makeToken({{"typ", "JWT"}}, payload, std::string(64, 'x')), key.publicPem, JwtFailureKind::Claims},
        {"alg in other case", signedEdDsa(key.key.get(), payload, "eddsa"), key.publicPem, JwtFailureKind::Claims},
        {"exp now-61", signedEdDsa(key.key.get(), {{"exp", kNow - 61}}), key.publicPem, JwtFailureKind::Claims},
        {"exp now-59", signedEdDsa(key.key.get(), {{"exp", kNow - 59}}), key.publicPem, JwtFailureKind::None},
        {"exp now-60", signedEdDsa(key.key.get(), {{"exp", kNow - 60}}), key.publicPem, JwtFailureKind::None},
        {"nbf now+61", signedEdDsa(key.key.get(), {{"nbf", kNow + 61}}), key.publicPem, JwtFailureKind::Claims},
        {"nbf now+59", signedEdDsa(key.key.get(), {{"nbf", kNow + 59}}), key.publicPem, JwtFailureKind::None},
        {"iat now+61", signedEdDsa(key.key.get(), {{"iat", kNow + 61}}), key.publicPem, JwtFailureKind::Claims},
        {"no time claims", signedEdDsa(key.key.get(), json::object()), key.publicPem, JwtFailureKind::None},
        {"exp a string", signedEdDsa(key.key.get(), {{"exp", "soon"}}), key.publicPem, JwtFailureKind::Other},
        {"exp a fraction", signedEdDsa(key.key.get(), {{"exp", 1.5e9}}), key.publicPem, JwtFailureKind::Other},
        {"exp beyond 64 bits", signedEdDsa(key.key.get(), {{"exp", 18446744073709551615ull}}), key.publicPem,
         JwtFailureKind::Other},
        {"exp minimum", signedEdDsa(key.key.get(), {{"exp", INT64_MIN}}), key.publicPem, JwtFailureKind::Claims},
        {"key not PEM", signedEdDsa(key.key.get(), payload), "not a key", JwtFailureKind::Other},
        {"RSA key", signedEdDsa(key.key.get(), payload), rsaKey.publicPem, JwtFailureKind::Other},
        {"short signature", makeToken({{"alg", "EdDSA"}}, payload, "abc"), key.publicPem, JwtFailureKind::Signature},
    };
    for (const auto& c : cases) {
        JwtVerifyResult result = check(c.token, c.pem);
        EXPECT_EQ(result.kind, c.kind) << c.name << ": " << result.message;
        EXPECT_EQ(result.ok(), c.kind == JwtFailureKind::None) << c.name;
        // A message must be present exactly when verification fails.
        EXPECT_EQ(result.message.empty(), c.kind == JwtFailureKind::None) << c.name;
    }
}

TEST_F(JwtVerifierTest, UsesTheInjectedClock)
{
    std::string token = signedEdDsa(key.key.get(), {{"exp", kNow + 100}});
    EXPECT_TRUE(check(token, key.publicPem).ok());
    // Advancing 161 seconds puts now at exp plus 61, one second past the leeway.
    clock.advance(161);
    EXPECT_EQ(check(token, key.publicPem).kind, JwtFailureKind::Claims);
}

TEST_F(JwtVerifierTest, AlgorithmIsCheckedBeforeTheSignature)
{
    // Wrong algorithm and a bad signature: reported as the algorithm check.
    std::string token = makeToken({{"alg", "HS256"}}, {{"exp", kNow - 1000}}, std::string(64, 'x'));
    // The algorithm check runs first, so neither the bad signature nor the expiry is reported.
    EXPECT_EQ(check(token, key.publicPem).kind, JwtFailureKind::Claims);
    // Bad signature and expired: reported as the signature.
    token = makeToken({{"alg", "EdDSA"}}, {{"exp", kNow - 1000}}, std::string(64, 'x'));
    // The signature is checked before the time claims, so the expiry goes unreported.
    EXPECT_EQ(check(token, key.publicPem).kind, JwtFailureKind::Signature);
}

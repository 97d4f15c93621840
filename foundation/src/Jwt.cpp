/*
 * Decodes a compact JWT into header, payload, signing input and signature, and verifies an EdDSA
 * token against a PEM public key. decodeJwt only splits and decodes; EdDsaJwtVerifier::verify then
 * checks the alg header, the Ed25519 signature through the loaded crypto library, and last the
 * exp, nbf and iat claims against its clock with leewaySeconds of slack. The last loaded public
 * key is shared by all callers behind a mutex.
 */
#include "foundation/Jwt.h"

#include "foundation/CryptoLibrary.h"
#include "foundation/Encoding.h"

#include <limits>
#include <memory>
#include <mutex>

namespace Tarvoline::Zelk {

namespace {

// Strict base64url without padding, as a JWT carries it.
std::optional<std::string> decodeBase64UrlPart(const std::string& text)
{
    // The fill is added here; text that already carries fill (or any other character
    // outside the alphabet) is refused by the strict decoder.
    if (text.size() % 4 == 1 || text.find('%') != std::string::npos)
        return std::nullopt;
    // One fill unit is added per character missing from a multiple of four: 6 characters get two,
    // 7 get one, 8 none; remainder 1 can never be valid and was refused above.
    std::string padded = text;
    for (size_t i = text.size() % 4; i != 0 && i < 4; ++i)
        padded += "%3d";
    try {
        // Any decoder exception means the part is refused, never thrown onward.
        return base64UrlDecode(padded, true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<nlohmann::json> decodeJsonObjectPart(const std::string& part, const char* name, std::string* error)
{
    auto bytes = decodeBase64UrlPart(part);
    if (!bytes) {
        if (error)
            *error = std::string("JWT ") + name + " is not valid base64url";
        return std::nullopt;
    }
    // Parsed without exceptions; arrays, strings and numbers are refused as well as bad JSON.
    nlohmann::json value = nlohmann::json::parse(*bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        if (error)
            *error = std::string("JWT ") + name + " is not a JSON object";
        return std::nullopt;
    }
    return value;
}

JwtVerifyResult failure(JwtFailureKind kind, std::string message) { return JwtVerifyResult{kind, std::move(message)}; }

struct BioDeleter {
    const CryptoLibrary* crypto;
    void operator()(BIO* bio) const { crypto->bio_free(bio); }
};
struct KeyDeleter {
    const CryptoLibrary* crypto;
    void operator()(EVP_PKEY* key) const { crypto->pkey_free(key); }
};
struct MdContextDeleter {
    const CryptoLibrary* crypto;
    void operator()(EVP_MD_CTX* ctx) const { crypto->md_ctx_free(ctx); }
};

// The public key of a PEM text. Loading a key costs far more than checking a signature, so the
// key last loaded is kept (with its text) for the next answer signed the same way. The holder is
// never destroyed: freeing a key after OpenSSL's own clean-up at exit would touch freed state.
std::shared_ptr<EVP_PKEY> loadPublicKey(const CryptoLibrary& crypto, const std::string& publicKeyPem)
{
    struct LastKey {
        std::mutex mutex;
        std::string pem;
        std::shared_ptr<EVP_PKEY> key;
    };
    static LastKey& last = *new LastKey;
    {
        std::lock_guard<std::mutex> lock(last.mutex);
        // Same text as last time: the cached key is handed out, shared with any earlier caller.
        if (last.key && last.pem == publicKeyPem)
            return last.key;
    }
    // Loaded outside the lock, so two threads asking for a new key at once may both load it; the
    // last to finish is kept.
    std::unique_ptr<BIO, BioDeleter> bio(crypto.bio_new_mem_buf(publicKeyPem.data(),
                                                                static_cast<int>(publicKeyPem.size())),
                                         BioDeleter{&crypto});
    if (!bio)
        return nullptr;
    std::shared_ptr<EVP_PKEY> key(crypto.pem_read_bio_pubkey(bio.get(), nullptr, nullptr, nullptr),
                                  KeyDeleter{&crypto});
    if (!key)
        return nullptr;
    std::lock_guard<std::mutex> lock(last.mutex);
    last.pem = publicKeyPem;
    last.key = key;
    return key;
}

JwtVerifyResult verifySignature(const DecodedJwt& token, const std::string& publicKeyPem)
{
    const CryptoLibrary* crypto = cryptoLibrary();
    if (!crypto)
        return failure(JwtFailureKind::Other, "the crypto library could not be loaded");
    std::shared_ptr<EVP_PKEY> key = loadPublicKey(*crypto, publicKeyPem);
    if (!key)
        return failure(JwtFailureKind::Other, "the public key could not be loaded");
    // The key type is checked before the signature, so a key of another kind is an Other failure,
    // not a Signature one.
    if (crypto->pkey_get_id(key.get()) != EVP_PKEY_ED25519)
        return failure(JwtFailureKind::Other, "the public key is not an Ed25519 key");
    // An Ed25519 signature is always 64 bytes; any other length fails before any verification
    // context is made.
    if (token.signature.size() != 64)
        return failure(JwtFailureKind::Signature, "the signature does not have 64 bytes");

    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> ctx(crypto->md_ctx_new(), MdContextDeleter{crypto});
    // Ed25519 signs the message itself, so no digest is passed to the init.
    if (!ctx || crypto->digest_verify_init(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return failure(JwtFailureKind::Other, "the verification could not be set up");
    int verified = crypto->digest_verify(ctx.get(), reinterpret_cast<const unsigned char*>(token.signature.data()),
                                         token.signature.size(),
                                         reinterpret_cast<const unsigned char*>(token.signingInput.data()),
                                         token.signingInput.size());
    // Any result but 1, including an internal error, counts as an invalid signature.
    if (verified != 1)
        return failure(JwtFailureKind::Signature, "invalid signature");
    return {};
}

// A time claim: absent (no value, no error), an integer in range, or an error text.
std::optional<int64_t> readTimeClaim(const nlohmann::json& payload, const char* name, std::string& error)
{
    auto it = payload.find(name);
    if (it == payload.end())
        return std::nullopt;
    // Signed integers are taken as they are, unsigned ones only up to INT64_MAX; floats, strings
    // or larger values set the error text.
    if (it->is_number_integer() && !it->is_number_unsigned())
        return it->get<int64_t>();
    if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(it->get<uint64_t>());
    error = std::string("claim '") + name + "' is not an integer number of seconds";
    return std::nullopt;
}

}  // namespace

std::optional<DecodedJwt> decodeJwt(const std::string& token, std::string* error)
{
    // Exactly two dots: for "a.b.c" firstDot is 1 and secondDot 3, while "a.b" or "a.b.c.d" are
    // refused.
    auto firstDot = token.find('.');
    auto secondDot = firstDot == std::string::npos ? std::string::npos : token.find('.', firstDot + 1);
    if (secondDot == std::string::npos || token.find('.', secondDot + 1) != std::string::npos) {
        if (error)
            *error = "a JWT has exactly three parts";
        return std::nullopt;
    }
    auto header = decodeJsonObjectPart(token.substr(0, firstDot), "header", error);
    if (!header)
        return std::nullopt;
    auto payload = decodeJsonObjectPart(token.substr(firstDot + 1, secondDot - firstDot - 1), "payload", error);
    if (!payload)
        return std::nullopt;
    auto signature = decodeBase64UrlPart(token.substr(secondDot + 1));
    if (!signature) {
        if (error)
            *error = "JWT signature is not valid base64url";
        return std::nullopt;
    }
    DecodedJwt decoded;
    decoded.header = std::move(*header);
    decoded.payload = std::move(*payload);
    // The signature covers header and payload as they were sent, dot included: "a.b" for "a.b.c".
    decoded.signingInput = token.substr(0, secondDot);
    decoded.signature = std::move(*signature);
    return decoded;
}

JwtVerifyResult EdDsaJwtVerifier::verify(const DecodedJwt& token, const std::string& publicKeyPem) const
{
    auto alg = token.header.find("alg");
    // The alg check comes first, so a token naming another algorithm never reaches the signature
    // check.
    if (alg == token.header.end() || !alg->is_string() || alg->get<std::string>() != "EdDSA")
        return failure(JwtFailureKind::Claims, "wrong algorithm");

    JwtVerifyResult signature = verifySignature(token, publicKeyPem);
    if (!signature.ok())
        return signature;

    std::string error;
    // All three are read before the error is tested; a later bad claim overwrites an earlier one's
    // text, so only the last is reported.
    auto exp = readTimeClaim(token.payload, "exp", error);
    auto nbf = readTimeClaim(token.payload, "nbf", error);
    auto iat = readTimeClaim(token.payload, "iat", error);
    if (!error.empty())
        return failure(JwtFailureKind::Other, error);

    // With now 1000 and leeway 60, exp 950 still passes (940 is not above 950) while exp 930
    // fails; nbf and iat may lie up to 60 seconds ahead.
    const int64_t now = clock_.now();
    // Compared without adding to the claims, so extreme claim values cannot overflow.
    if (exp && now - leewaySeconds > *exp)
        return failure(JwtFailureKind::Claims, "token expired");
    if (nbf && now + leewaySeconds < *nbf)
        return failure(JwtFailureKind::Claims, "token not yet valid");
    if (iat && now + leewaySeconds < *iat)
        return failure(JwtFailureKind::Claims, "token issued in the future");
    return {};
}

}  // namespace Tarvoline::Zelk

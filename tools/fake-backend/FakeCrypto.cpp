/*
 * Wraps OpenSSL for the fake backend's encodings, digests, Ed25519 JSON Web Tokens and a throwaway
 * TLS chain. The base64url helpers feed signJwt and verifyJwt, which join and split header,
 * payload and signature with dots, and publicJwk exports the raw public key in the same encoding.
 * generateTlsMaterial makes two P-256 keys and self-signs an authority with serial 1. It then
 * issues the server certificate with serial 2 under that authority, so the authority has to exist
 * first. Keys and certificates come back in unique_ptr wrappers that free them.
 */
#include "FakeCrypto.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <vector>

namespace FakeBackend {

namespace {

// Copies the whole contents of a memory BIO, or gives an empty string when the BIO has no buffer;
// the BIO keeps the buffer, so the caller still frees the BIO.
std::string bioText(BIO* bio)
{
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(bio, &memory);
    return memory ? std::string(memory->data, memory->length) : std::string();
}

// Builds one extension from its OpenSSL config text, with issuer and subject set in the context so
// values such as "hash" and "keyid:always" can read the keys. The certificate keeps its own copy,
// so the local extension is freed either way. Returns false when the text does not parse or the
// add fails.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// Makes an X.509 v3 certificate valid from one hour ago for seven days. With a null issuer it is
// self-issued: the issuer name is its own subject and issuerKey must be the subject's own key. An
// authority gets CA:TRUE, signing usages and a subject key identifier. A leaf gets CA:FALSE, the
// loopback names, server-auth usage and an authority key identifier taken from the issuer. Any
// failure returns null, and the wrapper frees the partial certificate.
Cert makeCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool authority,
                     long serial)
{
    Cert cert(X509_new());
    if (!cert)
        return nullptr;
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Backdated one hour so small clock differences do not make a fresh certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    // A self-issued certificate serves as its own issuer in the extension context.
    X509* issuerCert = issuer ? issuer : cert.get();
    bool ok = authority ? addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE") &&
                              addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                              addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash")
                        : addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE") &&
                              addExtension(cert.get(), issuerCert, NID_subject_alt_name,
                                           "IP:127.0.0.1,DNS:localhost,DNS:disc-dev.localhost,"
                                           "DNS:disc-staging.localhost,DNS:disc-prod.localhost") &&
                              addExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth") &&
                              addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
    if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0)
        return nullptr;
    return cert;
}

// Within this file, P-256 keys serve the TLS chain, while tokens use Ed25519.
Pkey generateP256() { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

}  // namespace

// Encodes with OpenSSL's standard base64, then strips '=' padding and maps '+' and '/' to '-' and
// '_'. The buffer holds four characters per started group of three bytes, plus the NUL that
// EVP_EncodeBlock writes: for 5 bytes that is 4*((5+2)/3)+1 = 9.
std::string base64UrlEncode(const std::string& bytes)
{
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    int length = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int>(bytes.size()));
    std::string text(reinterpret_cast<char*>(out.data()), static_cast<size_t>(length));
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

// Accepts only unpadded base64url, so standard '+', '/' and '=' are rejected. Padding is restored
// to a multiple of four, and a remainder of one character (padding 3) can never be valid.
// EVP_DecodeBlock counts the zero bytes from padding in its length, so they are subtracted: a
// two-character text gets two '=', decodes to 3 bytes, and 3-2 = 1 is kept. bytes is left
// untouched on failure.
bool base64UrlDecode(const std::string& text, std::string& bytes)
{
    std::string standard = text;
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (c == '+' || c == '/' || c == '=')
            return false;
    }
    size_t padding = (4 - standard.size() % 4) % 4;
    if (padding == 3)
        return false;
    standard.append(padding, '=');
    std::vector<unsigned char> out(standard.size() / 4 * 3 + 1);
    int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                                 static_cast<int>(standard.size()));
    if (length < 0)
        return false;
    bytes.assign(reinterpret_cast<char*>(out.data()), static_cast<size_t>(length) - padding);
    return true;
}

// Accepts standard, possibly padded base64 by rewriting it to base64url without padding before
// decoding; bad input gives an empty result.
std::string base64Decode(const std::string& text)
{
    std::string standard = text;
    for (char& c : standard) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    std::string bytes;
    while (!standard.empty() && standard.back() == '=')
        standard.pop_back();
    base64UrlDecode(standard, bytes);
    return bytes;
}

// Returns the raw 32-byte digest, not hex.
std::string sha256(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

// Turns each random byte into one of the 62 letters and digits by remainder.
std::string randomAlphanumeric(size_t length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<unsigned char> random(length);
    RAND_bytes(random.data(), static_cast<int>(length));
    std::string text;
    for (unsigned char byte : random)
        text += alphabet[byte % 62];
    return text;
}

Pkey generateEd25519() { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")); }

// Writes the key's SubjectPublicKeyInfo as PEM through a memory BIO.
std::string publicKeyPem(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    std::string pem = bioText(bio);
    BIO_free(bio);
    return pem;
}

// Reads the raw public key, 32 bytes for Ed25519, into a 64-byte buffer and base64url-encodes it
// as "x". The other members are fixed, so the key is expected to be Ed25519.
nlohmann::json publicJwk(EVP_PKEY* key, const std::string& keyId)
{
    unsigned char raw[64];
    size_t length = sizeof(raw);
    EVP_PKEY_get_raw_public_key(key, raw, &length);
    return {{"kty", "OKP"},   {"crv", "Ed25519"},
            {"alg", "EdDSA"}, {"use", "sig"},
            {"kid", keyId},   {"x", base64UrlEncode(std::string(reinterpret_cast<char*>(raw), length))}};
}

std::string signJwt(EVP_PKEY* key, const nlohmann::json& claims)
{
    return signJwt(key, claims, {{"alg", "EdDSA"}, {"typ", "JWT"}});
}

// Signs header.payload, each part the base64url of the compact JSON dump, with one-shot
// EVP_DigestSign and no digest, as Ed25519 needs. The buffer fits the 64-byte Ed25519 signature.
// Failure gives an empty string.
std::string signJwt(EVP_PKEY* key, const nlohmann::json& claims, const nlohmann::json& header)
{
    std::string input = base64UrlEncode(header.dump()) + "." + base64UrlEncode(claims.dump());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof(signature);
    bool ok = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(input.data()),
                             input.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!ok)
        return {};
    return input + "." + base64UrlEncode(std::string(reinterpret_cast<char*>(signature), length));
}

// Requires exactly two dots and decodes the payload and the signature. The header is neither
// decoded nor checked, so the key alone decides. The signed input is everything before the second
// dot, and the payload is parsed only after the signature holds.
bool verifyJwt(EVP_PKEY* key, const std::string& token, nlohmann::json& claims)
{
    size_t first = token.find('.');
    size_t second = first == std::string::npos ? first : token.find('.', first + 1);
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos)
        return false;
    std::string payload, signature;
    if (!base64UrlDecode(token.substr(first + 1, second - first - 1), payload) ||
        !base64UrlDecode(token.substr(second + 1), signature))
        return false;
    std::string input = token.substr(0, second);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!ok)
        return false;
    // Non-throwing parse: bad JSON becomes a discarded value, which is not an object, so it fails.
    claims = nlohmann::json::parse(payload, nullptr, false);
    return claims.is_object();
}

// Fills material in order, authority first, because the server certificate names caCert as issuer
// and is signed with caKey. On failure the fields already set stay filled.
bool generateTlsMaterial(TlsMaterial& material)
{
    material.caKey = generateP256();
    material.serverKey = generateP256();
    if (!material.caKey || !material.serverKey)
        return false;
    material.caCert = makeCertificate(material.caKey.get(), "fake-backend test authority", nullptr,
                                      material.caKey.get(), true, 1);
    if (!material.caCert)
        return false;
    material.serverCert = makeCertificate(material.serverKey.get(), "localhost", material.caCert.get(),
                                          material.caKey.get(), false, 2);
    return material.serverCert != nullptr;
}

// Writes the certificate as PEM through a memory BIO, the same way publicKeyPem does for keys.
std::string certificatePem(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    std::string pem = bioText(bio);
    BIO_free(bio);
    return pem;
}

}  // namespace FakeBackend

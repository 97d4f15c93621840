#pragma once

// The fake's own encoding, digest, key and certificate work, on OpenSSL only, so that no bug
// it shares with the engine can make both sides agree.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace FakeBackend {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

std::string base64UrlEncode(const std::string& bytes);
// Empty optional-like: returns false when the text is not base64url.
bool base64UrlDecode(const std::string& text, std::string& bytes);
std::string base64Decode(const std::string& text);
std::string sha256(const std::string& bytes);
// Random text of letters and digits.
std::string randomAlphanumeric(size_t length);

Pkey generateEd25519();
std::string publicKeyPem(EVP_PKEY* key);
// {"kty":"OKP","crv":"Ed25519","x":...}
nlohmann::json publicJwk(EVP_PKEY* key, const std::string& keyId);

// header.payload.signature with {"alg":"EdDSA","typ":"JWT"} (or the given header).
std::string signJwt(EVP_PKEY* key, const nlohmann::json& claims);
std::string signJwt(EVP_PKEY* key, const nlohmann::json& claims, const nlohmann::json& header);
// The claims of a token signed by key; false when it is malformed or the signature fails.
bool verifyJwt(EVP_PKEY* key, const std::string& token, nlohmann::json& claims);

// A per-run certificate authority and a server certificate for IP 127.0.0.1, DNS localhost and
// the discovery hosts disc-{dev,staging,prod}.localhost.
struct TlsMaterial {
    Pkey caKey;
    Cert caCert;
    Pkey serverKey;
    Cert serverCert;
};
bool generateTlsMaterial(TlsMaterial& material);
std::string certificatePem(X509* cert);

}  // namespace FakeBackend

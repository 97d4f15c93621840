#pragma once

// OpenSSL's libcrypto, loaded when the first digest or signature check needs it instead of with
// the program: a program that starts and answers before it hashes anything does not pay for
// mapping and relocating the library. Every function is looked up once, right after the load.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace Tarvoline::Zelk {

struct CryptoLibrary {
    decltype(&::EVP_sha256) sha256 = nullptr;
    decltype(&::EVP_Digest) digest = nullptr;
    decltype(&::EVP_MD_get_size) md_get_size = nullptr;
    decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&::EVP_MD_CTX_get0_md) md_ctx_get0_md = nullptr;
    decltype(&::EVP_DigestInit_ex) digest_init_ex = nullptr;
    decltype(&::EVP_DigestUpdate) digest_update = nullptr;
    decltype(&::EVP_DigestFinal_ex) digest_final_ex = nullptr;
    decltype(&::EVP_DigestVerifyInit) digest_verify_init = nullptr;
    decltype(&::EVP_DigestVerify) digest_verify = nullptr;
    decltype(&::EVP_PKEY_get_id) pkey_get_id = nullptr;
    decltype(&::EVP_PKEY_free) pkey_free = nullptr;
    decltype(&::BIO_new_mem_buf) bio_new_mem_buf = nullptr;
    decltype(&::BIO_free) bio_free = nullptr;
    decltype(&::PEM_read_bio_PUBKEY) pem_read_bio_pubkey = nullptr;
};

// The library, loaded on the first call (any thread; later calls wait for the first). Null when
// it cannot be loaded: one error line then names the library and the reason, and every later
// call answers null at once.
const CryptoLibrary* cryptoLibrary();

// The soname looked for.
extern const char* const kCryptoLibraryName;

}  // namespace Tarvoline::Zelk

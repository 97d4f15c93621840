/*
 * Opens the crypto shared library at first use and fills one CryptoLibrary table with the EVP, BIO
 * and PEM entry points that other code calls through. cryptoLibrary returns that table, or null
 * when the library or any one symbol was not found. The outcome is fixed by the first call, so a
 * later call never retries the load.
 */
#include "foundation/CryptoLibrary.h"

#include "foundation/SharedLibrary.h"

#include <spdlog/spdlog.h>

#include <string>

namespace Tarvoline::Zelk {

// The exact library file name passed to openLibrary; no other name is tried.
const char* const kCryptoLibraryName = "libcrypto.so.3";  // the ABI the headers describe

namespace {

bool loadCryptoFunctions(CryptoLibrary& library)
{
    // openLibrary and resolveSymbol report into this text, which is checked once after every
    // symbol has been tried, so one message covers the whole load.
    std::string missing;
    void* handle = openLibrary(kCryptoLibraryName, missing);
    if (!handle) {
        spdlog::error("The crypto library {} could not be loaded: {}", kCryptoLibraryName, missing);
        return false;
    }
    resolveSymbol(handle, "EVP_sha256", library.sha256, missing);
    resolveSymbol(handle, "EVP_Digest", library.digest, missing);
    resolveSymbol(handle, "EVP_MD_get_size", library.md_get_size, missing);
    resolveSymbol(handle, "EVP_MD_CTX_new", library.md_ctx_new, missing);
    resolveSymbol(handle, "EVP_MD_CTX_free", library.md_ctx_free, missing);
    resolveSymbol(handle, "EVP_MD_CTX_get0_md", library.md_ctx_get0_md, missing);
    resolveSymbol(handle, "EVP_DigestInit_ex", library.digest_init_ex, missing);
    resolveSymbol(handle, "EVP_DigestUpdate", library.digest_update, missing);
    resolveSymbol(handle, "EVP_DigestFinal_ex", library.digest_final_ex, missing);
    resolveSymbol(handle, "EVP_DigestVerifyInit", library.digest_verify_init, missing);
    resolveSymbol(handle, "EVP_DigestVerify", library.digest_verify, missing);
    resolveSymbol(handle, "EVP_PKEY_get_id", library.pkey_get_id, missing);
    resolveSymbol(handle, "EVP_PKEY_free", library.pkey_free, missing);
    resolveSymbol(handle, "BIO_new_mem_buf", library.bio_new_mem_buf, missing);
    resolveSymbol(handle, "BIO_free", library.bio_free, missing);
    resolveSymbol(handle, "PEM_read_bio_PUBKEY", library.pem_read_bio_pubkey, missing);
    if (!missing.empty()) {
        spdlog::error("The crypto library {} could not be loaded: it has no {}", kCryptoLibraryName, missing);
        return false;  // the handle stays open: nothing else of it was used
    }
    return true;
}

}  // namespace

const CryptoLibrary* cryptoLibrary()
{
    // Never destroyed: digests may still run on workers while the program exits.
    static CryptoLibrary& library = *new CryptoLibrary;
    // Function-local statics run the load once even when several threads call first; a failed load
    // is kept as null for every later call.
    static const CryptoLibrary* loaded = loadCryptoFunctions(library) ? &library : nullptr;
    return loaded;
}

}  // namespace Tarvoline::Zelk

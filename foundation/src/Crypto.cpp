/*
 * Supplies the program's CryptoProvider as one function-local static whose SHA-256 runs through
 * the dynamically loaded crypto library; initialise and shutdown do nothing.
 */
#include "foundation/Crypto.h"

#include "foundation/CryptoLibrary.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

ErrorCode OpenSslCryptoProvider::initialise() { return {}; }

void OpenSslCryptoProvider::shutdown() { }

Sha256Digest OpenSslCryptoProvider::sha256(const std::string& data)
{
    Sha256Digest digest{};
    unsigned int length = 0;
    const CryptoLibrary* crypto = cryptoLibrary();
    // A missing library, a failed call or a digest of the wrong length each log an error and
    // return a zero-filled digest.
    if (!crypto || crypto->digest(data.data(), data.size(), digest.data(), &length, crypto->sha256(), nullptr) != 1 ||
        length != digest.size()) {
        spdlog::error("OpenSslCryptoProvider: SHA-256 digest failed");
        digest.fill(0);
    }
    return digest;
}

CryptoProvider& cryptoProvider()
{
    static OpenSslCryptoProvider provider;
    return provider;
}

}  // namespace Tarvoline::Zelk

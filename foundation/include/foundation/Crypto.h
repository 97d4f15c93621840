#pragma once

#include "foundation/Encoding.h"
#include "foundation/ErrorCode.h"

#include <string>

namespace Tarvoline::Zelk {

// Digests for the sign-in code and the diagnostic report.
class CryptoProvider {
public:
    virtual ~CryptoProvider() = default;
    virtual ErrorCode initialise() = 0;
    virtual void shutdown() = 0;
    virtual Sha256Digest sha256(const std::string& data) = 0;
};

// SHA-256 through OpenSSL's one-shot digest. Holds no state.
class OpenSslCryptoProvider : public CryptoProvider {
public:
    ErrorCode initialise() override;  // nothing to do: success
    void shutdown() override;  // nothing to do
    Sha256Digest sha256(const std::string& data) override;
};

// The process-wide provider, an OpenSslCryptoProvider.
CryptoProvider& cryptoProvider();

}  // namespace Tarvoline::Zelk

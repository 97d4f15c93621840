#pragma once

#include "backend/HttpTransfer.h"
#include "foundation/Environment.h"
#include "foundation/ErrorCode.h"

#include <atomic>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// The configuration of the browser sign-in.
struct OAuthConfig {
    EnvironmentType environment = EnvironmentType::Production;
    std::string clientId;
    std::string clientSecret;  // always empty
    std::string redirectUri;
    std::string scope;  // spaces already as "+"
    std::string authorizationEndpoint;
    std::string tokenEndpoint;
    std::string endSessionEndpoint;
    std::string revocationEndpoint;
    bool valid = false;
};

extern const char* const kOAuthClientId;  // "tarvoline-activation-manager"
extern const char* const kOAuthScope;

class IOAuthConfigProvider {
public:
    virtual ~IOAuthConfigProvider() = default;
    virtual ErrorCode getOAuthConfig(IHttpTransfer& transfer, OAuthConfig& config) = 0;
};

class IAuthConfiguration {
public:
    virtual ~IAuthConfiguration() = default;
    virtual EnvironmentType getEnvironment() const = 0;
    virtual ErrorCode getOAuthConfig(IHttpTransfer& transfer, OAuthConfig& config) = 0;
};

// Two discovery lookups and the issuer's document, each GET bounded by timeoutSeconds.
ErrorCode buildOAuthConfig(IHttpTransfer& transfer, EnvironmentType environment, OAuthConfig& config,
                           int32_t timeoutSeconds);
ErrorCode buildOAuthConfig(IHttpTransfer& transfer, EnvironmentType environment, OAuthConfig& config);

// The engine's environment and its once-per-process OAuth configuration.
class AuthConfiguration : public IAuthConfiguration, public IOAuthConfigProvider {
public:
    EnvironmentType getEnvironment() const override;
    void setEnvironment(EnvironmentType environment);
    // The first successful build is cached for the whole process (all objects); a second
    // caller waits for a build that is running; a failed build is not cached.
    ErrorCode getOAuthConfig(IHttpTransfer& transfer, OAuthConfig& config) override;
    // The Ed25519 public key (PEM) that verifies the environment's signed answers, or the
    // developer override's key.
    std::string jwtVerificationKey() const;
    void setVerificationKeyOverride(std::optional<std::string> pem);

private:
    std::atomic<EnvironmentType> environment_{EnvironmentType::Production};
    std::optional<std::string> keyOverride_;
};

}  // namespace Tarvoline::Zelk

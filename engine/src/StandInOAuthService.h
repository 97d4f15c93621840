#pragma once

#include "engine/IOAuthService.h"

namespace Tarvoline::Zelk {

// Holds the OAuth service's place until the sign-in code is part of the engine: no tokens,
// no refresh, nothing to sign in with.
class StandInOAuthService : public IOAuthService {
public:
    ErrorCode startLogin() override { return makeZelkError(ZelkErrorCode::GeneralFailure, "sign-in unavailable"); }
    void refreshIfStale() override {}
    void ensureValidAccessTokenAsync() override {}
    bool isIdle() override { return true; }
    bool hasValidAccessToken() override { return false; }
    ErrorCode logout(const std::string&, const std::string&) override { return {}; }
    void setRefreshThreshold(int64_t) override {}
    void handleRedirectUri(const std::string&) override {}
    void setTokensChangedCallback(std::function<void()>) override {}
    bool hasStoredTokens() override { return false; }
    bool tryGetTokens(std::optional<TokenSet>& tokens) override
    {
        tokens.reset();
        return true;
    }
    std::optional<TokenSet> getTokens() override { return std::nullopt; }
    std::optional<TokenSet> takeTokens() override { return std::nullopt; }
    void clearTokens() override {}
    bool tryGetExpiryInfo(std::optional<ExpiryInfo>& info) override
    {
        info.reset();
        return true;
    }
};

}  // namespace Tarvoline::Zelk

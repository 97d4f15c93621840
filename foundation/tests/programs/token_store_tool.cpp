// Storage of the sign-in through the real keychain, one step per run:
//   token_store_tool store ENV REFRESH | load ENV | clear ENV
// Prints the result as one JSON line.
#include "foundation/Clock.h"
#include "foundation/FileSystem.h"
#include "foundation/SecretStore.h"
#include "foundation/Storage.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

using namespace Tarvoline::Zelk;

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string command = argv[1];
    SystemClock clock;
    Storage storage(&clock, &fileSystem(), &keychainSecretStore(), "Rirovivoza Vadedar", "");
    storage.initialise(static_cast<EnvironmentType>(std::stoi(argv[2])));
    nlohmann::json out;
    if (command == "store" && argc == 4) {
        TokenSet tokens;
        tokens.accessToken = "access-1";
        tokens.refreshToken = argv[3];
        tokens.userDisplayName = "Ada";
        tokens.userEmail = "ada@example.com";
        tokens.issuedAt = (int64_t(1) << 31) + 5;
        tokens.expiresAt = 1'900'000'000;
        tokens.idToken = "h.p.s";
        const ErrorCode result = storage.storeTokens(tokens);
        out = {{"value", result.value()}, {"category", result.code.category().name()}};
    } else if (command == "load") {
        const std::optional<TokenSet> tokens = storage.loadTokens();
        if (tokens) {
            out = {{"accessToken", tokens->accessToken},
                   {"refreshToken", tokens->refreshToken},
                   {"userDisplayName", tokens->userDisplayName},
                   {"userEmail", tokens->userEmail},
                   {"issuedAt", tokens->issuedAt},
                   {"expiresAt", tokens->expiresAt},
                   {"idToken", tokens->idToken}};
        }
    } else if (command == "clear") {
        bool called = false;
        storage.setTokensChangedCallback([&called] { called = true; });
        const ErrorCode result = storage.clearTokens();
        out = {{"value", result.value()}, {"category", result.code.category().name()}, {"callback", called}};
    } else {
        return 2;
    }
    std::cout << out.dump() << std::endl;
    return 0;
}

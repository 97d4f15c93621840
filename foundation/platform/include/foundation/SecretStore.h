#pragma once

#include "foundation/ErrorCode.h"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

namespace Tarvoline::Zelk {

// Where a secret (the refresh token) is kept between runs.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Neither connects nor can fail: the store reaches its service on first use.
    virtual void initialise() = 0;
    virtual void shutdown() = 0;
    virtual ErrorCode store(const std::string& name, const std::string& value) = 0;
    // Sets value only on success.
    virtual ErrorCode load(const std::string& name, std::optional<std::string>& value) = 0;
    virtual ErrorCode remove(const std::string& name) = 0;
};

// Status values of the keychain.
enum class KeychainStatus : int {
    Success = 0,
    ItemNotFound = -25300,
    LockedOrTimedOut = -25308,  // keyring locked, or the call's time limit passed
    PromptDismissed = -128,
    NoSecretService = -25291,  // no session bus, or no Secret Service on it
    OutOfMemory = -108,
    InternalError = -26276,  // any other failure
};

// "Tarvoline::Keychain"; message(v) is a fixed text + " (status " + v + ")".
class KeychainErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

const std::error_category& keychainErrorCategory();

std::error_code makeKeychainStatus(KeychainStatus status);

// The user's Secret Service keyring (libsecret): one item per name in the default collection,
// label and attribute "account" = the name. Every call is cancelled when it has not finished
// within the time limit. detail, when given, receives the service's error text (no secret).
namespace Keychain {

constexpr std::chrono::milliseconds defaultCallTimeLimit{10'000};

std::error_code storeItem(const std::string& name, const std::string& value, std::string* detail = nullptr,
                          std::chrono::milliseconds timeLimit = defaultCallTimeLimit);
std::error_code readItem(const std::string& name, std::string& value, std::string* detail = nullptr,
                         std::chrono::milliseconds timeLimit = defaultCallTimeLimit);
std::error_code deleteItem(const std::string& name, std::string* detail = nullptr,
                           std::chrono::milliseconds timeLimit = defaultCallTimeLimit);

}  // namespace Keychain

// The SecretStore over the keychain. initialise and shutdown make no call to the service and
// always succeed; the connection is made on first use. Failures are ErrorCode values of
// keychainErrorCategory with an empty message and the service's error text as detail.
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(std::chrono::milliseconds callTimeLimit = Keychain::defaultCallTimeLimit)
        : callTimeLimit_(callTimeLimit)
    {
    }

    void initialise() override;
    void shutdown() override;
    ErrorCode store(const std::string& name, const std::string& value) override;
    ErrorCode load(const std::string& name, std::optional<std::string>& value) override;
    ErrorCode remove(const std::string& name) override;

private:
    std::chrono::milliseconds callTimeLimit_;
};

// The process-wide keychain store.
KeychainSecretStore& keychainSecretStore();

}  // namespace Tarvoline::Zelk

/*
 * Wraps each decoded engine answer in a small object that implements one host result interface,
 * copying or moving the answer's fields into members so the getters can hand out C strings.
 * CallbackResult supplies the shared part. Its queryInterface exposes only the one interface id
 * given as a template argument. Its addRef and release adjust an atomic count that starts at 1.
 * Its constructor and destructor are protected, so only a concrete result class can be
 * instantiated. Every text getter returns c_str of a string the result owns, so a pointer handed
 * to the host stays valid only as long as the result object itself.
 */
#pragma once

// The result objects handed to the host's callbacks. Each lives on the stack of the call that
// delivers it and is gone when the callback returns, whatever its count then: a host copies
// what it keeps. addRef and release only count.

#include "bundles/BundleInterfaces.h"
#include "bundles/RefCountedObject.h"
#include "ipc/RuntimePayloads.h"

#include <atomic>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

// Id is bound by reference, as a non-type template parameter, so it must name an id object with
// static storage; each derived result pairs its interface with the matching id constant.
template <typename Interface, const InterfaceId& Id>
class CallbackResult : public Interface {
public:
    int32_t queryInterface(const uint8_t* id16, void** out) override
    {
        // The list holds the single pair {Id, this}, so Id is the only interface this object can
        // be asked for.
        return RefCountedObject::queryExposed(id16, out, {{Id, this}});
    }
    uint32_t addRef() override { return static_cast<uint32_t>(++count_); }
    uint32_t release() override
    {
        // The count is signed and clamped: with the count at 1, two releases give 0 and then -1,
        // and the host sees 0 both times instead of a wrapped unsigned value.
        const int32_t now = --count_;
        return now > 0 ? static_cast<uint32_t>(now) : 0;
    }

protected:
    CallbackResult() = default;
    ~CallbackResult() = default;

private:
    // Starts at 1, the reference held by the call that delivers the result.
    std::atomic<int32_t> count_{1};
};

class HubContentResult : public CallbackResult<IHubContentResult, kHubContentResultId> {
public:
    // Both fields are copied, so the message may go away once this is built; getValue points into
    // value_, never into the message.
    explicit HubContentResult(const DownloadHubContentResponseMessage& m) : success_(m.success), value_(m.value) { }
    bool getSuccess() override { return success_; }
    const char* getValue() override { return value_.c_str(); }

private:
    bool success_;
    std::string value_;
};

class MidiRemoteScriptsResult : public CallbackResult<IMidiRemoteScriptsResult, kMidiRemoteScriptsResultId> {
public:
    explicit MidiRemoteScriptsResult(const DownloadMidiRemoteScriptsResponseMessage& m)
        : success_(m.success), value_(m.value)
    {
    }
    bool getSuccess() override { return success_; }
    const char* getValue() override { return value_.c_str(); }

private:
    bool success_;
    std::string value_;
};

class VersionInfo : public CallbackResult<IVersionInfo, kVersionInfoId> {
public:
    // Unlike the other results, this one is built from two plain strings taken by value and moved
    // in, not from a response message.
    VersionInfo(std::string version, std::string data) : version_(std::move(version)), data_(std::move(data)) { }
    const char* getVersion() override { return version_.c_str(); }
    const char* getAdditionalData() override { return data_.c_str(); }

private:
    std::string version_;
    std::string data_;
};

class AuthorizationTicketResult : public CallbackResult<IAuthorizationTicketResult, kAuthorizationTicketResultId> {
public:
    // The initialisers follow the declaration order value_, url_, success_, which is the order
    // members are actually built in.
    explicit AuthorizationTicketResult(const RequestAuthorizationTicketResponseMessage& m)
        : value_(m.value), url_(m.url), success_(m.success)
    {
    }
    const char* getValue() override { return value_.c_str(); }
    const char* getUrl() override { return url_.c_str(); }
    bool getSuccess() override { return success_; }

private:
    std::string value_;
    std::string url_;
    bool success_;
};

class UserProfileInfoResult : public CallbackResult<IUserProfileInfoResult, kUserProfileInfoResultId> {
public:
    explicit UserProfileInfoResult(const GetUserProfileInfoResponseMessage& m)
        : success_(m.success), loggedIn_(m.isLoggedIn), profile_(m.profile)
    {
    }
    bool getSuccess() override { return success_; }
    bool isLoggedIn() override { return loggedIn_; }
    // Every profile text is read from the copy in profile_, so these pointers share the lifetime
    // of this result.
    const char* getUserId() override { return profile_.userId.c_str(); }
    const char* getEmail() override { return profile_.email.c_str(); }
    const char* getGivenName() override { return profile_.givenName.c_str(); }
    const char* getSurname() override { return profile_.surname.c_str(); }
    // The vector size is narrowed to the int32_t the host interface uses.
    int32_t getLinkedAccountCount() override { return static_cast<int32_t>(profile_.linkedAccounts.size()); }
    const char* getLinkedAccountUserId(int32_t index) override
    {
        // An index outside 0 to count-1 yields an empty string rather than touching the vector:
        // with two linked accounts, index 2 or -1 returns "".
        return inRange(index) ? profile_.linkedAccounts[static_cast<size_t>(index)].userId.c_str() : "";
    }
    const char* getLinkedAccountProvider(int32_t index) override
    {
        return inRange(index) ? profile_.linkedAccounts[static_cast<size_t>(index)].provider.c_str() : "";
    }

private:
    bool inRange(int32_t index) const
    {
        // The sign test comes first and short-circuits, so a negative index is never cast to
        // size_t, where -1 would become the largest size value.
        return index >= 0 && static_cast<size_t>(index) < profile_.linkedAccounts.size();
    }

    bool success_;
    bool loggedIn_;
    UserProfileInfo profile_;
};

class SignInResult : public CallbackResult<ISignInResult, kSignInResultId> {
public:
    explicit SignInResult(const TriggerSignInResponseMessage& m) : success_(m.success), already_(m.alreadyLoggedIn) { }
    bool getSuccess() override { return success_; }
    bool isAlreadyLoggedIn() override { return already_; }

private:
    bool success_;
    bool already_;
};

class LinkWithThirdPartyResult : public CallbackResult<ILinkWithThirdPartyResult, kLinkWithThirdPartyResultId> {
public:
    explicit LinkWithThirdPartyResult(const TriggerLinkWithThirdPartyResponseMessage& m) : success_(m.success) { }
    bool getSuccess() override { return success_; }

private:
    bool success_;
};

class UsageLoggingConsentResult : public CallbackResult<IUsageLoggingConsentResult, kUsageLoggingConsentResultId> {
public:
    // Always reports no consent; the object carries no state and is built by the bundle itself
    // rather than from an engine message.
    bool isConsentGiven() override { return false; }
};

}  // namespace Tarvoline::Zelk

/*
 * Stands in for the host of the runtime-service bundle. One object implements all six callback
 * interfaces, and queryInterface hands out the matching view. Every callback turns its result into
 * a Delivery stored under mutex_, then wakes waitForDeliveries through the condition variable. The
 * answer field can make queries refuse, or report success with no pointer. duringCallback runs
 * test code on the delivering thread after each record.
 */
#pragma once

// A host of the runtime-service bundle written in C++: one object whose context answers the six
// callback views, recording every delivery with its thread and the values read during the call.

#include "bundles/BundleInterfaces.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvoline::Zelk::BundleTests {

// One callback as seen by the host, with the thread it arrived on, so tests can compare threads
// and values.
struct Delivery {
    std::string kind;  // "hub", "midi", "version", "ticket", "profile", "signin", "link", "session", "consent"
    std::thread::id thread;
    bool success = false;
    std::string value;  // the main text(s), joined with "|"
};

class RuntimeHost : public IHubContentCallback,
                    public IMidiRemoteScriptsCallback,
                    public IVersionCheckCallback,
                    public IAuthorizationTicketCallback,
                    public IUserSessionCallback,
                    public IUsageLoggingConsentCallback {
public:
    // Normal answers with a counted pointer; Refuse fails every query; ZeroWithNull reports
    // success but leaves out null and adds no reference.
    enum class Answer { Normal, Refuse, ZeroWithNull };

    int32_t queryInterface(const uint8_t* id, void** out) override
    {
        if (!out)
            return kResultInvalidArgument;
        *out = nullptr;
        // Refuse is checked before the id, so even the base interface is refused.
        if (answer == Answer::Refuse)
            return kResultNoInterface;
        // The base interface id yields context(), the IHubContentCallback view, so the bundle gets
        // back the same pointer it was handed.
        void* found = nullptr;
        if (sameInterfaceId(id, kHubContentCallbackId))
            found = static_cast<IHubContentCallback*>(this);
        else if (sameInterfaceId(id, kMidiRemoteScriptsCallbackId))
            found = static_cast<IMidiRemoteScriptsCallback*>(this);
        else if (sameInterfaceId(id, kVersionCheckCallbackId))
            found = static_cast<IVersionCheckCallback*>(this);
        else if (sameInterfaceId(id, kAuthorizationTicketCallbackId))
            found = static_cast<IAuthorizationTicketCallback*>(this);
        else if (sameInterfaceId(id, kUserSessionCallbackId))
            found = static_cast<IUserSessionCallback*>(this);
        else if (sameInterfaceId(id, kUsageLoggingConsentCallbackId))
            found = static_cast<IUsageLoggingConsentCallback*>(this);
        else if (sameInterfaceId(id, kBaseInterfaceId))
            found = context();
        if (!found)
            return kResultNoInterface;
        // In this mode the code is kResultOk while out stays null and references is unchanged.
        if (answer == Answer::ZeroWithNull)
            return kResultOk;
        // Each successful query adds one reference; references then shows whether the bundle
        // released everything it queried.
        addRef();
        *out = found;
        return kResultOk;
    }
    // Counted under mutex_ because queries and releases may come from the delivery thread and the
    // test thread at once.
    uint32_t addRef() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<uint32_t>(++references);
    }
    uint32_t release() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<uint32_t>(--references);
    }

    void onHubContentDownloaded(IHubContentResult* result) override
    {
        record({"hub", {}, result->getSuccess(), result->getValue()});
    }
    void onMidiRemoteScriptsDownloaded(IMidiRemoteScriptsResult* result) override
    {
        record({"midi", {}, result->getSuccess(), result->getValue()});
    }
    void onVersionCheckResult(IVersionInfo* maintenance, IVersionInfo* major) override
    {
        // Joins both version infos as version|data|version|data; success is set to true because
        // this callback carries no flag.
        record({"version",
                {},
                true,
                std::string(maintenance->getVersion()) + "|" + maintenance->getAdditionalData() + "|" +
                    major->getVersion() + "|" + major->getAdditionalData()});
    }
    void onAuthorizationTicket(IAuthorizationTicketResult* result) override
    {
        record({"ticket", {}, result->getSuccess(), std::string(result->getValue()) + "|" + result->getUrl()});
    }
    void onUserProfileInfo(IUserProfileInfoResult* result) override
    {
        std::string value = std::string(result->isLoggedIn() ? "in" : "out") + "|" + result->getUserId() + "|" +
                            result->getEmail() + "|" + result->getGivenName() + "|" + result->getSurname();
        // Runs from -1 through getLinkedAccountCount() inclusive, so two reads fall outside
        // 0..count-1 and the recorded text shows what the result answers there.
        for (int32_t i = -1; i <= result->getLinkedAccountCount(); ++i)
            value += std::string("|") + result->getLinkedAccountProvider(i) + ":" + result->getLinkedAccountUserId(i);
        record({"profile", {}, result->getSuccess(), value});
    }
    void onSignInResult(ISignInResult* result) override
    {
        record({"signin", {}, result->getSuccess(), result->isAlreadyLoggedIn() ? "already" : "new"});
    }
    void onLinkWithThirdPartyResult(ILinkWithThirdPartyResult* result) override
    {
        record({"link", {}, result->getSuccess(), ""});
    }
    // The login flag is stored in success and value stays empty.
    void onSessionChanged(bool isLoggedIn) override { record({"session", {}, isLoggedIn, ""}); }
    void onUsageLoggingConsent(IUsageLoggingConsentResult* result) override
    {
        record({"consent", {}, result->isConsentGiven(), ""});
    }

    // The host context handed to the bundle: the first view.
    IBaseInterface* context() { return static_cast<IHubContentCallback*>(this); }

    // Returns a copy taken under the lock, so the caller can inspect it while deliveries keep
    // arriving.
    std::vector<Delivery> deliveries()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return deliveries_;
    }
    // Waits until at least count deliveries arrived; false after the timeout.
    bool waitForDeliveries(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate runs under mutex_, so deliveries recorded before the wait began still
        // count; the result is false if fewer than count arrived in time.
        return changed_.wait_for(lock, timeout, [&] { return deliveries_.size() >= count; });
    }

    Answer answer = Answer::Normal;
    // Runs inside every callback, after it was recorded.
    std::function<void(const Delivery&)> duringCallback;
    // Changed only under mutex_ by addRef and release, but read by tests without the lock.
    int references = 0;

private:
    // Stamps the calling thread, so a test can tell a delivery on the caller's thread from one on
    // the delivery thread.
    void record(Delivery delivery)
    {
        delivery.thread = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            deliveries_.push_back(delivery);
        }
        // Notified after the lock is released, so a woken waiter does not block on mutex_ again.
        changed_.notify_all();
        // Called outside the lock, so the hook may call deliveries() or waitForDeliveries without
        // deadlocking on mutex_.
        if (duringCallback)
            duringCallback(delivery);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> deliveries_;
};

}  // namespace Tarvoline::Zelk::BundleTests

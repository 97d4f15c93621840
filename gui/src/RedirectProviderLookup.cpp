/*
 * Looks up the redirect provider URL on a worker thread and caches it. Reading the URL while the
 * cache is empty starts a lookup and returns the empty cache. The result arrives on this object's
 * thread through a queued call, which fills the cache and emits redirectProviderURLChanged.
 * forgetAddress bumps a generation counter so that a lookup already in flight is discarded. After
 * a failure, no new lookup starts until retryPause has passed.
 */
#include "gui/RedirectProviderLookup.h"

#include "backend/EndpointDiscovery.h"
#include "foundation/LogRecord.h"
#include "gui/AccountState.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

RedirectProviderLookup::RedirectProviderLookup(const AccountState& account, std::chrono::milliseconds retryPause,
                                               int32_t timeoutSeconds, QObject* parent)
    : QObject(parent), account_(&account), retryPause_(retryPause), timeoutSeconds_(timeoutSeconds)
{
}

// Built without an account, ended_ is set, so start never runs a lookup.
RedirectProviderLookup::RedirectProviderLookup(QObject* parent) : QObject(parent), ended_(true) { }

RedirectProviderLookup::~RedirectProviderLookup()
{
    if (worker_.joinable())
        worker_.join();
}

QString RedirectProviderLookup::redirectProviderURL()
{
    if (cache_.isEmpty())
        start();
    return cache_;
}

void RedirectProviderLookup::forgetAddress()
{
    ++generation_;
    cache_.clear();
    lastFailure_.reset();
}

void RedirectProviderLookup::start()
{
    // No lookup starts without a transfer, after ending, while one is running, or when a URL is
    // already cached.
    if (!transfer_ || ended_ || running_ || !cache_.isEmpty())
        return;
    if (lastFailure_ && std::chrono::steady_clock::now() - *lastFailure_ < retryPause_)
        return;
    // A finished earlier worker must be joined before its std::thread is reassigned, since
    // assigning to a joinable thread terminates the program.
    if (worker_.joinable())
        worker_.join();
    running_ = true;
    // Values are copied before the thread starts so the worker reads no members; the transfer is
    // passed by reference and must outlive the lookup.
    const uint64_t generation = generation_;
    const EnvironmentType environment = account_->environment();
    IHttpTransfer& transfer = *transfer_;
    const int32_t timeout = timeoutSeconds_;
    worker_ = std::thread([this, generation, environment, &transfer, timeout] {
        std::string href;
        const ErrorCode result = lookupEndpoint(ServiceEndpointId::TamRedirectProvider, environment, transfer, href, {},
                                                timeout);
        QMetaObject::invokeMethod(
            this,
            [this, generation, result, href] {
                running_ = false;
                // An answer for an environment that has changed meanwhile.
                if (generation != generation_)
                    return;
                if (result.failed()) {
                    lastFailure_ = std::chrono::steady_clock::now();
                    logRecord(spdlog::level::warn, "Fetching redirect provider url failed: {}", result);
                    return;
                }
                lastFailure_.reset();
                cache_ = QString::fromStdString(href);
                emit redirectProviderURLChanged(cache_);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace Tarvoline::Zelk

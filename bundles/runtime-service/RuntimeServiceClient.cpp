/*
 * Tracks each request sent to the engine from start to answer. send takes a module-wide id and
 * stores a PendingPromise under it in pendingPromises_. Only then does it hand the request to the
 * connection, so an answer arriving at once on the polling thread finds its entry. Answers come
 * back through onAnswer, which verifies tickets, logs arrival and fulfils the matching promise
 * through setPendingResult; failPendingRequests fills every open promise with a failed answer
 * instead. In this file, entries leave the map only through removePendingResult. mutex_ guards the
 * map and the handlers between the host threads that send and the thread that polls.
 */
#include "RuntimeServiceClient.h"

#include "foundation/LogRecord.h"

#include <spdlog/spdlog.h>

#include <atomic>

namespace Tarvoline::Zelk {

namespace {

// One counter for the whole module, so ids differ across every client instance until the counter
// wraps.
std::atomic<int32_t> nextRequestID{0};

// A function-local static built on first use, so the default constructor can bind clock_ to an
// object that lives until the program ends.
const Clock& systemClock()
{
    static const SystemClock clock;
    return clock;
}

}  // namespace

// fetch_add returns the old value: the first call gives 0, the next 1. Past the largest int32_t
// the atomic wraps to negative ids, and a wrapped id still pending in the map is caught by send's
// duplicate check.
int32_t takeRequestID() { return nextRequestID.fetch_add(1); }

RuntimeServiceClient::RuntimeServiceClient(const Clock& clock) : clock_(clock) { }

RuntimeServiceClient::RuntimeServiceClient() : RuntimeServiceClient(systemClock()) { }

RuntimeServiceClient::~RuntimeServiceClient() = default;

ErrorCode RuntimeServiceClient::connect(std::shared_ptr<IRuntimeConnection> connection,
                                        const BundleClientIdentity& identity, const TicketKeyConfiguration* keys)
{
    // Everything is stored before the null check, so even a failed connect leaves senderID_, the
    // names and keys_ set.
    connection_ = std::move(connection);
    keys_ = keys;
    applicationName_ = identity.applicationName;
    applicationVersion_ = identity.applicationVersion;
    allowMultipleInstances_ = identity.allowMultipleInstances;
    senderID_ = identity.senderID;
    if (!connection_)
        return makeZelkError(ZelkErrorCode::GeneralFailure, "no connection");
    return connection_->connect({identity.clientAppID(), senderID_, applicationName_, applicationVersion_});
}

void RuntimeServiceClient::disconnect()
{
    // Without a connection this does nothing.
    if (connection_)
        connection_->disconnect(senderID_);
}

void RuntimeServiceClient::setSessionChangedHandler(std::function<void(bool)> handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sessionChangedHandler_ = std::move(handler);
}

void RuntimeServiceClient::removePendingResult(int32_t requestID)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pendingPromises_.erase(requestID);
}

size_t RuntimeServiceClient::pendingCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pendingPromises_.size();
}

void RuntimeServiceClient::failPendingRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Fulfilled entries are skipped because a promise may be set only once. The entries stay in
    // the map so they can still be removed by id.
    for (auto& [requestID, pending] : pendingPromises_) {
        if (pending.fulfilled)
            continue;
        spdlog::error("The engine has gone: {} request {} failed", handlerName(pending.kind), requestID);
        pending.promise.set_value(failedResponse(pending.kind));
        pending.fulfilled = true;
    }
}

void RuntimeServiceClient::pollConnection()
{
    if (connection_)
        connection_->pollClientChannel();
}

int RuntimeServiceClient::connectionWakeupFd() { return connection_ ? connection_->wakeupFd() : -1; }

bool RuntimeServiceClient::engineStillRunning() { return connection_ && connection_->engineStillRunning(); }

RuntimeServiceClient::Started RuntimeServiceClient::send(RuntimeRequest request)
{
    // The kind is read before the variant is modified or moved.
    const RuntimeRequestKind kind = kindOf(request);
    Started started;
    started.requestID = takeRequestID();
    // Writes the id into whichever message alternative the variant currently holds.
    std::visit([&](auto& message) { message.requestID = started.requestID; }, request);
    spdlog::info("Starting {} for requestID {}", senderName(kind), started.requestID);
    std::promise<RuntimeResponse>* promise = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // try_emplace inserts only when the id is free; the new entry holds a fresh, unfulfilled
        // promise of this kind.
        auto [entry, inserted] = pendingPromises_.try_emplace(started.requestID, PendingPromise{kind, {}, false});
        if (!inserted) {
            // The id is taken: this request can never be told apart from the one before it.
            std::promise<RuntimeResponse> failed;
            failed.set_value(failedResponse(kind));
            started.future = failed.get_future();
            return started;
        }
        promise = &entry->second.promise;
        // The future is taken under the lock, before any answer can reach the promise.
        started.future = promise->get_future();
    }
    // The promise stays where it is until this thread's own failure below or the delivery.
    ErrorCode sent = makeZelkError(ZelkErrorCode::GeneralFailure, "no connection");
    if (connection_) {
        // Every message carries this client's sender id, whatever its kind.
        std::visit([&](auto& message) { message.senderID = senderID_; }, request);
        sent = connection_->send(request);
    }
    if (sent.failed()) {
        logRecord(spdlog::level::err, "Failed to submit {} request for requestID {}: {}", senderName(kind),
                  started.requestID, sent);
        std::lock_guard<std::mutex> lock(mutex_);
        auto entry = pendingPromises_.find(started.requestID);
        // Between the two locks, an answer or failPendingRequests may already have set the
        // promise, or the entry may be gone; a second set_value would throw.
        if (entry != pendingPromises_.end() && !entry->second.fulfilled) {
            entry->second.promise.set_value(failedResponse(kind));
            entry->second.fulfilled = true;
        }
    }
    return started;
}

void RuntimeServiceClient::setPendingResult(RuntimeRequestKind kind, const char* name, int32_t requestID,
                                            RuntimeResponse response)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = pendingPromises_.find(requestID);
    // An unknown id is only logged: the request was never sent from here or its entry was already
    // removed.
    if (entry == pendingPromises_.end()) {
        spdlog::error("No promise found for {} request {}", name, requestID);
        return;
    }
    PendingPromise& pending = entry->second;
    // An answer of another kind under a known id is dropped, so a promise never receives a
    // response type its waiter does not expect.
    if (pending.kind != kind) {
        spdlog::error("Error setting {} result promise: {}", name, "the request is of another kind");
        return;
    }
    if (pending.fulfilled) {
        spdlog::error("Error setting {} result promise: {}", name, "the promise has been satisfied already");
        return;
    }
    pending.promise.set_value(std::move(response));
    pending.fulfilled = true;
}

void RuntimeServiceClient::onAnswer(RuntimeResponse answer)
{
    // Only the ticket is checked here, where the keys and the clock are: a token that does not
    // verify turns its success false before the arrival line.
    if (auto* ticket = std::get_if<RequestAuthorizationTicketResponseMessage>(&answer))
        verifyTicket(*ticket, keys_, clock_);
    const RuntimeRequestKind kind = kindOf(answer);
    int32_t requestID = -1;
    // withRuntimeKind turns the runtime kind into a compile-time tag whose Answer type picks the
    // variant alternative. std::get cannot miss, because kind came from this same variant.
    // requestID stays -1 only if no kind matches.
    withRuntimeKind(kind, [&](auto k) {
        const auto& message = std::get<typename decltype(k)::Answer>(answer);
        k.logArrival(message);
        requestID = message.requestID;
    });
    setPendingResult(kind, handlerName(kind), requestID, std::move(answer));
}

void RuntimeServiceClient::onSessionChanged(const SessionChangedMessage& message)
{
    spdlog::info("Session changed notification received: isLoggedIn={}", message.isLoggedIn);
    // The handler is copied under the lock and called after release, so a handler that calls
    // setSessionChangedHandler does not block on mutex_.
    std::function<void(bool)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = sessionChangedHandler_;
    }
    if (handler)
        handler(message.isLoggedIn);
}

void RuntimeServiceClient::onGetUsageLoggingConsentResponse(const GetUsageLoggingConsentResponseMessage& message)
{
    spdlog::info("Get usage logging consent result received for requestID {}: consentGiven={}", message.requestID,
                 message.consentGiven);
    // The bundle never asks the engine, so there is never a promise for this answer.
    spdlog::error("No promise found for {} request {}", "get usage logging consent", message.requestID);
}

void RuntimeServiceClient::onUsageLoggingConsentChanged(const UsageLoggingConsentChangedMessage& message)
{
    spdlog::info("Usage logging consent changed notification received: consentGiven={}", message.consentGiven);
    // Copied under the lock, as for the session handler; while no handler is set, the notification
    // produces only the log line.
    std::function<void(bool)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = usageLoggingConsentChangedHandler_;
    }
    if (handler)
        handler(message.consentGiven);
}

}  // namespace Tarvoline::Zelk

/*
 * Carries runtime requests to the engine and turns what comes back into calls on the owning
 * response handler. send encodes a request by its kind and writes it to the client channel while
 * holding sendMutex_. disconnect takes the same lock, so a send and a disconnect never overlap.
 * The base connection leaves some incoming messages to onOtherMessage. These are matched first
 * against each kind's answer type and then against the three notification types, and each is
 * decoded before the owner sees it.
 */
#include "RuntimeServiceConnection.h"

#include "ipc/Vocabulary.h"

namespace Tarvoline::Zelk {

namespace {

// Decodes the payload into Record and calls the given member on the owner. A payload that does not
// decode returns an IPC failure named by the message type, and the handler is not called.
template <typename Record>
ErrorCode dispatch(const IPCMessageData& message, IRuntimeResponseHandler& owner,
                   void (IRuntimeResponseHandler::*handle)(const Record&))
{
    std::optional<Record> record = Record::fromJson(message.payload);
    if (!record)
        return makeZelkError(ZelkErrorCode::IpcFailure, message.messageType);
    (owner.*handle)(*record);
    return {};
}

}  // namespace

RuntimeServiceConnection::RuntimeServiceConnection(IRuntimeResponseHandler& owner, bool allowMultipleInstances)
    : EngineConnection({ClientType::RuntimeClient, "Runtime client {} disconnected"}, allowMultipleInstances),
      owner_(owner)
{
}

ErrorCode RuntimeServiceConnection::connect(const ClientRecord& client)
{
    if (connectToEngine(client.senderID).failed())
        return {};
    return EngineConnection::connect(client);
}

void RuntimeServiceConnection::disconnect(const std::string& senderID)
{
    std::lock_guard<std::mutex> lock(sendMutex_);
    EngineConnection::disconnect(senderID);
}

ErrorCode RuntimeServiceConnection::send(const RuntimeRequest& request)
{
    ErrorCode result;
    // The runtime kind selects a compile-time tag whose Request type and requestType name the
    // encoder and the wire message type.
    withRuntimeKind(kindOf(request), [&](auto kind) {
        using Kind = decltype(kind);
        std::optional<nlohmann::json> payload = Kind::Request::toJson(std::get<typename Kind::Request>(request));
        // Encoding happens before the lock is taken, so a record that does not encode fails
        // without waiting on sendMutex_.
        if (!payload) {
            result = makeZelkError(ZelkErrorCode::IpcFailure, Kind::requestType);
            return;
        }
        std::lock_guard<std::mutex> lock(sendMutex_);
        // The channel is checked under the lock, because disconnect may be clearing it on another
        // thread.
        if (!clientChannel()) {
            result = makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed, Kind::requestType,
                                   "no connection to the engine");
            return;
        }
        result = clientChannel()->send(Kind::requestType, *payload);
    });
    return result;
}

ErrorCode RuntimeServiceConnection::pollClientChannel()
{
    // Cleared first: whatever arrives while the messages are handled wakes the poller again.
    if (ClientChannel* channel = clientChannel())
        channel->clearWakeup();
    return EngineConnection::pollClientChannel();
}

int RuntimeServiceConnection::wakeupFd()
{
    ClientChannel* channel = clientChannel();
    return channel ? channel->wakeupFd() : -1;
}

bool RuntimeServiceConnection::engineStillRunning()
{
    const std::string suffix = engineIdSuffix();
    // With no engine id suffix there is nothing to look for, so the engine counts as not running.
    if (suffix.empty())
        return false;
    if (!liveness_)
        liveness_ = std::make_unique<EngineLocator>();
    return liveness_->stillRunning(suffix);
}

ErrorCode RuntimeServiceConnection::onOtherMessage(const IPCMessageData& message)
{
    const std::string& type = message.messageType;
    std::optional<ErrorCode> answered;
    // Every kind is visited, but once answered is set the later visits return at once. A matching
    // type whose payload does not decode yields an IPC failure; it does not fall through to the
    // notification checks.
    forEachRuntimeKind([&](auto kind) {
        using Kind = decltype(kind);
        if (answered || type != Kind::answerType)
            return;
        std::optional<typename Kind::Answer> record = Kind::Answer::fromJson(message.payload);
        if (!record) {
            answered = makeZelkError(ZelkErrorCode::IpcFailure, message.messageType);
            return;
        }
        owner_.onAnswer(RuntimeResponse(std::in_place_type<typename Kind::Answer>, std::move(*record)));
        answered = ErrorCode();
    });
    if (answered)
        return *answered;
    using H = IRuntimeResponseHandler;
    if (type == kMsgSessionChanged)
        return dispatch(message, owner_, &H::onSessionChanged);
    if (type == kMsgGetUsageLoggingConsentResponse)
        return dispatch(message, owner_, &H::onGetUsageLoggingConsentResponse);
    if (type == kMsgUsageLoggingConsentChanged)
        return dispatch(message, owner_, &H::onUsageLoggingConsentChanged);
    // A message type nothing here knows is ignored and reported as success.
    return {};
}

}  // namespace Tarvoline::Zelk

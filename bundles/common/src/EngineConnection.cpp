#include "bundles/EngineConnection.h"

#include "client/ClientIdentity.h"
#include "ipc/IPCAddress.h"
#include "ipc/Vocabulary.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

EngineConnection::EngineConnection(EngineConnectionTraits traits, bool allowMultipleInstances)
    : traits_(traits), allowMultipleInstances_(allowMultipleInstances)
{
}

EngineConnection::~EngineConnection()
{
    // The keep-alive thread pings on the request channel: it goes first.
    keepAlive_.reset();
    clientChannel_.reset();
    requestChannel_.reset();
}

std::string EngineConnection::engineIdSuffix() const
{
    std::lock_guard<std::mutex> lock(suffixMutex_);
    return engineIdSuffix_;
}

void EngineConnection::setEngineIdSuffix(const std::string& suffix)
{
    std::lock_guard<std::mutex> lock(suffixMutex_);
    engineIdSuffix_ = suffix;
}

bool EngineConnection::engineRunning()
{
    std::optional<std::string> suffix = locator_->find();
    if (suffix)
        setEngineIdSuffix(*suffix);
    return suffix.has_value();
}

std::string EngineConnection::clientAddress(const std::string& name) const
{
    return makeClientIPCAddress(name, engineIdSuffix());
}

void EngineConnection::replaceRequestChannel()
{
    requestChannel_.reset();
    requestChannel_ = std::make_unique<EngineServiceChannel>(senderID_, engineIdSuffix());
}

ErrorCode EngineConnection::connectToEngine(const std::string& senderID)
{
    senderID_ = senderID;
    locator_ = std::make_unique<EngineLocator>();
    ErrorCode result = ensureEngineRunning();
    if (result.failed())
        return result;
    replaceRequestChannel();
    result = openEngineChannel();
    if (result.failed())
        return result;
    result = pingEngine(kPingLimit);
    if (result.failed())
        return result;
    if (pingAnswered_)
        return {};

    // The ping ended without an answer from the engine's address: an engine that runs but
    // does not answer is a failure; one that has gone is started once more.
    if (engineRunning())
        return makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed);
    const std::string previousSuffix = engineIdSuffix();
    if (ensureEngineRunning().failed())
        return makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed);
    if (engineIdSuffix() != previousSuffix) {
        replaceRequestChannel();
        result = openEngineChannel();
        if (result.failed())
            return result;
    }
    if (pingEngine(kPingLimit).failed())
        return makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed);
    return {};
}

ErrorCode EngineConnection::ensureEngineRunning()
{
    if (engineRunning()) {
        spdlog::info("Dudever Aduriz is running");
        return {};
    }
    spdlog::info("Dudever Aduriz isn't running. Launching");
    // Bounded: an engine that dies while starting must not hold the host's thread for ever.
    std::string suffix;
    ErrorCode launched = locator_->launchAndWait(suffix, kStartPoll, kStartLimit);
    setEngineIdSuffix(suffix);
    return launched;
}

ErrorCode EngineConnection::openEngineChannel() { return requestChannel_->open(kReceiveTimeout); }

ErrorCode EngineConnection::pingEngine(std::chrono::milliseconds limit)
{
    if (!requestChannel_)
        return {};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ErrorCode result;
    while (!pingAnswered_) {
        spdlog::info("Sending ping to Dudever Aduriz");
        result = sendPing();
        sleepMilliseconds(static_cast<int>(kPingPause.count()));
        if (!pingAnswered_ && !engineRunning()) {
            result = makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    return result;
}

ErrorCode EngineConnection::request(const std::string& messageType, const nlohmann::json& payload)
{
    if (!requestChannel_)
        return {};
    IPCMessageData reply;
    ErrorCode sent = requestChannel_->request(messageType, payload, reply);
    if (sent.failed())
        return sent;
    return onMessage(reply);
}

ErrorCode EngineConnection::sendPing()
{
    if (!requestChannel_)
        return makeZelkError(ZelkErrorCode::IpcFailure, kMsgPing, "no request channel");
    return request(kMsgPing, nullptr);
}

ErrorCode EngineConnection::connect(const ClientRecord& client)
{
    if (!requestChannel_)
        return {};
    ClientIdentity identity{client.clientAppID,        client.senderID,    client.applicationName,
                            client.applicationVersion, traits_.clientType, allowMultipleInstances_};
    ConnectMessage message = identity.connectMessage();
    message.protocolVersion = ProtocolVersion{0, 1};
    // The reply is handled by onMessage; only its effect counts.
    if (std::optional<nlohmann::json> payload = ConnectMessage::toJson(message))
        request(kMsgConnect, *payload);
    if (!connected_)
        return makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed);

    keepAlive_.reset();
    // The check runs on the keep-alive thread: it has a locator of its own.
    auto locator = std::make_shared<EngineLocator>();
    keepAlive_ = std::make_unique<PeriodicTaskThread>([this] { sendPing(); },
                                                      [locator] { return locator->find().has_value(); },
                                                      keepAlivePeriod_);
    return {};
}

void EngineConnection::disconnect(const std::string& senderID)
{
    if (keepAlive_)
        keepAlive_->stop();
    connected_ = false;
    // The object's own channel first: an object ended right after it was made may still be
    // taking on that channel's connection, and its close gives that up at once.
    clientChannel_.reset();
    requestChannel_.reset();
    spdlog::info(fmt::runtime(traits_.disconnectedText), senderID);
}

ErrorCode EngineConnection::openClientChannel()
{
    // The engine listens at the senderID for this client before it answers "connect": the
    // channel waits for its connection, for a host may end the object at once.
    clientChannel_.reset();
    clientChannel_ = std::make_unique<ClientChannel>(senderID_, senderID_, "");
    return clientChannel_->open(true);
}

ErrorCode EngineConnection::pollClientChannel()
{
    if (!clientChannel_)
        return {};
    ErrorCode result = clientChannel_->poll();
    for (const IPCMessageData& message : clientChannel_->takeAll()) {
        ErrorCode handled = onMessage(message);
        if (result.ok())
            result = handled;
    }
    return result;
}

ErrorCode EngineConnection::onMessage(const IPCMessageData& message)
{
    if (message.messageType == kMsgPingRsp) {
        if (message.IPCSocketAddress == makeZelkServiceAddress(engineIdSuffix())) {
            spdlog::info("ping response received in {}: from zelk service", senderID_);
            pingAnswered_ = true;
        }
        return {};
    }
    if (message.messageType == kMsgConnectResponse) {
        spdlog::info("Got client connect response");
        std::optional<ConnectResponseMessage> response = ConnectResponseMessage::fromJson(message.payload);
        if (!response)
            return makeZelkError(ZelkErrorCode::IpcFailure, kMsgConnectResponse);
        if (response->connectionSuccesful) {
            openClientChannel();
            environmentType_ = response->environmentType;
            connected_ = true;
        } else {
            spdlog::error("ERROR: connecting {} to dudever aduriz", senderID_);
        }
        return {};
    }
    return onOtherMessage(message);
}

ErrorCode EngineConnection::onOtherMessage(const IPCMessageData&) { return {}; }

}  // namespace Tarvoline::Zelk

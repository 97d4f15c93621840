#include "bundles/EngineConnection.h"

#include "foundation/PlatformServices.h"
#include "ipc/IPCAddress.h"

#include <spdlog/spdlog.h>

#include <thread>

namespace Tarvoline::Zelk {

EngineConnection::EngineConnection(EngineConnectionTraits traits, bool allowMultipleInstances)
    : traits_(traits), allowMultipleInstances_(allowMultipleInstances)
{
}

EngineConnection::~EngineConnection()
{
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
    std::string suffix;
    if (!launcher_->isLicenseEngineRunning(suffix))
        return false;
    setEngineIdSuffix(suffix);
    return true;
}

std::string EngineConnection::clientAddress(const std::string& name) const
{
    return makeClientIPCAddress(name, engineIdSuffix());
}

void EngineConnection::replaceRequestChannel()
{
    requestChannel_.reset();
    requestChannel_ = std::make_unique<IPCSocket>(this, senderID_, IPCSocketRole::RequestClient);
}

ErrorCode EngineConnection::connectToEngine(const std::string& senderID)
{
    senderID_ = senderID;
    launcher_ = std::make_unique<ApplicationLauncher>();
    ErrorCode result = ensureEngineRunning();
    if (result.failed())
        return result;
    replaceRequestChannel();
    result = openEngineChannel();
    if (result.failed())
        return result;
    result = pingEngine(kPingLimitMs);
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
    if (pingEngine(kPingLimitMs).failed())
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
    std::string suffix;
    ErrorCode launched = launcher_->launchLicenseEngine(suffix);
    setEngineIdSuffix(suffix);
    if (launched.failed())
        return launched;
    // An engine that dies while starting must not hold the host's thread for ever.
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!engineRunning()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return makeZelkError(ZelkErrorCode::StartLicenseEngineFailed, "", "the engine did not start");
        sleepMilliseconds(kStartPollMs);
    }
    return {};
}

ErrorCode EngineConnection::openEngineChannel()
{
    ErrorCode result = requestChannel_->open();
    if (result.failed())
        return result;
    result = requestChannel_->setReceiveTimeout(kReceiveTimeoutMs);
    if (result.failed())
        return result;
    return requestChannel_->dial(makeZelkServiceAddress(engineIdSuffix()));
}

ErrorCode EngineConnection::pingEngine(int limitMs)
{
    if (!requestChannel_)
        return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    ErrorCode result;
    while (!pingAnswered_) {
        spdlog::info("Sending ping to Dudever Aduriz");
        result = sendPing();
        sleepMilliseconds(kPingPauseMs);
        if (!pingAnswered_ && !engineRunning()) {
            result = makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    return result;
}

ErrorCode EngineConnection::sendPing()
{
    if (!requestChannel_)
        return makeZelkError(ZelkErrorCode::IpcFailure, "no request channel");
    return requestChannel_->sendRequest("ping", "", nullptr);
}

ErrorCode EngineConnection::connect(const ClientRecord& client)
{
    if (!requestChannel_)
        return {};
    connectMessage_.clientAppID = client.clientAppID;
    connectMessage_.senderID = client.senderID;
    connectMessage_.applicationName = client.applicationName;
    connectMessage_.applicationVersion = client.applicationVersion;
    connectMessage_.allowMultipleInstances = allowMultipleInstances_;
    connectMessage_.protocolVersion = ProtocolVersion{0, 1};
    connectMessage_.processID = platformServices().processId();
    connectMessage_.value = static_cast<int32_t>(traits_.clientType);
    std::optional<nlohmann::json> payload = ConnectMessage::toJson(connectMessage_);
    if (payload)
        requestChannel_->sendRequest("connect", "", *payload);
    if (!connected_)
        return makeZelkError(ZelkErrorCode::LicenseEngineConnectionFailed);

    keepAlive_.reset();
    keepAlive_ = std::make_unique<PeriodicTaskThread>(
        [this] { sendPing(); },
        [this] {
            std::string ignored;
            return launcher_->isLicenseEngineRunning(ignored);
        },
        keepAlivePeriod_);
    return {};
}

ErrorCode EngineConnection::disconnect(const std::string& senderID)
{
    if (keepAlive_)
        keepAlive_->stop();
    connected_ = false;
    requestChannel_.reset();
    clientChannel_.reset();
    spdlog::info(fmt::runtime(traits_.disconnectedText), senderID);
    return {};
}

ErrorCode EngineConnection::openClientChannel()
{
    clientChannel_.reset();
    clientChannel_ = std::make_unique<IPCSocket>(this, senderID_, IPCSocketRole::PairClient);
    ErrorCode result = clientChannel_->open();
    if (result.failed())
        return result;
    return clientChannel_->dial(senderID_);
}

ErrorCode EngineConnection::pollClientChannel()
{
    if (!clientChannel_)
        return {};
    return clientChannel_->processIncomingMessages();
}

ErrorCode EngineConnection::onMessage(const IPCMessageData& message)
{
    if (message.messageType == "pingRsp") {
        if (message.IPCSocketAddress == makeZelkServiceAddress(engineIdSuffix())) {
            spdlog::info("ping response received in {}: from zelk service", senderID_);
            pingAnswered_ = true;
        }
        return {};
    }
    if (message.messageType == "connectResponse") {
        spdlog::info("Got client connect response");
        std::optional<ConnectResponseMessage> response = ConnectResponseMessage::fromJson(message.payload);
        if (!response)
            return makeZelkError(ZelkErrorCode::IpcFailure, "connectResponse");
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

ErrorCode EngineConnection::onOtherMessage(const IPCMessageData&)
{
    return {};
}

}  // namespace Tarvoline::Zelk

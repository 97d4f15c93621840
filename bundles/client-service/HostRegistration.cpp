/*
 * Keeps one host's place with the engine: initialise makes the connection, registers the log,
 * derives the sender id through that connection and connects, undoing the connection and the log
 * on any failure. terminate, and the destructor after it, disconnect and unregister. openTAM and
 * the version warning need the connection still held. The copied name, version and sender id label
 * every log line and every message.
 */
#include "HostRegistration.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

// The character between the application's version and the word after it in the registration's
// own log lines.
constexpr char kNoBreakSpace[] = "\xC2\xA0";

// A null string from the host becomes empty, so a missing name or version joins as nothing.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

HostRegistration::HostRegistration(IBaseInterface* hostContext) : hostContext_(hostContext) { }

HostRegistration::~HostRegistration()
{
    // The last release reaches here from a host written in C: nothing may escape.
    try {
        // terminate does nothing unless initialise succeeded; disconnect then returns at once when
        // the connection is already gone.
        terminate();
        disconnect();
        std::lock_guard<std::mutex> lock(logMutex_);
        unregisterBundleLog(logRegistration_);
    } catch (...) {
    }
}

bool HostRegistration::initialise(IClientInfo* clientInfo)
{
    if (!clientInfo)
        return false;
    const std::string name = textOf(clientInfo->getApplicationName());
    const std::string version = textOf(clientInfo->getApplicationVersion());
    const bool allowMultiple = clientInfo->allowsMultipleInstances();

    // Made before the identity because the sender id is derived through this connection's
    // clientAddress.
    connection_ = std::make_shared<ZelkServiceConnection>(allowMultiple);
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        // Registered under name and version joined directly, e.g. "App" and "1.2" give "App1.2".
        logRegistration_ = registerBundleLog(BundleLogKind::ClientService, hostContext_, name + version);
    }
    // The lambda captures its own copy of the pointer, not this or the member.
    const std::shared_ptr<ZelkServiceConnection> connection = connection_;
    BundleClientIdentity identity(name, version, allowMultiple, "lic",
                                  [connection](const std::string& text) { return connection->clientAddress(text); });
    // Stays at its default, which ok() accepts, when the identity is valid.
    ErrorCode result;
    if (identity.valid)
        takeIdentity(identity);
    else
        result = makeZelkError(ZelkErrorCode::GeneralFailure, "no unique client id");
    if (result.ok())
        result = connection_->connectToEngine(identity.senderID);
    if (result.ok())
        result = connect();
    if (result.ok()) {
        initialised_ = true;
        return true;
    }
    // initialised_ stays false here, so a later terminate does nothing.
    logErrorText(result);
    disconnect();
    std::lock_guard<std::mutex> lock(logMutex_);
    unregisterBundleLog(logRegistration_);
    return false;
}

void HostRegistration::terminate()
{
    if (!initialised_)
        return;
    disconnect();
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        unregisterBundleLog(logRegistration_);
    }
    initialised_ = false;
}

void HostRegistration::takeIdentity(const BundleClientIdentity& identity)
{
    applicationName_ = identity.applicationName;
    applicationVersion_ = identity.applicationVersion;
    allowMultipleInstances_ = identity.allowMultipleInstances;
    senderID_ = identity.senderID;
    spdlog::info("Initialising client {}{}{}with senderID {} allows multiple: {}", applicationName_,
                 applicationVersion_, kNoBreakSpace, senderID_, allowMultipleInstances_);
}

ErrorCode HostRegistration::connect()
{
    spdlog::info("Connecting client {}{}{}with senderID {}", applicationName_, applicationVersion_, kNoBreakSpace,
                 senderID_);
    ErrorCode result = connection_->connect(
        {applicationName_ + applicationVersion_, senderID_, applicationName_, applicationVersion_});
    // Only a successful connect updates the environment; otherwise it keeps its earlier value.
    if (result.ok())
        environmentType_ = connection_->environmentType();
    return result;
}

void HostRegistration::disconnect()
{
    if (!connection_)
        return;
    spdlog::info("Disconnecting client {}{}{}with senderID {}", applicationName_, applicationVersion_, kNoBreakSpace,
                 senderID_);
    connection_->disconnect(senderID_);
    connection_.reset();
}

ErrorCode HostRegistration::openTAM()
{
    if (!connection_)
        return makeZelkError(ZelkErrorCode::GeneralFailure, "no connection");
    return connection_->sendOpenTAM(senderID_);
}

void HostRegistration::sendShowMinimumVersionWarning()
{
    if (connection_)
        connection_->sendShowMinimumVersionWarning(senderID_);
}

}  // namespace Tarvoline::Zelk

/*
 * Holds a host's identity towards the engine in steps the caller orders: initialise copies the
 * identity and setConnection supplies the connection. connect then registers the client and
 * records the engine's environment in the shared BundleContext. Without a connection, connect and
 * openTAM give GeneralFailure and the warning is skipped. disconnect, also run by the destructor,
 * drops the connection.
 */
#include "ZelkServiceClient.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

// The character between the application's version and the word after it in the client's own
// log lines.
constexpr char kNoBreakSpace[] = "\xC2\xA0";

}  // namespace

ZelkServiceClient::ZelkServiceClient(BundleContext& context) : context_(context) { }

ZelkServiceClient::~ZelkServiceClient() { disconnect(); }

ErrorCode ZelkServiceClient::initialise(const BundleClientIdentity& identity)
{
    applicationName_ = identity.applicationName;
    applicationVersion_ = identity.applicationVersion;
    allowMultipleInstances_ = identity.allowMultipleInstances;
    senderID_ = identity.senderID;
    spdlog::info("Initialising client {}{}{}with senderID {} allows multiple: {}", applicationName_,
                 applicationVersion_, kNoBreakSpace, senderID_, allowMultipleInstances_);
    // Always succeeds; it only copies and logs.
    return {};
}

ErrorCode ZelkServiceClient::connect()
{
    spdlog::info("Connecting client {}{}{}with senderID {}", applicationName_, applicationVersion_, kNoBreakSpace,
                 senderID_);
    // Checked after logging, so a failed attempt still shows in the log.
    if (!connection_)
        return makeZelkError(ZelkErrorCode::GeneralFailure, "no connection");
    ErrorCode result = connection_->connect(
        {applicationName_ + applicationVersion_, senderID_, applicationName_, applicationVersion_});
    if (result.ok())
        context_.environmentType = connection_->environmentType();
    return result;
}

ErrorCode ZelkServiceClient::disconnect()
{
    if (!connection_)
        return {};
    spdlog::info("Disconnecting client {}{}{}with senderID {}", applicationName_, applicationVersion_, kNoBreakSpace,
                 senderID_);
    connection_->disconnect(senderID_);
    connection_.reset();
    // Success whether or not a connection was held, so a second call is quiet.
    return {};
}

ErrorCode ZelkServiceClient::openTAM()
{
    if (!connection_)
        return makeZelkError(ZelkErrorCode::GeneralFailure, "no connection");
    return connection_->sendOpenTAM(senderID_);
}

void ZelkServiceClient::sendShowMinimumVersionWarning()
{
    if (connection_)
        connection_->sendShowMinimumVersionWarning(senderID_);
}

void ZelkServiceClient::setConnection(std::shared_ptr<ZelkServiceConnection> connection)
{
    connection_ = std::move(connection);
}

}  // namespace Tarvoline::Zelk

#pragma once

#include "ZelkServiceConnection.h"
#include "bundles/BundleClientIdentity.h"

#include <atomic>
#include <memory>
#include <string>

namespace Tarvoline::Zelk {

// What the bundle's objects share besides the connection: the environment the engine reports.
struct BundleContext {
    std::atomic<int32_t> environmentType{2};
};

// The host's identity towards the engine; its destruction disconnects it.
class ZelkServiceClient {
public:
    explicit ZelkServiceClient(BundleContext& context);
    ~ZelkServiceClient();
    ZelkServiceClient(const ZelkServiceClient&) = delete;
    ZelkServiceClient& operator=(const ZelkServiceClient&) = delete;

    ErrorCode initialise(const BundleClientIdentity& identity);
    ErrorCode connect();
    // Drops the connection after disconnecting it; success.
    ErrorCode disconnect();
    // GeneralFailure without a connection.
    ErrorCode openTAM();
    void sendShowMinimumVersionWarning();
    void setConnection(std::shared_ptr<ZelkServiceConnection> connection);

private:
    BundleContext& context_;
    std::shared_ptr<ZelkServiceConnection> connection_;
    std::string applicationName_;
    std::string applicationVersion_;
    bool allowMultipleInstances_ = false;
    std::string senderID_;
};

// Owns the client and forwards to it.
class ZelkServiceClientHandle {
public:
    explicit ZelkServiceClientHandle(std::unique_ptr<ZelkServiceClient> client) : client_(std::move(client)) { }

    ErrorCode initialise(const BundleClientIdentity& identity) { return client_->initialise(identity); }
    ErrorCode connect() { return client_->connect(); }
    ErrorCode disconnect() { return client_->disconnect(); }
    ErrorCode openTAM() { return client_->openTAM(); }
    void sendShowMinimumVersionWarning() { client_->sendShowMinimumVersionWarning(); }
    void setConnection(std::shared_ptr<ZelkServiceConnection> connection)
    {
        client_->setConnection(std::move(connection));
    }

private:
    std::unique_ptr<ZelkServiceClient> client_;
};

}  // namespace Tarvoline::Zelk

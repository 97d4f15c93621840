#pragma once

#include <memory>
#include <string>

namespace Tarvoline::Zelk {

// A registered client's own channel (host client or runtime client).
class ClientChannel {
public:
    virtual ~ClientChannel() = default;
};

// What a registration hands to the engine core and the runtime-service handler.
struct ClientEntry {
    std::shared_ptr<ClientChannel> connection;
    std::string clientAppID;
    std::string senderID;
    std::string applicationName;
    std::string applicationVersion;
};

}  // namespace Tarvoline::Zelk

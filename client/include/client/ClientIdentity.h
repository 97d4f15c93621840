#pragma once

#include "ipc/HandshakePayloads.h"

#include <string>

namespace Tarvoline::Zelk {

// Who a host application's client is, as it tells the engine with "connect". senderID is also
// the address of its own channel, where the engine listens for it once it accepted it.
struct ClientIdentity {
    std::string clientAppID;
    std::string senderID;
    std::string applicationName;
    std::string applicationVersion;
    ClientType type = ClientType::RuntimeClient;
    bool allowMultipleInstances = false;

    // The "connect" record of this identity, with this process's id.
    ConnectMessage connectMessage() const;
};

// 32 hex digits from the system's random source (time and pid when it fails), the generated
// part of a client's identity.
std::string randomClientId();

}  // namespace Tarvoline::Zelk

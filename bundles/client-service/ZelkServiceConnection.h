#pragma once

#include "bundles/EngineConnection.h"

namespace Tarvoline::Zelk {

// The client-service bundle's connection: sends "openTAM" on its own channel and
// "showMinimumVersionWarning" on the request channel.
class ZelkServiceConnection : public EngineConnection {
public:
    explicit ZelkServiceConnection(bool allowMultipleInstances);

    // Without a client channel: success, nothing sent.
    ErrorCode sendOpenTAM(const std::string& senderID);
    // Without a request channel: success, nothing sent.
    ErrorCode sendShowMinimumVersionWarning(const std::string& value);

protected:
    ErrorCode onOtherMessage(const IPCMessageData& message) override;
};

}  // namespace Tarvoline::Zelk

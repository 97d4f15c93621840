#pragma once

#include "HostRegistration.h"
#include "bundles/RefCountedObject.h"

#include <memory>

namespace Tarvoline::Zelk {

// The levels of the client service this bundle serves: below this one.
inline constexpr int32_t kUnsupportedZelkVersion = 8;

// The object the host holds: the binary interface and its boundary (nothing thrown inside
// reaches the host, errors become 1). Its destruction terminates the registration.
class ZelkClientService : public SingleInterfaceObject<IZelkClientService> {
public:
    explicit ZelkClientService(IBaseInterface* hostContext);

    HostRegistration* registration() { return registration_.get(); }

    int32_t openTAM() override;
    int32_t terminate() override;

protected:
    const InterfaceId& interfaceId() const override { return kZelkClientServiceId; }

private:
    std::unique_ptr<HostRegistration> registration_;
};

// The factory's work: null when no object is made.
IZelkClientService* createZelkClientService(IBaseInterface* hostContext, IClientInfo* clientInfo);

}  // namespace Tarvoline::Zelk

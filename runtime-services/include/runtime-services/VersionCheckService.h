#pragma once

#include "foundation/DeferredTaskQueue.h"
#include "ipc/RuntimePayloads.h"
#include "runtime-services/ResultNotifier.h"

namespace Tarvoline::Zelk {

class EngineContext;

// Asks the backend which maintenance and major updates exist for a client's product.
class VersionCheckService {
public:
    using Completion = ResultNotifier<CheckUpdateAvailableResponseMessage>;

    VersionCheckService(EngineContext& context, DeferredTaskQueue& taskQueue);
    ~VersionCheckService();
    VersionCheckService(const VersionCheckService&) = delete;
    VersionCheckService& operator=(const VersionCheckService&) = delete;

    void checkUpdateAvailable(const CheckUpdateAvailableMessage& request, Completion completion);

private:
    EngineContext& context_;
    DeferredTaskQueue& taskQueue_;
};

}  // namespace Tarvoline::Zelk

#pragma once

#include "backend/BackendRequestPipeline.h"
#include "foundation/DeferredTaskQueue.h"
#include "ipc/RuntimePayloads.h"
#include "runtime-services/ResultNotifier.h"

namespace Tarvoline::Zelk {

class EngineContext;

// Asks the backend's version-check service which maintenance ("minor") and major updates exist
// for a client's product. The discovered address is kept for later checks. A failed check
// answers the installed version as the maintenance version and nothing else.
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
    BackendRequestPipeline pipeline_;
};

// The answer for a version-check reply (plain JSON): the "version" and links of its "minor"
// and "major" objects; without a maintenance version, the installed one.
CheckUpdateAvailableResponseMessage readVersionCheckAnswer(const CheckUpdateAvailableMessage& request,
                                                           const nlohmann::json& answer);

}  // namespace Tarvoline::Zelk

#include "runtime-services/VersionCheckService.h"

namespace Tarvoline::Zelk {

VersionCheckService::VersionCheckService(EngineContext& context, DeferredTaskQueue& taskQueue)
    : context_(context), taskQueue_(taskQueue)
{
}

VersionCheckService::~VersionCheckService() = default;

void VersionCheckService::checkUpdateAvailable(const CheckUpdateAvailableMessage& request, Completion completion)
{
    CheckUpdateAvailableResponseMessage response;
    response.requestID = request.requestID;
    response.maintenanceVersion = request.version;
    completion(response);
}

}  // namespace Tarvoline::Zelk

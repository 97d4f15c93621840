#include "runtime-services/HubContentService.h"

namespace Tarvoline::Zelk {

HubContentService::HubContentService(EngineContext& context, DeferredTaskQueue& taskQueue)
    : context_(context), taskQueue_(taskQueue)
{
}

HubContentService::~HubContentService() = default;

void HubContentService::downloadHubContent(const DownloadHubContentMessage& request, Completion completion)
{
    // Not available yet: answered at once without content.
    DownloadHubContentResponseMessage response;
    response.requestID = request.requestID;
    response.success = false;
    completion(response);
}

std::string HubContentService::requestKey(const DownloadHubContentMessage& request)
{
    return request.company + "-" + request.applicationName + "-" + request.applicationDerivate;
}

}  // namespace Tarvoline::Zelk

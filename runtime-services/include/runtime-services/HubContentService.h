#pragma once

#include "foundation/DeferredTaskQueue.h"
#include "ipc/RuntimePayloads.h"
#include "runtime-services/ResultNotifier.h"

#include <string>

namespace Tarvoline::Zelk {

class EngineContext;

// Hub content for runtime clients.
//
// What the runtime-service handler relies on (keep these when filling the service in):
// - constructed with the engine context and the handler's queue, both outliving the service;
//   every waiting step of a request is a task posted on that queue (the engine ends only once
//   the queue is empty, and destroys the queued tasks before the service);
// - downloadHubContent calls `completion` exactly once, on the engine thread, before it
//   returns or later from a task of the queue;
// - requestKey gives the request key that the handler shows in its log line.
class HubContentService {
public:
    using Completion = ResultNotifier<DownloadHubContentResponseMessage>;

    HubContentService(EngineContext& context, DeferredTaskQueue& taskQueue);
    ~HubContentService();
    HubContentService(const HubContentService&) = delete;
    HubContentService& operator=(const HubContentService&) = delete;

    void downloadHubContent(const DownloadHubContentMessage& request, Completion completion);

    static std::string requestKey(const DownloadHubContentMessage& request);

private:
    EngineContext& context_;
    DeferredTaskQueue& taskQueue_;
};

}  // namespace Tarvoline::Zelk

#include "runtime-services/MidiRemoteScriptsService.h"

namespace Tarvoline::Zelk {

MidiRemoteScriptsService::MidiRemoteScriptsService(EngineContext& context, DeferredTaskQueue& taskQueue)
    : context_(context), taskQueue_(taskQueue)
{
}

MidiRemoteScriptsService::~MidiRemoteScriptsService() = default;

void MidiRemoteScriptsService::downloadMidiRemoteScripts(const DownloadMidiRemoteScriptsMessage& request,
                                                         Completion completion)
{
    // Not available yet: answered at once without scripts.
    DownloadMidiRemoteScriptsResponseMessage response;
    response.requestID = request.requestID;
    response.success = false;
    completion(response);
}

}  // namespace Tarvoline::Zelk

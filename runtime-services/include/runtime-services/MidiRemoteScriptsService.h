#pragma once

#include "foundation/DeferredTaskQueue.h"
#include "ipc/RuntimePayloads.h"
#include "runtime-services/ResultNotifier.h"

namespace Tarvoline::Zelk {

class EngineContext;

// The MIDI remote scripts for runtime clients.
//
// What the runtime-service handler relies on (keep these when filling the service in):
// - constructed with the engine context and the handler's queue, both outliving the service;
//   every waiting step of a request is a task posted on that queue (the engine ends only once
//   the queue is empty, and destroys the queued tasks before the service);
// - downloadMidiRemoteScripts calls `completion` exactly once, on the engine thread, before
//   it returns or later from a task of the queue.
class MidiRemoteScriptsService {
public:
    using Completion = ResultNotifier<DownloadMidiRemoteScriptsResponseMessage>;

    MidiRemoteScriptsService(EngineContext& context, DeferredTaskQueue& taskQueue);
    ~MidiRemoteScriptsService();
    MidiRemoteScriptsService(const MidiRemoteScriptsService&) = delete;
    MidiRemoteScriptsService& operator=(const MidiRemoteScriptsService&) = delete;

    void downloadMidiRemoteScripts(const DownloadMidiRemoteScriptsMessage& request, Completion completion);

private:
    EngineContext& context_;
    DeferredTaskQueue& taskQueue_;
};

}  // namespace Tarvoline::Zelk

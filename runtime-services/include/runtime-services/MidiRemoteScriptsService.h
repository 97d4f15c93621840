#pragma once

#include "backend/BackendRequestPipeline.h"
#include "foundation/Worker.h"
#include "foundation/Crypto.h"
#include "foundation/DeferredTaskQueue.h"
#include "foundation/ErrorCode.h"
#include "ipc/RuntimePayloads.h"
#include "runtime-services/ResultNotifier.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

class EngineContext;

// One downloadable archive of a download choice.
struct MidiRemoteScriptsArtifact {
    std::string href;
    std::string version;
    std::string checksum;  // SHA-256 of the archive, hexadecimal
    std::string platform;
    int64_t fileSize = 0;
};

struct MidiRemoteScriptsDownloadChoice {
    std::string downloadChoiceId;
    std::string name;
    std::vector<MidiRemoteScriptsArtifact> artifacts;
};

// The backend's product record of the MIDI remote scripts (the "content" of its signed answer).
struct MidiRemoteScriptsProduct {
    std::string productId;
    std::string name;
    std::vector<MidiRemoteScriptsDownloadChoice> downloadChoices;

    // Every key is required; throws nlohmann::json::exception on a missing key or a wrong type.
    static MidiRemoteScriptsProduct fromJson(const nlohmann::json& value);
};

// What the download worker hands back.
struct MidiRemoteScriptsDownloadResult {
    ErrorCode result;
    std::string archivePath;  // empty unless the archive was written
    std::string cause;  // a failure's cause for the client's answer ("too large", "checksum", ...)
};

// A dotted version as integers: empty segments dropped, each segment read like strtol (leading
// blanks and a sign, up to the first non-digit); no number or beyond 32 bits gives 0.
std::vector<int32_t> parseScriptsVersion(const std::string& text);
// a > b, position by position, a missing position counting as 0.
bool isScriptsVersionNewer(const std::string& a, const std::string& b);
// The body's SHA-256 equals the hexadecimal checksum, letters in either case.
bool isArtifactChecksumValid(CryptoProvider& crypto, const std::vector<uint8_t>& body, const std::string& checksum);

// The MIDI remote scripts for runtime clients: asks the backend for the current archive, downloads
// it when the unpacked copy is older or missing, checks its size and checksum, unpacks it beside
// the current scripts and swaps it in, then records its version. Any failure leaves the current
// scripts as they were and answers with them and success false. Requests are served one at a
// time: one that arrives while another runs waits in the queue and then starts from the beginning.
//
// Constructed with the engine context and the handler's queue, both outliving the service; every
// waiting step is a task on that queue, and the completion is called exactly once per request,
// on the engine thread.
class MidiRemoteScriptsService {
public:
    using Completion = ResultNotifier<DownloadMidiRemoteScriptsResponseMessage>;

    MidiRemoteScriptsService(EngineContext& context, DeferredTaskQueue& taskQueue);
    ~MidiRemoteScriptsService();
    MidiRemoteScriptsService(const MidiRemoteScriptsService&) = delete;
    MidiRemoteScriptsService& operator=(const MidiRemoteScriptsService&) = delete;

    void downloadMidiRemoteScripts(const DownloadMidiRemoteScriptsMessage& request, Completion completion);

    // Paths of the current environment.
    std::string scriptsFolder() const;  // ".../MIDI Remote Scripts"
    std::string extractFolder() const;  // ".../MIDI Remote Scripts/scripts"
    std::string archivePath() const;  // ".../MIDI Remote Scripts/archive.zip"
    std::string versionFilePath() const;  // ".../MIDI Remote Scripts/midi-remote-scripts-version.json"

private:
    struct Request;

    void start(const std::shared_ptr<Request>& request);
    void startWhenIdle(const std::shared_ptr<Request>& request);
    void onProduct(const std::shared_ptr<Request>& request, const BackendResponse& response);
    void startDownload(const std::shared_ptr<Request>& request, const MidiRemoteScriptsArtifact& artifact);
    void onDownloaded(const std::shared_ptr<Request>& request, const MidiRemoteScriptsDownloadResult& download);
    void onExtracted(const std::shared_ptr<Request>& request, const ErrorCode& extraction);
    // Answers a failure naming the cause, with the scripts unpacked before when there are any.
    void fallBackToPreviousScripts(const std::shared_ptr<Request>& request, const std::string& cause);
    void finish(const std::shared_ptr<Request>& request, bool success, const std::string& value);

    EngineContext& context_;
    DeferredTaskQueue& taskQueue_;
    BackendRequestPipeline pipeline_;
    // A request runs (from its start to its answer); later ones wait.
    std::shared_ptr<bool> busy_;
    // The download checks; stopped and joined when the service goes.
    Worker worker_{"MidiRemoteScriptsService"};
};

}  // namespace Tarvoline::Zelk

#pragma once

#include "backend/BackendRequestPipeline.h"
#include "foundation/DeferredTaskQueue.h"
#include "foundation/Environment.h"
#include "foundation/FileStamp.h"
#include "foundation/Worker.h"
#include "ipc/RuntimePayloads.h"
#include "runtime-services/ResultNotifier.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Tarvoline::Zelk {

class EngineContext;
struct HttpDownloadResponse;
struct HttpRequest;
struct StagedImages;

// Hub content for runtime clients: fetches the hub document through the backend pipeline,
// downloads the images the shared images folder lacks, stores both in the hub content store and
// answers the path of the stored document; on any failure the document stored before, when it
// and all its images are still there.
//
// The current document is only ever replaced by one rename of a complete temporary document
// whose images are all on disk, so a reader, a failed update or a killed engine never sees a
// partial one. Requests for the same environment, request key and language run one after the
// other; the later waits on the queue and then starts over.
//
// Engine thread only. The context and the queue outlive the service; every waiting step is a
// task of the queue (the engine ends only once it is empty, and drops queued tasks before the
// service). The completion is called exactly once per request.
class HubContentService {
public:
    using Completion = ResultNotifier<DownloadHubContentResponseMessage>;

    HubContentService(EngineContext& context, DeferredTaskQueue& taskQueue);
    ~HubContentService();
    HubContentService(const HubContentService&) = delete;
    HubContentService& operator=(const HubContentService&) = delete;

    void downloadHubContent(const DownloadHubContentMessage& request, Completion completion);

    // The request key the handler shows in its log line.
    static std::string requestKey(const DownloadHubContentMessage& request);

    struct HubDownloadContext;
    using Context = std::shared_ptr<HubDownloadContext>;

private:
    using GateKey = std::tuple<EnvironmentType, std::string, std::string>;

    void start(const DownloadHubContentMessage& request, Completion completion);
    void onJsonDownloaded(const Context& context, BackendResponse& response);
    // The images of an answer, in four steps: the images folder, the asset base address, the
    // plan of what to fetch, and the completion once everything fetched has arrived.
    void downloadImages(const Context& context, const std::vector<std::string>& names);
    struct ImagePlan;
    // Whether the images folder is there or was made (a failure is logged).
    bool ensureImagesFolder(const std::string& imagesFolder);
    // Whether the asset base address is known; if not, it is looked up and downloadImages
    // starts again once it is (or the request falls back when the lookup fails).
    bool haveAssetBase(const Context& context, const std::vector<std::string>& names);
    // Sorts the names into the images already present (the context's existing images) and
    // those to fetch; false when the temporary document could not be stored first.
    bool planImages(const Context& context, const std::vector<std::string>& names, const std::string& imagesFolder,
                    bool simulation, ImagePlan& plan);
    // Starts the transfers and, once they and every other future have ended, hands the
    // results on (onImagesDownloaded) and removes the staging folder.
    void awaitImages(const Context& context, ImagePlan plan);
    // Where an image was streamed to: no path when its body came in its result; a write error
    // when it arrived but could not be stored there.
    struct StagedImage {
        std::string path;
        ErrorCode writeError;
    };

    void onImagesDownloaded(const Context& context, const std::vector<std::string>& names,
                            std::vector<HttpDownloadResponse> results, const std::vector<StagedImage>& staged);
    // Starts the transfers into a staging folder of their own; null when none started, with
    // the failure in the futures of their slots.
    std::shared_ptr<StagedImages> stageImages(const Context& context, std::vector<HttpRequest>& transfers,
                                              const std::vector<size_t>& slots,
                                              std::vector<std::future<HttpDownloadResponse>>& futures);
    // The folder of the staging folders, beside the images folder.
    std::string incomingFolder(EnvironmentType environment) const;
    // Removes the staging folders that no request of this service uses (an earlier run's).
    void removeStaleStaging(const std::string& incoming);
    // Whether the current document is the request's answer with its image members (names, as
    // the answer lists them) rewritten to the images folder, as a promotion would store it.
    bool isStoredAsIs(const HubDownloadContext& context, const std::vector<std::string>& names);
    // Writes the answer as the temporary document; whether it was written (a failure is logged).
    bool storeTemporaryDocument(const Context& context);
    void completeWithoutDownloads(const Context& context);
    ErrorCode finalizeJson(const Context& context, const std::vector<std::string>& names,
                           const std::vector<std::string>& paths);
    // Whether the request's folders may be used: none of them (from the runtime data folder
    // down) is a symbolic link or another file in a folder's place. create: the request's own
    // folder and those above it are made, without following a link. Each refusal is logged.
    bool openDataFolders(const Context& context, bool create);
    // Removes the images no stored document names (see imagesFolderTidy_).
    void removeOutdatedImages(const Context& context);
    // Answers the previous content when it is whole, else a failure naming the cause.
    void fallBackToPreviousContent(const Context& context, const std::string& cause);
    void finish(const Context& context, bool success, std::string value);
    bool simulationMode() const;
    // The names that exist in the images folder (one listing, or the last one while still true).
    std::shared_ptr<const std::unordered_set<std::string>> presentImages(const std::string& imagesFolder);
    // readLastUpdate, or the value it gave last while the file shows no change.
    int64_t lastUpdateOf(const DownloadHubContentMessage& request, EnvironmentType environment);

    EngineContext& context_;
    std::string assetBaseUrl_;
    DeferredTaskQueue& taskQueue_;
    BackendRequestPipeline pipeline_;
    std::set<GateKey> inProgress_;
    std::set<std::string> stagingInUse_;
    // The environments whose folder of incoming images this run has cleared of what an earlier
    // run left there; a request that fetches nothing looks there only the first time.
    std::set<EnvironmentType> incomingCleared_;
    // The environments whose images folder a clean-up left with no outdated image, and that no
    // request has changed since; a request that leaves the store alone skips the clean-up there.
    // Empty at start: the first request of a run cleans up.
    std::set<EnvironmentType> imagesFolderTidy_;
    // By current document path: its bytes when a request last found it to be that request's
    // answer as it is stored, and the answer. The same answer over the same bytes is the same
    // finding, without parsing and rewriting the document again.
    // The stamp, taken before the bytes were read, spares reading them again while the file
    // shows no change.
    struct StoredAnswer {
        std::vector<uint8_t> storedBytes;
        nlohmann::json answer;
        std::optional<FileStamp> stamp;
    };
    std::map<std::string, StoredAnswer> storedAnswers_;
    // By images folder: the names that existed there at the last listing, with the folder's
    // stamp taken before it; used again while the folder shows no change and held no link
    // (whose target could go without the folder changing).
    struct KnownListing {
        FileStamp stamp;
        std::shared_ptr<const std::unordered_set<std::string>> present;
    };
    std::map<std::string, KnownListing> knownListings_;
    // By update-time file and language: the time it held when last read, with its stamp.
    struct KnownLastUpdate {
        FileStamp stamp;
        int64_t value = 0;
    };
    std::map<std::pair<std::string, std::string>, KnownLastUpdate> knownLastUpdates_;
    // The simulated image reads; stopped and joined when the service goes.
    Worker worker_{"HubContentService"};
};

}  // namespace Tarvoline::Zelk

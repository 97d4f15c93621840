#include "runtime-services/HubContentService.h"

#include "backend/EndpointDiscovery.h"
#include "backend/HttpTimeouts.h"
#include "engine/EngineContext.h"
#include "foundation/DataFolder.h"
#include "foundation/LogRecord.h"
#include "runtime-services/EndpointAddress.h"
#include "runtime-services/HubContentStore.h"
#include "runtime-services/StagedFolder.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <future>
#include <iterator>
#include <unordered_set>
#include <utility>

namespace Tarvoline::Zelk {

struct HubContentService::HubDownloadContext {
    EnvironmentType environment = EnvironmentType::Production;
    std::string temporaryJsonPath;
    std::string currentJsonPath;
    DownloadHubContentMessage request;
    nlohmann::json document;  // the answer as received; image members rewritten at promotion
    std::vector<std::string> existingImageNames;
    std::vector<std::string> existingImagePaths;
    Completion completion;
    bool finished = false;
    std::string cause;  // why the request failed, for a failure's answer
    // The current document is already this answer as it is stored: no temporary document has
    // been written, and with every image present none ever is (nothing is written at all); the
    // first image to fetch has it written.
    bool storedAsIs = false;
    // Ended with the store as it found it (the unchanged document, every image present).
    bool leftStoreAlone = false;
    // Ran the clean-up of outdated images after its own changes.
    bool removedOutdatedImages = false;
};

namespace {

template <typename Future>
bool isReadyNow(const Future& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::future<HttpDownloadResponse> failedImage(ErrorCode error)
{
    std::promise<HttpDownloadResponse> promise;
    promise.set_value(HttpDownloadResponse{std::move(error), {}, 0});
    return promise.get_future();
}

// One simulated image, read on a worker thread.
HttpDownloadResponse readSimulatedImage(const FileSystem& fileSystem, const std::string& source)
{
    HttpDownloadResponse response;
    if (!fileSystem.exists(source)) {
        response.result = makeZelkError(ZelkErrorCode::GeneralFailure, source, "no such simulated image");
        return response;
    }
    ErrorCode read = fileSystem.readFile(source, response.body);
    if (read.failed()) {
        response.result = read;
        response.body.clear();
    } else if (response.body.empty()) {
        response.result = makeZelkError(ZelkErrorCode::GeneralFailure, source, "simulated image is empty");
    }
    return response;
}

// Starts the read on a thread of the service's worker that only fills the promise, so the engine
// thread never waits for it. The read goes through the engine's file system only while the
// worker is open; one that finds the service going gives up with a failure.
std::future<HttpDownloadResponse> startSimulatedRead(Worker& worker, const FileSystem& fileSystem,
                                                     const std::string& source)
{
    return worker.run<HttpDownloadResponse>(
        [&worker, &fileSystem, source] {
            HttpDownloadResponse response;
            if (!worker.runIfOpen([&] { response = readSimulatedImage(fileSystem, source); }))
                response.result = makeZelkError(ZelkErrorCode::GeneralFailure, source, "the engine is stopping");
            return response;
        },
        HttpDownloadResponse{makeZelkError(ZelkErrorCode::GeneralFailure, source, "starting the simulated read"),
                             {},
                             0});
}

// The value of a finished transfer; a worker that ended with an exception is a failed image.
HttpDownloadResponse takeResult(std::future<HttpDownloadResponse>& future)
{
    try {
        return future.get();
    } catch (const std::exception& e) {
        return HttpDownloadResponse{makeErrorFromException(e, "image transfer", "worker ended with an exception"),
                                    {},
                                    0};
    } catch (...) {
        return HttpDownloadResponse{
            makeZelkError(ZelkErrorCode::GeneralFailure, "image transfer", "worker ended with an exception"), {}, 0};
    }
}

EndpointLookupResult takeLookup(std::future<EndpointLookupResult>& future)
{
    try {
        return future.get();
    } catch (const std::exception& e) {
        return {makeErrorFromException(e, "asset base lookup", "worker ended with an exception"), {}};
    }
}

// How many image transfers of a request are in flight at a time; they share connections.
constexpr size_t kParallelImageTransfers = 8;

// The folder, beside the images folder, that holds the images of requests still downloading.
const char* const kIncomingFolderName = ".incoming";

// Makes the renames into a folder durable.
void syncFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// The images one request downloads: each streams into a file of the request's own staging
// folder while it arrives (on the transport's thread), all of them are synced with one call
// once the last has ended, and only then are they renamed into the images folder, on the engine
// thread. So an image file under its own name is always complete and on disk, whatever moment
// the engine is stopped at. What is not taken over is removed with the folder.
struct StagedImages {
    struct Image {
        std::string path;
        int fd = -1;
        ErrorCode error;  // the staged file could not be written
    };

    std::string folder;
    std::vector<Image> images;
    std::vector<HttpDownloadResponse> results;
    ErrorCode synced;
    std::promise<void> allEnded;
    std::shared_future<void> whenAllEnded = allEnded.get_future().share();  // taken before any transfer starts

    ~StagedImages()
    {
        for (Image& image : images) {
            if (image.fd >= 0)
                ::close(image.fd);
        }
        if (!folder.empty())
            removeTree(folder);
    }

    bool open(Image& image)
    {
        if (image.fd < 0 && image.error.ok()) {
            image.fd = ::open(image.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (image.fd < 0)
                image.error = makeSystemFailure("cannot create " + image.path, errno);
        }
        return image.fd >= 0;
    }

    bool write(size_t index, const uint8_t* data, size_t size)
    {
        Image& image = images[index];
        if (!open(image))
            return false;
        while (size > 0) {
            ssize_t written = ::write(image.fd, data, size);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                image.error = makeSystemFailure("cannot write " + image.path, errno);
                return false;
            }
            data += written;
            size -= static_cast<size_t>(written);
        }
        return true;
    }

    void ended(size_t index, HttpDownloadResponse response)
    {
        Image& image = images[index];
        if (response.result.ok())
            open(image);  // an empty image is an empty file
        if (image.fd >= 0) {
            if (::close(image.fd) != 0 && image.error.ok())
                image.error = makeSystemFailure("cannot write " + image.path, errno);
            image.fd = -1;
        }
        results[index] = std::move(response);
    }

    // One sync for every staged file; an image whose sync failed is not taken over.
    void allDone()
    {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0)
            synced = makeSystemFailure("cannot sync " + folder, errno);
        if (fd >= 0)
            ::close(fd);
        allEnded.set_value();
    }
};

HubContentService::HubContentService(EngineContext& context, DeferredTaskQueue& taskQueue)
    : context_(context),
      taskQueue_(taskQueue),
      pipeline_(BackendRequestPipeline::Builder(context, taskQueue, ServiceEndpointId::HubContent, "HubContentService")
                    .cacheEndpoint()
                    .allowSimulation()
                    .build())
{
}

HubContentService::~HubContentService()
{
    // Waits for an image read in progress; reads that start later touch nothing.
    worker_.shutdown();
}

std::string HubContentService::requestKey(const DownloadHubContentMessage& request)
{
    return hubContentRequestKey(request);
}

void HubContentService::downloadHubContent(const DownloadHubContentMessage& request, Completion completion)
{
    ErrorCode refused = checkHubContentLanguage(request.language);
    if (refused.failed()) {
        logRecord(spdlog::level::err, "HubContentService: Refusing hub content request {}: {}", request.requestID,
                  refused);
        DownloadHubContentResponseMessage response;
        response.requestID = request.requestID;
        response.success = false;
        response.error = "language";
        if (completion)
            completion(response);
        return;
    }
    start(request, std::move(completion));
}

void HubContentService::start(const DownloadHubContentMessage& request, Completion completion)
{
    EnvironmentType environment = context_.authConfiguration().getEnvironment();
    GateKey gate{environment, hubContentRequestKey(request), request.language};
    if (inProgress_.count(gate) != 0) {
        spdlog::info("HubContentService: Request {} waits for the request in progress for {} ({})", request.requestID,
                     std::get<1>(gate), request.language);
        taskQueue_.post([this, gate] { return inProgress_.count(gate) == 0; },
                        [this, request, completion] { start(request, completion); });
        return;
    }
    inProgress_.insert(gate);

    auto context = std::make_shared<HubDownloadContext>();
    context->environment = environment;
    context->temporaryJsonPath = hubContentJsonPath(request, environment, true);
    context->currentJsonPath = hubContentJsonPath(request, environment, false);
    context->request = request;
    context->completion = std::move(completion);

    spdlog::info("HubContentService: Downloading hub content for: {}", std::get<1>(gate));
    BackendRequest backendRequest;
    backendRequest.buildUrl = [this, request, environment](const std::string& endpoint) -> std::optional<std::string> {
        int64_t lastUpdate = lastUpdateOf(request, environment);
        return buildHubContentUrl(endpoint, request, lastUpdate, context_.httpTransfer());
    };
    pipeline_.run(std::move(backendRequest),
                  [this, context](BackendResponse& response) { onJsonDownloaded(context, response); });
}

void HubContentService::onJsonDownloaded(const Context& context, BackendResponse& response)
{
    spdlog::info("HubContentService: Processing hub content JSON download result for requestID: {}",
                 context->request.requestID);
    if (response.error.failed()) {
        logRecord(spdlog::level::warn,
                  "HubContentService: Hub content JSON download failed: {}, falling back to previous content",
                  response.error);
        return fallBackToPreviousContent(context, response.cause);
    }
    spdlog::info("HubContentService: Updating timestamp and extracting image URLs from hub content JSON");
    // A symbolic link in place of one of the folders ends the request before anything is
    // written; the previous content is not looked at either, since it would be read through it.
    if (!openDataFolders(context, true)) {
        context->cause = "data folder";
        return finish(context, false, {});
    }
    context->document = std::move(response.body);
    std::vector<std::string> names;
    collectImageFileNames(context->document, names);
    context->storedAsIs = isStoredAsIs(*context, names);
    if (!context->storedAsIs && !storeTemporaryDocument(context))
        return fallBackToPreviousContent(context, "storage");
    downloadImages(context, names);
}

bool HubContentService::simulationMode() const
{
    return context_.fileSystem().exists(BackendRequestPipeline::simulationFilePath(ServiceEndpointId::HubContent));
}

// What a request fetches, in the order of its names: each name's future (a failed name's or a
// simulated read's result, empty for a transfer), and the transfers with the slot of each.
struct HubContentService::ImagePlan {
    std::vector<std::string> fetchedNames;
    std::vector<std::future<HttpDownloadResponse>> futures;
    std::vector<HttpRequest> transfers;
    std::vector<size_t> transferSlots;
};

void HubContentService::downloadImages(const Context& context, const std::vector<std::string>& names)
{
    spdlog::info("HubContentService: Starting download of {} image URLs for requestID: {}", names.size(),
                 context->request.requestID);
    if (names.empty()) {
        spdlog::info("HubContentService: No images to download, finalizing JSON immediately");
        return completeWithoutDownloads(context);
    }
    const std::string imagesFolder = hubContentImagesFolder(context->environment);
    if (!ensureImagesFolder(imagesFolder))
        return fallBackToPreviousContent(context, "storage");
    const bool simulation = simulationMode();
    if (simulation)
        spdlog::info("HubContentService: Running in simulation mode, using local files from: {}",
                     BackendRequestPipeline::simulationFilePath(ServiceEndpointId::HubContent));
    else if (!haveAssetBase(context, names))
        return;

    // What an update of an earlier run was receiving when it was stopped goes at the first
    // request of this run; later, before each request that receives images (stageImages).
    if (incomingCleared_.insert(context->environment).second)
        removeStaleStaging(incomingFolder(context->environment));
    ImagePlan plan;
    if (!planImages(context, names, imagesFolder, simulation, plan))
        return fallBackToPreviousContent(context, "storage");
    spdlog::info("HubContentService: Queued {} downloads, skipped {} existing images", plan.futures.size(),
                 context->existingImageNames.size());
    if (plan.futures.empty()) {
        spdlog::info("HubContentService: All images were skipped, processing completion directly");
        return completeWithoutDownloads(context);
    }
    awaitImages(context, std::move(plan));
}

bool HubContentService::ensureImagesFolder(const std::string& imagesFolder)
{
    FileSystem& fileSystem = context_.fileSystem();
    if (fileSystem.exists(imagesFolder))
        return true;
    spdlog::info("HubContentService: Images directory doesn't exist, creating: {}", imagesFolder);
    ErrorCode created = fileSystem.createDirectories(imagesFolder);
    if (created.failed()) {
        logRecord(spdlog::level::err, "HubContentService: Failed to create images directory: {}", created);
        return false;
    }
    return true;
}

bool HubContentService::haveAssetBase(const Context& context, const std::vector<std::string>& names)
{
    if (!assetBaseUrl_.empty())
        return true;
    auto lookup = std::make_shared<std::future<EndpointLookupResult>>(
        lookupEndpointAsync(ServiceEndpointId::HubAssetBaseUrl, context->environment, context_.httpTransfer(),
                            taskQueue_));
    taskQueue_.post([lookup] { return isReadyNow(*lookup); },
                    [this, context, names, lookup] {
                        EndpointLookupResult found = requireEndpointAddress(takeLookup(*lookup));
                        if (found.result.failed()) {
                            logRecord(spdlog::level::warn, "HubContentService: Fetching hub asset base url failed: {}",
                                      found.result);
                            return fallBackToPreviousContent(context, "discovery: " + failureCause(found.result));
                        }
                        assetBaseUrl_ = found.href;
                        downloadImages(context, names);
                    });
    return false;
}

bool HubContentService::planImages(const Context& context, const std::vector<std::string>& names,
                                   const std::string& imagesFolder, bool simulation, ImagePlan& plan)
{
    FileSystem& fileSystem = context_.fileSystem();
    context->existingImageNames.clear();
    context->existingImagePaths.clear();
    context->existingImageNames.reserve(names.size());
    context->existingImagePaths.reserve(names.size());
    // One listing of the folder (or none while the last is still true) instead of a look at
    // each image; a folder that cannot be listed holds none.
    const std::shared_ptr<const std::unordered_set<std::string>> presentNames = presentImages(imagesFolder);
    const std::unordered_set<std::string>& present = *presentNames;
    for (const std::string& name : names) {
        // "." or ".." would name a folder, not an image.
        const bool usable = isUsableImageFileName(name);
        std::string path = usable ? joinPath(fileSystem, imagesFolder, name) : std::string();
        if (usable && present.count(name) != 0) {
            spdlog::info("HubContentService: Image already exists, skipping download: {}", path);
            context->existingImageNames.push_back(name);
            context->existingImagePaths.push_back(path);
            continue;
        }
        // An image to fetch makes it an update like any other: its document is stored as the
        // temporary one before anything starts.
        if (context->storedAsIs && !storeTemporaryDocument(context))
            return false;
        if (!usable) {
            plan.fetchedNames.push_back(name);
            plan.futures.push_back(failedImage(
                makeZelkError(ZelkErrorCode::GeneralFailure, name, "does not name a file of the images folder")));
            continue;
        }
        if (simulation) {
            plan.futures.push_back(
                startSimulatedRead(worker_, fileSystem, joinPath(fileSystem, hubSimulationImagesFolder(), name)));
        } else {
            std::string address = assetBaseUrl_ + name;
            spdlog::info("HubContentService: Downloading {}", address);
            HttpRequest transfer;
            transfer.url = address;
            transfer.maxBodyBytes = HttpLimits::kHubImageBytes;
            plan.transfers.push_back(std::move(transfer));
            plan.transferSlots.push_back(plan.fetchedNames.size());
            plan.futures.emplace_back();  // filled from the staged results
        }
        plan.fetchedNames.push_back(name);
    }
    return true;
}

void HubContentService::awaitImages(const Context& context, ImagePlan plan)
{
    std::shared_ptr<StagedImages> staged = stageImages(context, plan.transfers, plan.transferSlots, plan.futures);
    auto pending = std::make_shared<std::vector<std::future<HttpDownloadResponse>>>(std::move(plan.futures));
    std::shared_future<void> transfersEnded;
    if (staged)
        transfersEnded = staged->whenAllEnded;
    taskQueue_.post(
        [pending, transfersEnded] {
            if (transfersEnded.valid() && !isReadyNow(transfersEnded))
                return false;
            for (const auto& future : *pending) {
                if (future.valid() && !isReadyNow(future))
                    return false;
            }
            return true;
        },
        [this, context, fetchedNames = std::move(plan.fetchedNames), pending, staged,
         transferSlots = std::move(plan.transferSlots)] {
            std::vector<HttpDownloadResponse> results;
            results.reserve(pending->size());
            for (auto& future : *pending)
                results.push_back(future.valid() ? takeResult(future) : HttpDownloadResponse{});
            std::vector<StagedImage> stagedImages(results.size());
            if (staged) {
                for (size_t i = 0; i < transferSlots.size(); ++i) {
                    size_t slot = transferSlots[i];
                    results[slot] = std::move(staged->results[i]);
                    stagedImages[slot].path = staged->images[i].path;
                    stagedImages[slot].writeError = staged->images[i].error;
                    if (results[slot].result.ok() && stagedImages[slot].writeError.ok())
                        stagedImages[slot].writeError = staged->synced;
                }
            }
            onImagesDownloaded(context, fetchedNames, std::move(results), stagedImages);
            if (staged) {
                // Every transfer has ended, so nothing writes there any more.
                removeTree(staged->folder);
                stagingInUse_.erase(staged->folder);
                staged->folder.clear();
            }
        });
}

std::shared_ptr<StagedImages> HubContentService::stageImages(const Context& context,
                                                             std::vector<HttpRequest>& transfers,
                                                             const std::vector<size_t>& slots,
                                                             std::vector<std::future<HttpDownloadResponse>>& futures)
{
    if (transfers.empty())
        return nullptr;
    std::string incoming = incomingFolder(context->environment);
    removeStaleStaging(incoming);
    auto staged = std::make_shared<StagedImages>();
    ErrorCode created = ensureDataFolder(dataFoldersBase(), incoming);
    if (created.ok()) {
        std::string folder = incoming + "/XXXXXX";
        if (::mkdtemp(&folder[0]))
            staged->folder = folder;
        else
            created = makeSystemFailure("cannot create a folder in " + incoming, errno);
    }
    if (created.failed()) {
        // Nowhere to receive them: every transfer fails as an image that could not be written.
        for (size_t slot : slots)
            futures[slot] = failedImage(created);
        return nullptr;
    }
    stagingInUse_.insert(staged->folder);
    staged->images.resize(transfers.size());
    staged->results.resize(transfers.size());
    for (size_t i = 0; i < transfers.size(); ++i) {
        staged->images[i].path = staged->folder + "/" + std::to_string(i);
        transfers[i].bodySink = [staged, i](const uint8_t* data, size_t size) { return staged->write(i, data, size); };
    }
    try {
        context_.httpTransfer().requestAll(
            std::move(transfers), kParallelImageTransfers,
            [staged](size_t index, HttpDownloadResponse response) { staged->ended(index, std::move(response)); },
            [staged] { staged->allDone(); });
    } catch (const std::exception& e) {
        // Nothing started: the request fails as a whole.
        for (size_t slot : slots)
            futures[slot] = failedImage(makeErrorFromException(e, "image transfers", "starting the downloads"));
        stagingInUse_.erase(staged->folder);
        return nullptr;
    }
    return staged;
}

std::string HubContentService::incomingFolder(EnvironmentType environment) const
{
    return joinPath(context_.fileSystem(), hubContentFolder(environment), kIncomingFolderName);
}

void HubContentService::removeStaleStaging(const std::string& incoming)
{
    std::vector<std::string> entries;
    if (context_.fileSystem().listDirectory(incoming, entries).failed())
        return;
    for (const std::string& entry : entries) {
        std::string folder = incoming + "/" + entry;
        if (stagingInUse_.count(folder) == 0)
            removeTree(folder);
    }
}

void HubContentService::onImagesDownloaded(const Context& context, const std::vector<std::string>& names,
                                           std::vector<HttpDownloadResponse> results,
                                           const std::vector<StagedImage>& staged)
{
    FileSystem& fileSystem = context_.fileSystem();
    // Found once: finding the folder makes sure the folders above it exist.
    const std::string imagesFolder = hubContentImagesFolder(context->environment);
    bool failed = false;
    bool tookOver = false;
    // The first image's fault names the request's.
    const auto fail = [&failed, &context](const std::string& cause) {
        if (!failed)
            context->cause = cause;
        failed = true;
    };
    std::vector<std::string> downloadedNames;
    std::vector<std::string> downloadedPaths;
    for (size_t i = 0; i < names.size() && i < results.size(); ++i) {
        const std::string& name = names[i];
        std::string path = joinPath(fileSystem, imagesFolder, name);
        const std::string stagedPath = i < staged.size() ? staged[i].path : std::string();
        if (i < staged.size() && staged[i].writeError.failed()) {
            spdlog::error("HubContentService: Failed to write image to disk: {}", path);
            fail("storage");
            continue;
        }
        if (results[i].result.failed()) {
            logRecord(spdlog::level::err, "HubContentService: Failed to download image '{}': {}", name,
                      results[i].result);
            fail("image: " + failureCause(results[i].result));
            continue;
        }
        // A streamed image is complete and synced where it was staged and goes in with a rename;
        // a read one is written under a temporary name and renamed. Either way nothing but a
        // complete image ever lies under the image's own name.
        ErrorCode stored = stagedPath.empty() ? fileSystem.writeFile(path, results[i].body)
                                              : fileSystem.rename(stagedPath, path);
        if (stored.failed()) {
            spdlog::error("HubContentService: Failed to write image to disk: {}", path);
            fail("storage");
            continue;
        }
        tookOver = tookOver || !stagedPath.empty();
        spdlog::info("HubContentService: Successfully downloaded and saved image: {} -> {}", name, path);
        downloadedNames.push_back(name);
        downloadedPaths.push_back(path);
    }
    // The renames are on disk before any document names the images.
    if (tookOver)
        syncFolder(imagesFolder);
    if (failed) {
        spdlog::warn("HubContentService: Image download process failed, attempting fallback");
        return fallBackToPreviousContent(context, context->cause);
    }

    std::vector<std::string> allNames = downloadedNames;
    std::vector<std::string> allPaths = downloadedPaths;
    allNames.insert(allNames.end(), context->existingImageNames.begin(), context->existingImageNames.end());
    allPaths.insert(allPaths.end(), context->existingImagePaths.begin(), context->existingImagePaths.end());
    if (finalizeJson(context, allNames, allPaths).failed()) {
        spdlog::warn("HubContentService: Image download process failed, attempting fallback");
        return fallBackToPreviousContent(context, "storage");
    }
    removeOutdatedImages(context);
    spdlog::info("HubContentService: Hub content download completed successfully for requestID: {}",
                 context->request.requestID);
    finish(context, true, context->currentJsonPath);
}

bool HubContentService::storeTemporaryDocument(const Context& context)
{
    context->storedAsIs = false;
    ErrorCode stored = context_.fileSystem().writeJson(context->document, context->temporaryJsonPath);
    if (stored.failed())
        logRecord(spdlog::level::err, "HubContentService: Failed to store temporary hub content JSON: {}", stored);
    return stored.ok();
}

std::shared_ptr<const std::unordered_set<std::string>> HubContentService::presentImages(const std::string& imagesFolder)
{
    const std::optional<FileStamp> stamp = FileStamp::of(imagesFolder);
    auto known = knownListings_.find(imagesFolder);
    if (stamp && known != knownListings_.end() && known->second.stamp.stillDescribes(*stamp))
        return known->second.present;
    std::vector<std::string> listed;
    bool followedLinks = false;
    context_.fileSystem().listExistingEntries(imagesFolder, listed, &followedLinks);
    auto present = std::make_shared<const std::unordered_set<std::string>>(std::make_move_iterator(listed.begin()),
                                                                           std::make_move_iterator(listed.end()));
    if (stamp && !followedLinks)
        knownListings_[imagesFolder] = KnownListing{*stamp, present};
    else
        knownListings_.erase(imagesFolder);
    return present;
}

int64_t HubContentService::lastUpdateOf(const DownloadHubContentMessage& request, EnvironmentType environment)
{
    const std::string path = hubContentCachePath(request, environment);
    const std::optional<FileStamp> stamp = FileStamp::of(path);
    const auto key = std::make_pair(path, request.language);
    auto known = knownLastUpdates_.find(key);
    if (stamp && known != knownLastUpdates_.end() && known->second.stamp.stillDescribes(*stamp))
        return known->second.value;
    const int64_t value = readLastUpdate(request, environment, context_.fileSystem());
    if (stamp)
        knownLastUpdates_[key] = KnownLastUpdate{*stamp, value};
    else
        knownLastUpdates_.erase(key);
    return value;
}

bool HubContentService::isStoredAsIs(const HubDownloadContext& context, const std::vector<std::string>& names)
{
    // A temporary document left by a failed request is taken over by a promotion, as always.
    FileSystem& fileSystem = context_.fileSystem();
    if (fileSystem.exists(context.temporaryJsonPath))
        return false;
    auto known = storedAnswers_.find(context.currentJsonPath);
    const std::optional<FileStamp> stamp = FileStamp::of(context.currentJsonPath);
    // The same answer over the same bytes as the last time is the same finding.
    const bool sameAnswer = known != storedAnswers_.end() && known->second.answer == context.document;
    if (sameAnswer && stamp && known->second.stamp && known->second.stamp->stillDescribes(*stamp))
        return true;
    std::vector<uint8_t> stored;  // a missing current document fails the read
    if (fileSystem.readFile(context.currentJsonPath, stored).failed())
        return false;
    if (sameAnswer && known->second.storedBytes == stored) {
        known->second.stamp = stamp;
        return true;
    }
    const nlohmann::json current = nlohmann::json::parse(stored.begin(), stored.end(), nullptr, false);
    if (current.is_discarded())
        return false;
    const std::string imagesFolder = hubContentImagesFolder(context.environment);
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(joinPath(fileSystem, imagesFolder, name));
    nlohmann::json promoted = context.document;
    replaceImageValues(promoted, names, paths);
    if (promoted != current)
        return false;
    storedAnswers_[context.currentJsonPath] = StoredAnswer{std::move(stored), context.document, stamp};
    return true;
}

void HubContentService::completeWithoutDownloads(const Context& context)
{
    if (context->storedAsIs && context_.fileSystem().exists(context->currentJsonPath)) {
        // The promotion would write the same document under the same name: the files stay as
        // they are, the update time with them (it is the time the document last changed).
        spdlog::info("HubContentService: Moving downloaded files to hub content directory for requestID: {}",
                     context->request.requestID);
        spdlog::info("HubContentService: Successfully finalized JSON file: {}", context->currentJsonPath);
        context->leftStoreAlone = true;
        removeOutdatedImages(context);
        return finish(context, true, context->currentJsonPath);
    }
    ErrorCode promoted = finalizeJson(context, context->existingImageNames, context->existingImagePaths);
    if (promoted.ok())
        removeOutdatedImages(context);
    else
        context->cause = "storage";
    finish(context, promoted.ok(), context->currentJsonPath);
}

ErrorCode HubContentService::finalizeJson(const Context& context, const std::vector<std::string>& names,
                                          const std::vector<std::string>& paths)
{
    spdlog::info("HubContentService: Moving downloaded files to hub content directory for requestID: {}",
                 context->request.requestID);
    FileSystem& fileSystem = context_.fileSystem();
    if (!names.empty() || context->storedAsIs) {
        // The document names local images before it becomes the current one.
        replaceImageValues(context->document, names, paths);
        ErrorCode written = fileSystem.writeJson(context->document, context->temporaryJsonPath);
        if (written.failed()) {
            logRecord(spdlog::level::err,
                      "HubContentService: Failed to write hub content JSON with local image paths to {}: {}",
                      context->temporaryJsonPath, written);
            return written;
        }
    }
    if (!fileSystem.exists(context->temporaryJsonPath)) {
        spdlog::warn("HubContentService: Temporary JSON file does not exist: {}", context->temporaryJsonPath);
        return makeZelkError(ZelkErrorCode::GeneralFailure, context->temporaryJsonPath, "temporary document missing");
    }
    // One rename replaces the current document: it is the old one or the new one, never none.
    ErrorCode renamed = fileSystem.rename(context->temporaryJsonPath, context->currentJsonPath);
    if (renamed.failed()) {
        logRecord(spdlog::level::err, "HubContentService: Failed to rename temporary JSON file from {} to {}: {}",
                  context->temporaryJsonPath, context->currentJsonPath, renamed);
        return renamed;
    }
    writeLastUpdate(context->request, context_.clock().now(), context->environment, fileSystem);
    spdlog::info("HubContentService: Successfully finalized JSON file: {}", context->currentJsonPath);
    return {};
}

bool HubContentService::openDataFolders(const Context& context, bool create)
{
    const std::string requestFolder = context_.fileSystem().parentPath(context->temporaryJsonPath);
    return ensureDataFolder(dataFoldersBase(), requestFolder, create).ok() &&
           refuseLinkInPlaceOfFolder(hubContentImagesFolder(context->environment)).ok() &&
           refuseLinkInPlaceOfFolder(incomingFolder(context->environment)).ok();
}

void HubContentService::fallBackToPreviousContent(const Context& context, const std::string& cause)
{
    context->cause = cause.empty() ? "failed" : cause;
    if (!openDataFolders(context, false)) {
        context->cause = "data folder";
        return finish(context, false, {});
    }
    const DownloadHubContentMessage& request = context->request;
    spdlog::info("HubContentService: Attempting fallback to previous hub content for requestID: {}", request.requestID);
    FileSystem& fileSystem = context_.fileSystem();
    if (hasPreviousHubContent(request, context->environment, fileSystem)) {
        spdlog::info("HubContentService: Successfully falling back to previous hub content, requestID: {}",
                     request.requestID);
        return finish(context, true, context->currentJsonPath);
    }
    spdlog::warn("HubContentService: No previous hub content available for fallback, requestID: {}", request.requestID);
    if (readLastUpdate(request, context->environment, fileSystem) > 0)
        writeLastUpdate(request, 0, context->environment, fileSystem);
    finish(context, false, {});
}

void HubContentService::removeOutdatedImages(const Context& context)
{
    // An image becomes outdated only when a stored document changes or a request leaves images
    // behind; a request that changed nothing finds nothing new once a clean-up ran since.
    if (context->leftStoreAlone && imagesFolderTidy_.count(context->environment) != 0)
        return;
    removeOutdatedHubImages(context->environment, context_.fileSystem());
    imagesFolderTidy_.insert(context->environment);
    context->removedOutdatedImages = true;
}

void HubContentService::finish(const Context& context, bool success, std::string value)
{
    if (context->finished)
        return;
    context->finished = true;
    // Whatever a request may have changed without its clean-up (images of a failed update, a
    // document replaced before a failure) waits for the next clean-up.
    if (!context->leftStoreAlone && !context->removedOutdatedImages)
        imagesFolderTidy_.erase(context->environment);
    inProgress_.erase(GateKey{context->environment, hubContentRequestKey(context->request), context->request.language});
    DownloadHubContentResponseMessage response;
    response.requestID = context->request.requestID;
    response.success = success;
    response.value = std::move(value);
    if (!success)
        response.error = context->cause.empty() ? "failed" : context->cause;
    if (context->completion)
        context->completion(response);
}

}  // namespace Tarvoline::Zelk

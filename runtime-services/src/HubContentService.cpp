#include "runtime-services/HubContentService.h"

#include "backend/EndpointDiscovery.h"
#include "backend/HttpTimeouts.h"
#include "engine/EngineContext.h"
#include "runtime-services/EndpointAddress.h"
#include "runtime-services/HubContentStore.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>
#include <future>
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

std::future<HttpDownloadResponse> startDownload(IHttpTransfer& transfer, const std::string& address)
{
    try {
        return transfer.downloadAsync(address, HttpLimits::kHubImageBytes);
    } catch (const std::exception& e) {
        return failedImage(makeErrorFromException(e, address, "starting the download"));
    }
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

}  // namespace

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
        spdlog::error("HubContentService: Refusing hub content request {}: {}", request.requestID, refused.toString());
        DownloadHubContentResponseMessage response;
        response.requestID = request.requestID;
        response.success = false;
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
        int64_t lastUpdate = readLastUpdate(request, environment, context_.fileSystem());
        return buildHubContentUrl(endpoint, request, lastUpdate, context_.httpTransfer());
    };
    pipeline_.run(std::move(backendRequest),
                  [this, context](BackendResponse& response) { onJsonDownloaded(context, response); });
}

void HubContentService::onJsonDownloaded(const Context& context, const BackendResponse& response)
{
    spdlog::info("HubContentService: Processing hub content JSON download result for requestID: {}",
                 context->request.requestID);
    if (response.error.failed()) {
        spdlog::warn("HubContentService: Hub content JSON download failed: {}, falling back to previous content",
                     response.error.toString());
        return fallBackToPreviousContent(context);
    }
    spdlog::info("HubContentService: Updating timestamp and extracting image URLs from hub content JSON");
    ErrorCode stored = context_.fileSystem().writeJson(response.body, context->temporaryJsonPath);
    if (stored.failed()) {
        spdlog::error("HubContentService: Failed to store temporary hub content JSON: {}", stored.toString());
        return fallBackToPreviousContent(context);
    }
    context->document = response.body;
    std::vector<std::string> names;
    collectImageFileNames(context->document, names);
    downloadImages(context, names);
}

bool HubContentService::simulationMode() const
{
    return context_.fileSystem().exists(BackendRequestPipeline::simulationFilePath(ServiceEndpointId::HubContent));
}

void HubContentService::downloadImages(const Context& context, const std::vector<std::string>& names)
{
    spdlog::info("HubContentService: Starting download of {} image URLs for requestID: {}", names.size(),
                 context->request.requestID);
    if (names.empty()) {
        spdlog::info("HubContentService: No images to download, finalizing JSON immediately");
        return completeWithoutDownloads(context);
    }
    FileSystem& fileSystem = context_.fileSystem();
    std::string imagesFolder = hubContentImagesFolder(context->environment);
    if (!fileSystem.exists(imagesFolder)) {
        spdlog::info("HubContentService: Images directory doesn't exist, creating: {}", imagesFolder);
        ErrorCode created = fileSystem.createDirectories(imagesFolder);
        if (created.failed()) {
            spdlog::error("HubContentService: Failed to create images directory: {}", created.toString());
            return fallBackToPreviousContent(context);
        }
    }

    bool simulation = simulationMode();
    if (simulation) {
        spdlog::info("HubContentService: Running in simulation mode, using local files from: {}",
                     BackendRequestPipeline::simulationFilePath(ServiceEndpointId::HubContent));
    } else if (assetBaseUrl_.empty()) {
        auto lookup = std::make_shared<std::future<EndpointLookupResult>>(
            lookupEndpointAsync(ServiceEndpointId::HubAssetBaseUrl, context->environment, context_.httpTransfer(),
                                taskQueue_));
        taskQueue_.post([lookup] { return isReadyNow(*lookup); },
                        [this, context, names, lookup] {
                            EndpointLookupResult found = requireEndpointAddress(takeLookup(*lookup));
                            if (found.result.failed()) {
                                spdlog::warn("HubContentService: Fetching hub asset base url failed: {}",
                                             found.result.toString());
                                return fallBackToPreviousContent(context);
                            }
                            assetBaseUrl_ = found.href;
                            downloadImages(context, names);
                        });
        return;
    }

    std::vector<std::string> fetchedNames;
    std::vector<std::future<HttpDownloadResponse>> futures;
    context->existingImageNames.clear();
    context->existingImagePaths.clear();
    for (const std::string& name : names) {
        if (!isUsableImageFileName(name)) {
            // "." or ".." would name a folder, not an image.
            fetchedNames.push_back(name);
            futures.push_back(failedImage(
                makeZelkError(ZelkErrorCode::GeneralFailure, name, "does not name a file of the images folder")));
            continue;
        }
        std::string path = hubContentImagePath(name, context->environment);
        if (fileSystem.exists(path)) {
            spdlog::info("HubContentService: Image already exists, skipping download: {}", path);
            context->existingImageNames.push_back(name);
            context->existingImagePaths.push_back(path);
            continue;
        }
        if (simulation) {
            futures.push_back(
                startSimulatedRead(worker_, fileSystem, joinPath(fileSystem, hubSimulationImagesFolder(), name)));
        } else {
            std::string address = assetBaseUrl_ + name;
            spdlog::info("HubContentService: Downloading {}", address);
            futures.push_back(startDownload(context_.httpTransfer(), address));
        }
        fetchedNames.push_back(name);
    }
    spdlog::info("HubContentService: Queued {} downloads, skipped {} existing images", futures.size(),
                 context->existingImageNames.size());
    if (futures.empty()) {
        spdlog::info("HubContentService: All images were skipped, processing completion directly");
        return completeWithoutDownloads(context);
    }

    auto pending = std::make_shared<std::vector<std::future<HttpDownloadResponse>>>(std::move(futures));
    taskQueue_.post(
        [pending] {
            for (const auto& future : *pending) {
                if (!isReadyNow(future))
                    return false;
            }
            return true;
        },
        [this, context, fetchedNames, pending] {
            std::vector<HttpDownloadResponse> results;
            results.reserve(pending->size());
            for (auto& future : *pending)
                results.push_back(takeResult(future));
            onImagesDownloaded(context, fetchedNames, std::move(results));
        });
}

void HubContentService::onImagesDownloaded(const Context& context, const std::vector<std::string>& names,
                                           std::vector<HttpDownloadResponse> results)
{
    FileSystem& fileSystem = context_.fileSystem();
    bool failed = false;
    std::vector<std::string> downloadedNames;
    std::vector<std::string> downloadedPaths;
    for (size_t i = 0; i < names.size() && i < results.size(); ++i) {
        const std::string& name = names[i];
        if (results[i].result.failed()) {
            spdlog::error("HubContentService: Failed to download image '{}': {}", name, results[i].result.toString());
            failed = true;
            continue;
        }
        // Written under a temporary name and renamed: a failed or interrupted write leaves
        // nothing under the image's own name.
        std::string path = hubContentImagePath(name, context->environment);
        if (fileSystem.writeFile(path, results[i].body).failed()) {
            spdlog::error("HubContentService: Failed to write image to disk: {}", path);
            failed = true;
            continue;
        }
        spdlog::info("HubContentService: Successfully downloaded and saved image: {} -> {}", name, path);
        downloadedNames.push_back(name);
        downloadedPaths.push_back(path);
    }
    if (failed) {
        spdlog::warn("HubContentService: Image download process failed, attempting fallback");
        return fallBackToPreviousContent(context);
    }

    std::vector<std::string> allNames = downloadedNames;
    std::vector<std::string> allPaths = downloadedPaths;
    allNames.insert(allNames.end(), context->existingImageNames.begin(), context->existingImageNames.end());
    allPaths.insert(allPaths.end(), context->existingImagePaths.begin(), context->existingImagePaths.end());
    if (finalizeJson(context, allNames, allPaths).failed()) {
        spdlog::warn("HubContentService: Image download process failed, attempting fallback");
        return fallBackToPreviousContent(context);
    }
    removeOutdatedHubImages(context->environment, fileSystem);
    spdlog::info("HubContentService: Hub content download completed successfully for requestID: {}",
                 context->request.requestID);
    finish(context, true, context->currentJsonPath);
}

void HubContentService::completeWithoutDownloads(const Context& context)
{
    ErrorCode promoted = finalizeJson(context, context->existingImageNames, context->existingImagePaths);
    if (promoted.ok())
        removeOutdatedHubImages(context->environment, context_.fileSystem());
    finish(context, promoted.ok(), context->currentJsonPath);
}

ErrorCode HubContentService::finalizeJson(const Context& context, const std::vector<std::string>& names,
                                          const std::vector<std::string>& paths)
{
    spdlog::info("HubContentService: Moving downloaded files to hub content directory for requestID: {}",
                 context->request.requestID);
    FileSystem& fileSystem = context_.fileSystem();
    if (!names.empty()) {
        // The document names local images before it becomes the current one.
        replaceImageValues(context->document, names, paths);
        ErrorCode written = fileSystem.writeJson(context->document, context->temporaryJsonPath);
        if (written.failed()) {
            spdlog::error("HubContentService: Failed to write hub content JSON with local image paths to {}: {}",
                          context->temporaryJsonPath, written.toString());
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
        spdlog::error("HubContentService: Failed to rename temporary JSON file from {} to {}: {}",
                      context->temporaryJsonPath, context->currentJsonPath, renamed.toString());
        return renamed;
    }
    writeLastUpdate(context->request, context_.clock().now(), context->environment, fileSystem);
    spdlog::info("HubContentService: Successfully finalized JSON file: {}", context->currentJsonPath);
    return {};
}

void HubContentService::fallBackToPreviousContent(const Context& context)
{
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

void HubContentService::finish(const Context& context, bool success, std::string value)
{
    if (context->finished)
        return;
    context->finished = true;
    inProgress_.erase(GateKey{context->environment, hubContentRequestKey(context->request), context->request.language});
    DownloadHubContentResponseMessage response;
    response.requestID = context->request.requestID;
    response.success = success;
    response.value = std::move(value);
    if (context->completion)
        context->completion(response);
}

}  // namespace Tarvoline::Zelk

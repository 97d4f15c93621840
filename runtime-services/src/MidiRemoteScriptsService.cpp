/*
 * Serves requests to install the MIDI remote scripts. A backend product query is answered with the
 * artifact whose choice name and platform match. If the version file already names a version at
 * least as new and the scripts folder exists, the download is skipped. Otherwise the archive
 * streams into a temporary file on the worker and is checked for size and checksum, then unpacked
 * into a staging folder that is swapped in. Requests run one at a time through the shared busy
 * flag, and each step hands off to the next through readiness-conditioned posts on the deferred
 * task queue. Every path ends in finish, which clears the flag and answers.
 */
#include "runtime-services/MidiRemoteScriptsService.h"

#include "backend/HttpTimeouts.h"
#include "engine/EngineContext.h"
#include "foundation/DataFolder.h"
#include "foundation/Encoding.h"
#include "foundation/LogRecord.h"
#include "foundation/Strings.h"
#include "runtime-services/ArchiveReceiver.h"
#include "runtime-services/RuntimeDataFolder.h"
#include "runtime-services/StagedFolder.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <optional>

namespace Tarvoline::Zelk {

namespace {

// How soon a download check notices that the service is going.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(50);

// onProduct selects on these names with exact, case-sensitive comparison.
const char* const kChoiceName = "midi-remote-script";
const char* const kPlatform = "MAC";

// Polls without blocking; the task queue uses it as a readiness condition, so get() runs on the
// engine thread only once a value or exception is stored.
template <typename T>
bool hasValue(const std::shared_future<T>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Returns a pointer into items, valid only while that vector lives unchanged; null when nothing
// matches or the vector is empty.
template <typename Item, typename Matches>
const Item* firstOf(const std::vector<Item>& items, Matches matches)
{
    auto found = std::find_if(items.begin(), items.end(), matches);
    return found == items.end() ? nullptr : &*found;
}

// at() throws on a missing key and get() on a non-string value; fromJson's caller catches these as
// json exceptions.
std::string requiredString(const nlohmann::json& object, const char* key) { return object.at(key).get<std::string>(); }

// Accepts integer and floating JSON numbers, so 1048576.0 gives 1048576 and 12.9 gives 12; any
// other type, such as the text "1048576", throws type_error 302. Negative integers pass here, and
// the download then fails them as a size mismatch.
int64_t requiredFileSize(const nlohmann::json& object)
{
    const nlohmann::json& value = object.at("fileSize");
    if (value.is_number_float()) {
        double number = value.get<double>();
        // Truncated; a value no 64-bit integer holds is as wrong as a text.
        if (!(number > -9.2e18 && number < 9.2e18))
            throw nlohmann::json::type_error::create(302, "fileSize out of range", &value);
        return static_cast<int64_t>(number);
    }
    if (!value.is_number())
        throw nlohmann::json::type_error::create(302,
                                                 "fileSize must be a number, but is " + std::string(value.type_name()),
                                                 &value);
    return value.get<int64_t>();
}

MidiRemoteScriptsDownloadResult receiveMidiRemoteScriptsArchive(const MidiRemoteScriptsArtifact& artifact,
                                                                const std::string& archivePath,
                                                                std::future<HttpDownloadResponse> transfer,
                                                                const std::shared_ptr<ArchiveReceiver>& receiver,
                                                                Worker& worker);

// Waits for the started transfer, which streamed the archive into the receiver's temporary
// file, checks its size and checksum, and only then puts it in the archive's place. A refused
// archive's temporary file is gone before the answer is known. The file operations run only
// while the worker is open; once the service stops it, the result is a failure. Never throws.
MidiRemoteScriptsDownloadResult downloadMidiRemoteScriptsArchive(const MidiRemoteScriptsArtifact& artifact,
                                                                 const std::string& archivePath,
                                                                 std::future<HttpDownloadResponse> transfer,
                                                                 const std::shared_ptr<ArchiveReceiver>& receiver,
                                                                 Worker& worker)
{
    MidiRemoteScriptsDownloadResult download = receiveMidiRemoteScriptsArchive(artifact, archivePath,
                                                                               std::move(transfer), receiver, worker);
    // A stopping service may not have seen the transfer end: the receiver's last holder removes
    // the file then.
    if (download.result.failed() && download.cause != "stopping")
        worker.runIfOpen([&] { receiver->discard(); });
    return download;
}

MidiRemoteScriptsDownloadResult receiveMidiRemoteScriptsArchive(const MidiRemoteScriptsArtifact& artifact,
                                                                const std::string& archivePath,
                                                                std::future<HttpDownloadResponse> transfer,
                                                                const std::shared_ptr<ArchiveReceiver>& receiver,
                                                                Worker& worker)
{
    // archivePath stays empty unless takeOver succeeds, so a failed result never names an archive.
    MidiRemoteScriptsDownloadResult download;
    try {
        // The transfer belongs to the transport; a stopping service does not wait for its end.
        while (transfer.wait_for(kStopCheckInterval) != std::future_status::ready) {
            // Checked once per kStopCheckInterval, so a stop is noticed within about 50 ms while
            // the transfer is still running.
            if (worker.stopRequested()) {
                download.result = makeZelkError(ZelkErrorCode::GeneralFailure, "", "the engine is stopping");
                download.cause = "stopping";
                return download;
            }
        }
        // get() rethrows an exception stored by the transport; the catch below reports it as
        // "failed".
        HttpDownloadResponse response = transfer.get();
        // Checked before the transport result, so a body that could not be stored reports
        // "storage" even when the transfer also failed.
        if (receiver->error().failed()) {
            download.result = receiver->error();
            download.cause = "storage";
            return download;
        }
        if (response.result.failed()) {
            bool localFile = artifact.href.compare(0, 7, "file://") == 0 && response.httpStatus == 0 &&
                             receiver->size() > 0;
            if (!localFile) {
                download.result = response.result;
                download.cause = failureCause(response.result);
                return download;
            }
        }
        // The byte count must match exactly: an announced 1000 with 999 received fails as "size",
        // and a negative announced size never matches.
        if (artifact.fileSize < 0 || static_cast<uint64_t>(artifact.fileSize) != receiver->size()) {
            download.result = makeZelkError(ZelkErrorCode::GeneralFailure, "", "Size mismatch");
            download.cause = "size";
            return download;
        }
        // ran is false only when the worker has closed; that is reported as "stopping", which
        // keeps the wrapper from calling discard.
        bool ran = worker.runIfOpen([&] {
            // The artifact's checksum is lowered first, so the comparison is exact against the
            // receiver's digest text.
            if (receiver->sha256Hex() != toLower(artifact.checksum)) {
                download.result = makeZelkError(ZelkErrorCode::GeneralFailure, "", "Checksum mismatch");
                download.cause = "checksum";
                return;
            }
            // Only here does the temporary file take the archive's place; a failure leaves
            // archivePath empty with cause "storage".
            download.result = receiver->takeOver();
            if (download.result.ok())
                download.archivePath = archivePath;
            else
                download.cause = "storage";
        });
        if (!ran) {
            download.result = makeZelkError(ZelkErrorCode::GeneralFailure, "", "the engine is stopping");
            download.cause = "stopping";
        }
    } catch (const std::exception& e) {
        download.result = makeErrorFromException(e, "archive download failed", "");
        download.cause = "failed";
        download.archivePath.clear();
    }
    return download;
}

}  // namespace

// Every field is required: a missing key, a wrong type, or a downloadChoices or artifacts value
// that is not an array throws, and no partial product is returned. Choices and artifacts keep
// their JSON order, which onProduct's first-match rule depends on.
MidiRemoteScriptsProduct MidiRemoteScriptsProduct::fromJson(const nlohmann::json& value)
{
    MidiRemoteScriptsProduct product;
    product.productId = requiredString(value, "productId");
    product.name = requiredString(value, "name");
    for (const nlohmann::json& choiceValue : value.at("downloadChoices").get_ref<const nlohmann::json::array_t&>()) {
        MidiRemoteScriptsDownloadChoice choice;
        choice.downloadChoiceId = requiredString(choiceValue, "downloadChoiceId");
        choice.name = requiredString(choiceValue, "name");
        for (const nlohmann::json& item : choiceValue.at("artifacts").get_ref<const nlohmann::json::array_t&>()) {
            MidiRemoteScriptsArtifact artifact;
            artifact.href = requiredString(item, "href");
            artifact.version = requiredString(item, "version");
            artifact.checksum = requiredString(item, "checksum");
            artifact.platform = requiredString(item, "platform");
            artifact.fileSize = requiredFileSize(item);
            choice.artifacts.push_back(std::move(artifact));
        }
        product.downloadChoices.push_back(std::move(choice));
    }
    return product;
}

// Drops empty segments, so "1..2." gives [1, 2]. Each segment is read as a base-10 integer from
// its start: "3rc1" gives 3, "x" gives 0, and a value outside int32 gives 0.
std::vector<int32_t> parseScriptsVersion(const std::string& text)
{
    std::vector<int32_t> numbers;
    for (const std::string& segment : splitString(text, ".")) {
        if (segment.empty())
            continue;
        // strtoll sets errno only on overflow, so an older value must be cleared for the range
        // test to mean anything.
        errno = 0;
        char* end = nullptr;
        long long value = std::strtoll(segment.c_str(), &end, 10);
        bool fits = errno == 0 && end != segment.c_str() && value >= std::numeric_limits<int32_t>::min() &&
                    value <= std::numeric_limits<int32_t>::max();
        numbers.push_back(fits ? static_cast<int32_t>(value) : 0);
    }
    return numbers;
}

// True only when a is strictly greater. The shorter list is padded with zeros, so "1.2" against
// "1.2.0" is equal and gives false, while "1.10" against "1.9" compares 10 with 9 and gives true.
bool isScriptsVersionNewer(const std::string& a, const std::string& b)
{
    std::vector<int32_t> left = parseScriptsVersion(a);
    std::vector<int32_t> right = parseScriptsVersion(b);
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        int32_t x = i < left.size() ? left[i] : 0;
        int32_t y = i < right.size() ? right[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

// Copies the body into a string to hash it, and lowers both sides so hex case does not matter.
bool isArtifactChecksumValid(CryptoProvider& crypto, const std::vector<uint8_t>& body, const std::string& checksum)
{
    std::string digest = toLower(digestToHex(crypto.sha256(std::string(body.begin(), body.end()))));
    return digest == toLower(checksum);
}

// One request from its start to its answer.
struct MidiRemoteScriptsService::Request {
    int32_t requestID = -1;
    Completion completion;
    std::string extractFolder;
    std::string archivePath;
    std::string versionFilePath;
    std::string version;  // of the artifact being installed
    std::string cause;  // why it failed
};

// busy_ is a shared pointer so queued readiness conditions can hold their own copy of the flag
// instead of capturing the service.
MidiRemoteScriptsService::MidiRemoteScriptsService(EngineContext& context, DeferredTaskQueue& taskQueue)
    : context_(context),
      taskQueue_(taskQueue),
      pipeline_(BackendRequestPipeline::Builder(context, taskQueue, ServiceEndpointId::MidiRemoteScripts,
                                                "MidiRemoteScriptsService")
                    .detectScopeChange()
                    .expectJwtClaim("content")
                    .allowSimulation()
                    .build()),
      busy_(std::make_shared<bool>(false))
{
}

MidiRemoteScriptsService::~MidiRemoteScriptsService()
{
    // Waits for a checksum or write in progress; a download that ends later touches nothing.
    worker_.shutdown();
}

// The folder is derived from the current auth environment, so each environment keeps its own
// scripts, archive and version file.
std::string MidiRemoteScriptsService::scriptsFolder() const
{
    return joinPath(context_.fileSystem(), runtimeDataFolder(context_.authConfiguration().getEnvironment()),
                    "MIDI Remote Scripts");
}

std::string MidiRemoteScriptsService::extractFolder() const
{
    return joinPath(context_.fileSystem(), scriptsFolder(), "scripts");
}

std::string MidiRemoteScriptsService::archivePath() const
{
    return joinPath(context_.fileSystem(), scriptsFolder(), "archive.zip");
}

std::string MidiRemoteScriptsService::versionFilePath() const
{
    return joinPath(context_.fileSystem(), scriptsFolder(), "midi-remote-scripts-version.json");
}

void MidiRemoteScriptsService::downloadMidiRemoteScripts(const DownloadMidiRemoteScriptsMessage& message,
                                                         Completion completion)
{
    auto request = std::make_shared<Request>();
    request->requestID = message.requestID;
    request->completion = std::move(completion);
    // An idle service starts at once; otherwise the request waits on the queue until the flag
    // clears.
    if (!*busy_) {
        start(request);
        return;
    }
    // One at a time: two requests would share the archive and the staging folder.
    std::shared_ptr<bool> busy = busy_;
    // Only the condition holds the flag; the step captures this, and the handler's destructor
    // empties the queue before the service is destroyed.
    taskQueue_.post([busy] { return !*busy; }, [this, request] { startWhenIdle(request); });
}

void MidiRemoteScriptsService::startWhenIdle(const std::shared_ptr<Request>& request)
{
    // Several waiting requests may see the service idle in one pass: the first starts, the
    // others wait again.
    if (!*busy_)
        return start(request);
    std::shared_ptr<bool> busy = busy_;
    taskQueue_.post([busy] { return !*busy; }, [this, request] { startWhenIdle(request); });
}

// The flag is set before any check because every path out of a request ends in finish, which
// clears it.
void MidiRemoteScriptsService::start(const std::shared_ptr<Request>& request)
{
    *busy_ = true;
    request->extractFolder = extractFolder();
    request->archivePath = archivePath();
    request->versionFilePath = versionFilePath();
    // Nothing is renamed, written or answered through a symbolic link in place of one of the
    // folders: the request ends at once.
    StagedFolder staged(request->extractFolder);
    if (ensureDataFolder(dataFoldersBase(), scriptsFolder(), false).failed() ||
        refuseLinkInPlaceOfFolder(staged.current()).failed() || refuseLinkInPlaceOfFolder(staged.staging()).failed() ||
        refuseLinkInPlaceOfFolder(staged.old()).failed()) {
        request->cause = "data folder";
        return finish(request, false, "");
    }
    // Runs before the product query, so onProduct's check for an existing scripts folder sees the
    // outcome of any swap that was cut short.
    staged.recoverInterruptedSwap();
    // The request body is empty; the answer continues in onProduct.
    pipeline_.run(BackendRequest{}, [this, request](BackendResponse& response) { onProduct(request, response); });
}

void MidiRemoteScriptsService::onProduct(const std::shared_ptr<Request>& request, const BackendResponse& response)
{
    // The pipeline's own cause is passed on as the request's cause.
    if (response.failed != 0 || response.error.failed())
        return fallBackToPreviousScripts(request, response.cause);
    nlohmann::json content = response.content;
    MidiRemoteScriptsProduct product;
    try {
        product = MidiRemoteScriptsProduct::fromJson(content);
    } catch (const nlohmann::json::exception& e) {
        spdlog::error("MidiRemoteScriptsService: Failed to parse PDP product: {}", e.what());
        return fallBackToPreviousScripts(request, "unreadable product");
    }
    // Only the first match counts, even when a later one would serve.
    const auto* choice = firstOf(product.downloadChoices,
                                 [](const MidiRemoteScriptsDownloadChoice& c) { return c.name == kChoiceName; });
    if (!choice) {
        spdlog::error("MidiRemoteScriptsService: downloadChoice not found");
        return fallBackToPreviousScripts(request, "no download choice");
    }
    const auto* artifact = firstOf(choice->artifacts,
                                   [](const MidiRemoteScriptsArtifact& a) { return a.platform == kPlatform; });
    if (!artifact) {
        spdlog::error("MidiRemoteScriptsService: artifact not found");
        return fallBackToPreviousScripts(request, "no artifact");
    }

    const FileSystem& files = context_.fileSystem();
    // installed stays empty when the version file is missing, unreadable, not an object, or lacks
    // a string "version"; in each of these cases the download runs.
    std::optional<std::string> installed;
    if (files.exists(request->versionFilePath)) {
        nlohmann::json document;
        if (files.readJson(request->versionFilePath, document).ok() && document.is_object() &&
            document.contains("version") && document["version"].is_string())
            installed = document["version"].get<std::string>();
    }
    // Skips when the offered version is not newer and the folder exists. With "2.1" installed, an
    // offer of "2.1.0" or "2.0" is skipped, while "2.2" is downloaded.
    if (installed && !isScriptsVersionNewer(artifact->version, *installed) && files.exists(request->extractFolder)) {
        spdlog::info("MidiRemoteScriptsService: version {} already downloaded, skipping download", *installed);
        return finish(request, true, request->extractFolder);
    }
    startDownload(request, *artifact);
}

void MidiRemoteScriptsService::startDownload(const std::shared_ptr<Request>& request,
                                             const MidiRemoteScriptsArtifact& artifact)
{
    // Stored for the version file, which onExtracted writes only after the swap succeeds.
    request->version = artifact.version;
    std::shared_future<MidiRemoteScriptsDownloadResult> future;
    try {
        // The archive streams into a temporary file beside its place while it arrives, hashed on
        // the way; it is never held in memory.
        auto receiver = std::make_shared<ArchiveReceiver>();
        // The folder is made without following a link that took its place since the start.
        ErrorCode opened = ensureDataFolder(dataFoldersBase(), scriptsFolder());
        if (opened.ok())
            opened = receiver->open(request->archivePath);
        // An open failure becomes an already-ready future, so onDownloaded handles it on the same
        // path with cause "storage".
        if (opened.failed()) {
            MidiRemoteScriptsDownloadResult failed;
            failed.result = opened;
            failed.cause = "storage";
            std::promise<MidiRemoteScriptsDownloadResult> promise;
            promise.set_value(failed);
            future = promise.get_future().share();
        } else {
            // Started here, on the engine thread, while the transport surely exists. The signed
            // size bounds the body: a byte more ends the transfer.
            uint64_t announcedSize = artifact.fileSize > 0 ? static_cast<uint64_t>(artifact.fileSize) : 0;
            spdlog::info("MidiRemoteScriptsService: Downloading the archive of version {}", artifact.version);
            HttpRequest archive;
            archive.url = artifact.href;
            archive.maxBodyBytes = announcedSize;
            archive.timeoutSeconds = HttpTimeouts::archiveDeadline(announcedSize);
            archive.bodySink = [receiver](const uint8_t* data, size_t size) { return receiver->write(data, size); };
            std::future<HttpDownloadResponse> transfer = context_.httpTransfer().requestAsync(std::move(archive));
            // On the service's worker: a future of std::async would hold the engine's exit in its
            // destructor. The worker touches the files only while the worker is open, and the
            // service stops it before the engine context goes.
            MidiRemoteScriptsDownloadResult notStarted;
            notStarted.result = makeZelkError(ZelkErrorCode::GeneralFailure, "cannot start the download", "");
            future = worker_
                         .run<MidiRemoteScriptsDownloadResult>(
                             [artifact, path = request->archivePath, transfer = std::move(transfer), receiver,
                              &worker = worker_]() mutable {
                                 return downloadMidiRemoteScriptsArchive(artifact, path, std::move(transfer), receiver,
                                                                         worker);
                             },
                             notStarted)
                         .share();
        }
    } catch (const std::exception& e) {
        MidiRemoteScriptsDownloadResult failed;
        failed.result = makeErrorFromException(e, "cannot start the download", "");
        std::promise<MidiRemoteScriptsDownloadResult> promise;
        promise.set_value(failed);
        future = promise.get_future().share();
    }
    // The condition is polled on each runReady pass; once it holds, the result goes to
    // onDownloaded on the engine thread.
    taskQueue_.post([future] { return hasValue(future); },
                    [this, request, future] { onDownloaded(request, future.get()); });
}

void MidiRemoteScriptsService::onDownloaded(const std::shared_ptr<Request>& request,
                                            const MidiRemoteScriptsDownloadResult& download)
{
    if (download.result.failed()) {
        logRecord(spdlog::level::err, "MidiRemoteScriptsService: Failed download with error msg {}", download.result);
        return fallBackToPreviousScripts(request,
                                         download.cause.empty() ? failureCause(download.result) : download.cause);
    }
    // Unpacked beside the current scripts, which stay untouched until the new ones are complete.
    StagedFolder folder(request->extractFolder);
    // If prepare fails, the staging folder is discarded and the current scripts stay untouched.
    if (ErrorCode prepared = folder.prepare(); prepared.failed()) {
        logRecord(spdlog::level::err, "MidiRemoteScriptsService: Failed to extract archive: {}", prepared);
        folder.discardStaging();
        return fallBackToPreviousScripts(request, "storage");
    }
    // The future is shared so both the readiness condition and the step can read it.
    std::shared_future<ErrorCode> extraction =
        context_.archiveExtractor().extract(download.archivePath, folder.staging()).share();
    taskQueue_.post([extraction] { return hasValue(extraction); },
                    [this, request, extraction] {
                        ErrorCode result;
                        try {
                            // get() rethrows an extractor exception; it is converted so that
                            // onExtracted always receives an ErrorCode.
                            result = extraction.get();
                        } catch (const std::exception& e) {
                            result = makeErrorFromException(e, "archive extraction failed", "");
                        }
                        onExtracted(request, result);
                    });
}

void MidiRemoteScriptsService::onExtracted(const std::shared_ptr<Request>& request, const ErrorCode& extraction)
{
    StagedFolder folder(request->extractFolder);
    ErrorCode result = extraction;
    // The tree check runs only after a successful extraction, and swapIn only after the check
    // passes. Any failure discards the staging folder and leaves the current scripts in place.
    if (result.ok())
        result = checkUnpackedTree(folder.staging());
    if (result.ok())
        result = folder.swapIn();
    if (result.failed()) {
        logRecord(spdlog::level::err, "MidiRemoteScriptsService: Failed to extract archive: {}", result);
        folder.discardStaging();
        return fallBackToPreviousScripts(request, "extraction");
    }
    const FileSystem& files = context_.fileSystem();
    // Written only now, so it never names a version the folder does not hold.
    if (files.writeJson(nlohmann::json{{"version", request->version}}, request->versionFilePath).failed())
        spdlog::error("MidiRemoteScriptsService: Failed to write version file");
    // The archive is removed only after a successful swap; the result of the removal is ignored.
    files.remove(request->archivePath);
    spdlog::info("MidiRemoteScriptsService: Scripts extracted to {}. Sending result back.", request->extractFolder);
    finish(request, true, request->extractFolder);
}

// Answers with success false, but names the existing scripts folder when there is one, so the
// client can keep using older scripts while the error carries the cause.
void MidiRemoteScriptsService::fallBackToPreviousScripts(const std::shared_ptr<Request>& request,
                                                         const std::string& cause)
{
    request->cause = cause.empty() ? "failed" : cause;
    if (context_.fileSystem().exists(request->extractFolder)) {
        spdlog::warn("MidiRemoteScriptsService: falling back to previously downloaded scripts at {}",
                     request->extractFolder);
        return finish(request, false, request->extractFolder);
    }
    spdlog::warn("MidiRemoteScriptsService: no previously downloaded scripts available for fallback");
    finish(request, false, "");
}

// The flag is cleared before the completion runs, so a request made inside the completion starts
// at once and queued ones become ready on the next pass.
void MidiRemoteScriptsService::finish(const std::shared_ptr<Request>& request, bool success, const std::string& value)
{
    *busy_ = false;
    DownloadMidiRemoteScriptsResponseMessage response;
    response.requestID = request->requestID;
    response.success = success;
    response.value = value;
    if (!success)
        response.error = request->cause.empty() ? "failed" : request->cause;
    request->completion(response);
}

}  // namespace Tarvoline::Zelk

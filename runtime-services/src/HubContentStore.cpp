/*
 * Lays out the on-disk store for downloaded hub content. Each environment has a content folder
 * holding a shared images folder and one subfolder per request key. Each subfolder holds one JSON
 * document per language, temporary "_tmp" copies, and a cache.json that maps languages to
 * last-update timestamps. Recursive walkers find string "image" members, turning their URLs into
 * file names or rewriting them to local paths. hasPreviousHubContent checks that a stored document
 * and all its images are present. removeOutdatedHubImages deletes images that no stored document
 * references.
 */
#include "runtime-services/HubContentStore.h"

#include "foundation/LogRecord.h"
#include "foundation/PlatformServices.h"
#include "foundation/Strings.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace Tarvoline::Zelk {

namespace {

// Only string-valued members with this key count as images; a non-string "image" member is
// searched recursively like any other value.
const char kImageMember[] = "image";
const char kCacheFileName[] = "cache.json";
// checkHubContentLanguage refuses languages ending in this, so a language document can never share
// a name with a temporary one.
const char kTemporarySuffix[] = "_tmp";

// imageFileNameFromUrl without the error line; "" when nothing is left.
std::string fileNameOfAddress(const std::string& url)
{
    std::string path = url.substr(0, url.find('?'));
    if (path.empty())
        return {};
    // A trailing slash yields ".", which isUsableImageFileName rejects. A path without any slash
    // is returned whole.
    if (path.back() == '/')
        return ".";
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string requestFolder(const DownloadHubContentMessage& request, EnvironmentType environment)
{
    return joinPath(fileSystem(), hubContentFolder(environment), hubContentRequestKey(request));
}

// The visitor receives a mutable reference to each matching member, so replaceImageValues can
// overwrite it in place.
template <typename Visit>
void walkImageMembers(nlohmann::json& value, const Visit& visit)
{
    if (value.is_array()) {
        for (auto& element : value)
            walkImageMembers(element, visit);
    } else if (value.is_object()) {
        for (auto& [name, member] : value.items()) {
            if (name == kImageMember && member.is_string())
                visit(member);
            else
                walkImageMembers(member, visit);
        }
    }
}

// Read-only twin of walkImageMembers. Names are appended in document order, duplicates included,
// and each passes through imageFileNameFromUrl.
void collectNames(const nlohmann::json& document, std::vector<std::string>& names)
{
    if (document.is_array()) {
        for (const auto& element : document)
            collectNames(element, names);
    } else if (document.is_object()) {
        for (const auto& [name, member] : document.items()) {
            if (name == kImageMember && member.is_string())
                names.push_back(imageFileNameFromUrl(member.get<std::string>()));
            else
                collectNames(member, names);
        }
    }
}

// A JSON number as a timestamp; 0 for anything else, also for a number no int64_t holds.
int64_t timestampOf(const nlohmann::json& value)
{
    // nlohmann marks non-negative integers parsed from text as unsigned, so this branch sees only
    // negative integers or values stored as signed.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        uint64_t number = value.get<uint64_t>();
        // For example, 18446744073709551615 exceeds INT64_MAX and gives 0.
        return number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(number) : 0;
    }
    if (value.is_number_float()) {
        // Truncates toward zero, so 1700000000.9 gives 1700000000. NaN and infinities fail the
        // isfinite test and give 0.
        double number = std::trunc(value.get<double>());
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::isfinite(number) && number >= -9223372036854775808.0 && number < 9223372036854775808.0)
            return static_cast<int64_t>(number);
    }
    return 0;
}

}  // namespace

std::string hubContentFolder(EnvironmentType environment)
{
    return joinPath(fileSystem(), runtimeDataFolder(environment), "Hub Content");
}

std::string hubContentImagesFolder(EnvironmentType environment)
{
    return joinPath(fileSystem(), hubContentFolder(environment), "images");
}

std::string hubContentJsonPath(const DownloadHubContentMessage& request, EnvironmentType environment, bool temporary)
{
    // For example, language "en" gives "en.json", or "en_tmp.json" when temporary, inside the
    // request's key folder beside cache.json.
    std::string name = request.language + (temporary ? kTemporarySuffix : "") + ".json";
    return fileSystem().joinPath({hubContentFolder(environment), hubContentRequestKey(request), name});
}

std::string hubContentCachePath(const DownloadHubContentMessage& request, EnvironmentType environment)
{
    return joinPath(fileSystem(), requestFolder(request, environment), kCacheFileName);
}

std::string hubContentImagePath(const std::string& fileName, EnvironmentType environment)
{
    return joinPath(fileSystem(), hubContentImagesFolder(environment), fileName);
}

std::string hubSimulationImagesFolder()
{
    return joinPath(fileSystem(), platformServices().directory(DirectoryKind::SingleUserData, kAppFolderName),
                    "s3bucket");
}

// Trace: company "north", app "tool", derivate "x", version "3", license "trial" gives
// "north-toolx-3-trial". An empty or "perpetual" license adds nothing.
std::string hubContentRequestKey(const DownloadHubContentMessage& request)
{
    std::string key = request.company + "-" + request.applicationName + request.applicationDerivate + "-" +
                      request.applicationVersion;
    if (!request.licenseType.empty() && request.licenseType != "perpetual")
        key += "-" + request.licenseType;
    key = toLower(key);
    // Runs after lower-casing so the key stays one path component under the content folder.
    for (char& c : key) {
        if (c == '/' || c == '\0')
            c = '_';
    }
    return key;
}

// The language becomes a file name next to cache.json. "cache" would overwrite that file, and a
// "_tmp" ending would collide with a temporary document. Returns a default ErrorCode when the
// language is accepted.
ErrorCode checkHubContentLanguage(const std::string& language)
{
    const char* problem = nullptr;
    if (language.find('/') != std::string::npos)
        problem = "holds a \"/\"";
    else if (language.find('\0') != std::string::npos)
        problem = "holds a NUL byte";
    else if (language == "cache")
        problem = "names the cache file";
    else if (endsWith(language, kTemporarySuffix))
        problem = "names a temporary document";
    if (!problem)
        return {};
    // The detail text carries only the byte count, not the refused language itself.
    return makeZelkError(ZelkErrorCode::GeneralFailure, "language " + std::string(problem),
                         "refused language of " + std::to_string(language.size()) + " bytes");
}

std::string imageFileNameFromUrl(const std::string& url)
{
    std::string name = fileNameOfAddress(url);
    // Empty means the URL held nothing before a "?". The fixed fallback means several such images
    // share one file name.
    if (name.empty()) {
        spdlog::error("HubContentStore: Can't extract image file name from {}", url);
        return "image.png";
    }
    return name;
}

// Guards every join into the images folder: an empty name, a dot entry, a slash or a NUL would
// point outside it or at the folder itself.
bool isUsableImageFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void collectImageFileNames(const nlohmann::json& document, std::vector<std::string>& names)
{
    collectNames(document, names);
}

// names and paths are parallel lists. Entries beyond the shorter list are ignored, and a duplicate
// name keeps its last path.
void replaceImageValues(nlohmann::json& document, const std::vector<std::string>& names,
                        const std::vector<std::string>& paths)
{
    std::map<std::string, std::string> pathOf;
    for (size_t i = 0; i < names.size() && i < paths.size(); ++i)
        pathOf[names[i]] = paths[i];
    walkImageMembers(document, [&](nlohmann::json& member) {
        const std::string& value = member.get_ref<const std::string&>();
        auto found = pathOf.find(value);
        // The fallback lookup derives the file name exactly as collectImageFileNames does,
        // "image.png" case included. This lets names collected from URLs match the raw URLs still
        // in the document. Unmatched members stay unchanged.
        if (found == pathOf.end()) {
            std::string name = fileNameOfAddress(value);
            found = pathOf.find(name.empty() ? std::string("image.png") : name);
        }
        if (found != pathOf.end())
            member = found->second;
    });
}

std::string buildHubContentUrl(const std::string& urlTemplate, const DownloadHubContentMessage& request,
                               int64_t lastUpdate, IHttpTransfer& transfer)
{
    // Each value is URL-encoded by the transfer before substitution. Language and version keep
    // their case, the uuid is upper-cased, and the rest are lower-cased.
    const std::pair<const char*, std::string> replacements[] = {
        {"{app}", toLower(request.applicationName)},
        {"{company}", toLower(request.company)},
        {"{derivate}", toLower(request.applicationDerivate)},
        {"{language}", request.language},
        {"{lastUpdate}", std::to_string(lastUpdate)},
        {"{license}", toLower(request.licenseType)},
        {"{uuid}", toUpper(request.value)},
        {"{version}", request.applicationVersion},
    };
    std::string url = urlTemplate;
    // Placeholders absent from the template are left alone. lastUpdate is inserted in decimal, for
    // example "0" when no cache entry exists.
    for (const auto& [placeholder, text] : replacements)
        replaceAll(url, placeholder, transfer.urlEncode(text));
    return url;
}

int64_t readLastUpdate(const DownloadHubContentMessage& request, EnvironmentType environment,
                       const FileSystem& fileSystem)
{
    std::string path = hubContentCachePath(request, environment);
    nlohmann::json cache;
    // A missing file fails the read.
    if (fileSystem.readJson(path, cache).failed() || !cache.is_object())
        return 0;
    auto found = cache.find(request.language);
    // A missing language or a non-numeric value means no previous update, reported as 0.
    if (found == cache.end() || !found->is_number())
        return 0;
    return timestampOf(*found);
}

void writeLastUpdate(const DownloadHubContentMessage& request, int64_t timestamp, EnvironmentType environment,
                     const FileSystem& fileSystem)
{
    std::string path = hubContentCachePath(request, environment);
    nlohmann::json cache;
    // An unreadable or non-object cache is replaced by an empty object, dropping its contents.
    // Otherwise other languages' timestamps survive this read-modify-write.
    if (fileSystem.readJson(path, cache).failed() || !cache.is_object())
        cache = nlohmann::json::object();
    cache[request.language] = timestamp;

    std::string folder = fileSystem.parentPath(path);
    // The request folder may not exist yet when the cache is written first. Failures here and in
    // writing are only logged.
    if (!fileSystem.exists(folder)) {
        ErrorCode created = fileSystem.createDirectories(folder);
        if (created.failed()) {
            logRecord(spdlog::level::err, "HubContentStore: Failed to create Hub Content directory: {}", created);
            return;
        }
    }
    if (fileSystem.writeJson(cache, path).failed())
        spdlog::error("HubContentStore: Failed to write hub content cache file: {}", path);
}

bool hasPreviousHubContent(const DownloadHubContentMessage& request, EnvironmentType environment,
                           const FileSystem& fileSystem)
{
    // Only the final document counts, never a temporary one.
    std::string path = hubContentJsonPath(request, environment, false);
    if (!fileSystem.exists(path)) {
        spdlog::warn("HubContentStore: No previous hub content available and current download failed");
        return false;
    }
    nlohmann::json document;
    if (fileSystem.readJson(path, document).failed()) {
        spdlog::warn("HubContentStore: Previous hub content file exists but could not be read: {}", path);
        return false;
    }
    std::vector<std::string> names;
    collectImageFileNames(document, names);
    // A document with no images passes. A single unusable or missing image file makes the stored
    // content unusable.
    for (const std::string& name : names) {
        if (!isUsableImageFileName(name) || !fileSystem.exists(hubContentImagePath(name, environment))) {
            spdlog::warn("HubContentStore: Previous hub content json available but not all images");
            return false;
        }
    }
    return true;
}

void removeOutdatedHubImages(EnvironmentType environment, const FileSystem& fileSystem)
{
    std::string contentFolder = hubContentFolder(environment);
    std::string imagesFolder = hubContentImagesFolder(environment);
    // Without both folders nothing can be referenced or deleted.
    if (!fileSystem.exists(contentFolder) || !fileSystem.exists(imagesFolder))
        return;

    std::vector<std::string> entries;
    // If the content folder can't be listed, the function returns before deleting anything, so a
    // listing error removes no images.
    if (fileSystem.listDirectory(contentFolder, entries).failed())
        return;
    std::set<std::string> referenced;
    for (const std::string& entry : entries) {
        std::string folder = joinPath(fileSystem, contentFolder, entry);
        // The images folder sits inside the content folder and is skipped by comparing joined path
        // strings.
        if (folder == imagesFolder || !fileSystem.isDirectory(folder))
            continue;
        std::vector<std::string> files;
        if (fileSystem.listDirectory(folder, files).failed())
            continue;
        for (const std::string& file : files) {
            std::string path = joinPath(fileSystem, folder, file);
            // Temporary "_tmp" documents end in ".json" too, so their images are kept as well.
            if (!fileSystem.isRegularFile(path) || !endsWith(file, ".json") || file == kCacheFileName)
                continue;
            nlohmann::json document;
            if (fileSystem.readJson(path, document).failed()) {
                spdlog::error("HubContentStore: Error reading JSON file: {}", path);
                // A document that fails to read contributes no names, so images referenced only by
                // it are deleted below.
                continue;
            }
            std::vector<std::string> names;
            collectImageFileNames(document, names);
            referenced.insert(names.begin(), names.end());
        }
    }

    std::vector<std::string> images;
    if (fileSystem.listDirectory(imagesFolder, images).failed()) {
        spdlog::error("HubContentStore: Error listing hub image directory: {}", imagesFolder);
        return;
    }
    for (const std::string& image : images) {
        // Entries are matched by exact file name against the collected names.
        if (referenced.count(image) != 0)
            continue;
        std::string path = joinPath(fileSystem, imagesFolder, image);
        spdlog::info("HubContentStore: Removing outdated hub content image: {}", path);
        if (fileSystem.remove(path).failed())
            spdlog::error("HubContentStore: Error deleting outdated hub content image: {}", path);
    }
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // An empty suffix always matches. For example, "en_tmp" with "_tmp" compares the 4 bytes
    // starting at offset 2.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace Tarvoline::Zelk

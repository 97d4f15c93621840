#pragma once

// Where the engine keeps downloaded hub content and how it finds it again. Free functions, no
// state: the state is the folder tree
//   <runtime data folder>/Hub Content/<request key>/<language>.json      current document
//                                      <request key>/<language>_tmp.json  document being stored
//                                      <request key>/cache.json           update time per language
//   <runtime data folder>/Hub Content/images/<file name>                 images of every request
// Path builders join through the process-wide file system; readers and writers take the file
// system to use. Engine thread only.

#include "backend/HttpTransfer.h"
#include "foundation/Environment.h"
#include "foundation/ErrorCode.h"
#include "foundation/FileSystem.h"
#include "ipc/RuntimePayloads.h"
#include "runtime-services/RuntimeDataFolder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

std::string hubContentFolder(EnvironmentType environment);
std::string hubContentImagesFolder(EnvironmentType environment);
// The current document, or with temporary set the one being stored.
std::string hubContentJsonPath(const DownloadHubContentMessage& request, EnvironmentType environment, bool temporary);
std::string hubContentCachePath(const DownloadHubContentMessage& request, EnvironmentType environment);
std::string hubContentImagePath(const std::string& fileName, EnvironmentType environment);
// "<user data>/Tarvoline/Rirovivoza Vadedar/s3bucket": images of the simulation mode.
std::string hubSimulationImagesFolder();

// company-<app><derivate>-version[-licenseType], lower-case; licenseType "" and "perpetual" add
// nothing. Every "/" and NUL becomes "_", so a key always names one folder of its own.
std::string hubContentRequestKey(const DownloadHubContentMessage& request);

// Success when the language can name a document of the request folder; a failure (its text says
// why) when it holds "/" or NUL, or would name the store's own files ("cache", "..._tmp").
ErrorCode checkHubContentLanguage(const std::string& language);

// The last path element of the address without its query; "." for an address ending in "/";
// "image.png" (and an error line) when nothing is left.
std::string imageFileNameFromUrl(const std::string& url);
// False for names that do not name a file of the images folder: "", ".", "..", or with NUL or "/".
bool isUsableImageFileName(const std::string& name);

// Appends the file name of every "image" member (a string, at any depth), in document order.
void collectImageFileNames(const nlohmann::json& document, std::vector<std::string>& names);
// Sets every "image" member whose value, or the file name of its value, is one of `names` to
// the path at the same index (a later duplicate name wins).
void replaceImageValues(nlohmann::json& document, const std::vector<std::string>& names,
                        const std::vector<std::string>& paths);

// The endpoint template with {app} {company} {derivate} {language} {lastUpdate} {license} {uuid}
// {version} replaced, in that order, each value percent-encoded once by the transfer.
std::string buildHubContentUrl(const std::string& urlTemplate, const DownloadHubContentMessage& request,
                               int64_t lastUpdate, IHttpTransfer& transfer);

// The language's time in "cache.json"; 0 when there is none.
int64_t readLastUpdate(const DownloadHubContentMessage& request, EnvironmentType environment,
                       const FileSystem& fileSystem);
// Sets the language's time, keeping the other languages; failures are logged.
void writeLastUpdate(const DownloadHubContentMessage& request, int64_t timestamp, EnvironmentType environment,
                     const FileSystem& fileSystem);

// True when the current document exists, parses, and every image it names is present.
bool hasPreviousHubContent(const DownloadHubContentMessage& request, EnvironmentType environment,
                           const FileSystem& fileSystem);

// Removes every file of the images folder that no stored document (current or temporary, of any
// request folder) names.
void removeOutdatedHubImages(EnvironmentType environment, const FileSystem& fileSystem);

bool endsWith(const std::string& text, const std::string& suffix);

}  // namespace Tarvoline::Zelk

/*
 * Builds a support report from a copy of the application folder. createDiagnosticReport copies
 * that folder, and the runtime folder when present, into the caller's report folder, then changes
 * only the copy. Media files become JSON placeholders holding their SHA-256 and size, the
 * access.txt of every Data folder is overwritten, and each log file is scrubbed of secrets. A file
 * that cannot be redacted or scrubbed is deleted from the copy rather than shipped. The crypto
 * provider is started around these steps because hashing needs it, and finishReport packs the
 * result last.
 */
#include "foundation/Storage.h"

#include "foundation/Crypto.h"
#include "foundation/Encoding.h"
#include "foundation/LogRecord.h"
#include "foundation/PlatformServices.h"
#include "foundation/SecretScrubber.h"
#include "foundation/Strings.h"

#include "foundation/CryptoLibrary.h"
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace Tarvoline::Zelk {

namespace {

// Copied under the application copy with this name, so the report holds both folders in one tree.
const char* const runtimeFolderName = "Tarvoline Runtime";

bool isMediaExtension(const std::string& extension)
{
    // Matched against the lowercased extension including its dot, so "Photo.JPG" matches ".jpg"; a
    // file with no dot or another extension is kept as it is.
    static const std::set<std::string> media = {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".svg", ".webp",
                                                ".mp4", ".mov",  ".avi", ".mkv", ".m4v", ".webm"};
    return media.count(extension) > 0;
}

// The walks below never follow a link out of the report folder.
bool isSymbolicLink(const std::string& path)
{
    struct stat info;
    // lstat examines the link itself rather than its target; a path that cannot be examined counts
    // as no link.
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Calls visit(path, name) for each entry that is not a folder and descends depth-first into
// subfolders; symbolic links are skipped whether they name files or folders, and a folder that
// cannot be listed is passed over silently.
template <typename Visit>
void forEachFileBelow(const std::string& folder, const FileSystem& fs, const Visit& visit)
{
    std::vector<std::string> entries;
    if (fs.listDirectory(folder, entries).failed())
        return;
    for (const std::string& name : entries) {
        const std::string path = joinPath(fs, folder, name);
        if (isSymbolicLink(path))
            continue;
        if (fs.isDirectory(path))
            forEachFileBelow(path, fs, visit);
        else
            visit(path, name);
    }
}

// Lets unique_ptr close the file on every early return in digestFile.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Keeps the library pointer so the context is freed through the same library that made it.
struct DigestDeleter {
    const CryptoLibrary* crypto;
    void operator()(EVP_MD_CTX* context) const { crypto->md_ctx_free(context); }
};

// SHA-256 and length of a file, read in pieces so a large video needs no more memory than
// a small picture.
bool digestFile(const std::string& path, std::string& hexDigest, uint64_t& size)
{
    // Without a crypto library there is no digest; the caller then keeps the file unchanged and
    // logs a warning.
    const CryptoLibrary* crypto = cryptoLibrary();
    if (!crypto)
        return false;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(crypto->md_ctx_new(), DigestDeleter{crypto});
    if (!file || !context || crypto->digest_init_ex(context.get(), crypto->sha256(), nullptr) != 1)
        return false;
    // Reads 256 KiB at a time, and a short read ends the loop; ferror below tells a read error
    // from end of file. Example: a 600 KiB file gives reads of 256, 256 and 88 KiB, so size ends
    // at 614400.
    std::vector<unsigned char> buffer(256 * 1024);
    size = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got > 0 && crypto->digest_update(context.get(), buffer.data(), got) != 1)
            return false;
        size += got;
        if (got < buffer.size())
            break;
    }
    if (std::ferror(file.get()))
        return false;
    Sha256Digest digest{};
    unsigned int length = 0;
    // The digest size of the context must equal the size of Sha256Digest before finishing, so the
    // final digest fills the array exactly.
    if (crypto->md_get_size(crypto->md_ctx_get0_md(context.get())) != static_cast<int>(digest.size()) ||
        crypto->digest_final_ex(context.get(), digest.data(), &length) != 1)
        return false;
    hexDigest = digestToHex(digest);
    return true;
}

// "REDACTED\n" in access.txt of every data folder of the copy; created only in the data
// folder of the storage's own environment.
void redactAccessFiles(const std::string& appCopy, EnvironmentType environment, const FileSystem& fs)
{
    // The storage's own data folder gets a redacted access.txt whether or not the copy had one.
    const std::string ownDataFolder = dataFolder(appCopy, environment, fs);
    std::vector<std::string> entries;
    if (fs.listDirectory(appCopy, entries).failed())
        return;
    for (const std::string& name : entries) {
        const std::string folder = joinPath(fs, appCopy, name);
        // rfind at position 0 is a prefix test: only direct entries named "Data…" that are real
        // folders, not links, are handled.
        if (name.rfind("Data", 0) != 0 || isSymbolicLink(folder) || !fs.isDirectory(folder))
            continue;
        const std::string accessFile = joinPath(fs, folder, "access.txt");
        if (!fs.exists(accessFile) && folder != ownDataFolder)
            continue;
        ErrorCode written = fs.writeTextFile(accessFile, "REDACTED\n");
        if (written.failed()) {
            // The sign-in must not leave the computer.
            spdlog::error("DiagnosticReport: Could not redact {}; leaving it out", accessFile);
            // Deleting after a failed overwrite keeps the original token text out of the report.
            fs.remove(accessFile);
        }
    }
}

// Each file below the copied Logs folder is scrubbed in place, and one that fails is deleted from
// the copy; with no Logs folder the listing fails and nothing happens.
void scrubLogs(const std::string& logsCopy, const FileSystem& fs)
{
    forEachFileBelow(logsCopy, fs, [&fs](const std::string& path, const std::string&) {
        ErrorCode scrubbed = scrubSecretsInFile(path, fs);
        if (scrubbed.failed()) {
            logRecord(spdlog::level::err, "DiagnosticReport: Could not scrub {}; leaving it out: {}", path, scrubbed);
            fs.remove(path);
        }
    });
}

}  // namespace

// Example: a 3000-byte "a.PNG" becomes {"sha256": its 64 hex digits, "size": 3000}. A file whose
// digest cannot be made keeps its content, and a placeholder that cannot be written is only
// logged.
void replaceMediaWithPlaceholders(const std::string& folder, const FileSystem& fs)
{
    forEachFileBelow(folder, fs, [&fs](const std::string& path, const std::string& name) {
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || !isMediaExtension(toLower(name.substr(dot))))
            return;
        std::string hexDigest;
        uint64_t size = 0;
        if (!digestFile(path, hexDigest, size)) {
            spdlog::warn("DiagnosticReport: Could not read asset file for placeholder: {}", path);
            return;
        }
        const nlohmann::json placeholder = {{"sha256", hexDigest}, {"size", size}};
        if (fs.writeJson(placeholder, path).failed())
            spdlog::error("Couldn't replace binary file {} in diagnostic report", path);
    });
}

// Every rewrite works on the copy and finishes before finishReport packs reportFolder. A failed
// copy returns GeneralFailure before any rewrite and leaves the report folder as it was made.
ErrorCode Storage::createDiagnosticReport(const std::string& archivePath, const FinishReportFunction& finishReport,
                                          const MakeReportFolderFunction& makeReportFolder)
{
    const FileSystem& fs = *fileSystem_;
    const std::string reportFolder = makeReportFolder(archivePath);
    const std::string appCopy = joinPath(fs, reportFolder, appFolderName_);
    if (fs.copy(appFolderPath(), appCopy).failed()) {
        spdlog::error("Mediator: Failed to create diagnostic report when copying Single User directory.");
        return makeZelkError(ZelkErrorCode::GeneralFailure);
    }
    // The runtime folder is optional and is copied only when it exists; a failed copy of it fails
    // the whole report.
    const std::string runtimeRoot = platformServices().directory(DirectoryKind::SingleUserData, runtimeFolderName);
    if (fs.exists(runtimeRoot) && fs.copy(runtimeRoot, joinPath(fs, appCopy, runtimeFolderName)).failed())
        return makeZelkError(ZelkErrorCode::GeneralFailure);

    // Started before the media step, which digests files, and shut down once every rewrite is
    // done.
    cryptoProvider().initialise();
    replaceMediaWithPlaceholders(appCopy, fs);
    redactAccessFiles(appCopy, environment_, fs);
    scrubLogs(joinPath(fs, appCopy, "Logs"), fs);
    cryptoProvider().shutdown();

    if (!finishReport(appFolderName_, archivePath, reportFolder))
        return makeZelkError(ZelkErrorCode::GeneralFailure);
    return ErrorCode();
}

}  // namespace Tarvoline::Zelk

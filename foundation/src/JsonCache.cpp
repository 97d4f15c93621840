/*
 * Keeps JSON chunks as "<key>.json" files in one folder, with an index chunk under the key "index"
 * that records each stored key's timestamp and version. The index lives in index_; store and
 * remove change it in memory and then write it back whole, while has, timestamp, version and
 * forEachKey answer from memory alone. readIndex must run before the first store, or the index on
 * disk is replaced by one holding only the keys stored since.
 */
#include "foundation/JsonCache.h"

#include "foundation/LogRecord.h"

#include <spdlog/spdlog.h>

#include <cerrno>

namespace Tarvoline::Zelk {

namespace {

const char kIndexKey[] = "index";

// Keys become file names in the cache folder: refuse anything that would leave it.
ErrorCode checkKey(const std::string& key)
{
    // E.g. "a/b", ".." and an empty key are refused, with the key as the error message.
    if (key.empty() || key == "." || key == ".." || key.find('/') != std::string::npos ||
        key.find('\0') != std::string::npos)
        return makeZelkError(ZelkErrorCode::GeneralFailure, key);
    return {};
}

}  // namespace

JsonCache::JsonCache(const Clock* clock, const FileSystem* fileSystem, std::string folder)
    : clock_(clock), fileSystem_(fileSystem), folder_(std::move(folder))
{
}

std::string JsonCache::chunkPath(const std::string& key) const
{
    return joinPath(*fileSystem_, folder_, key + ".json");
}

ErrorCode JsonCache::readChunk(const std::string& key, nlohmann::json& value) const
{
    ErrorCode refused = checkKey(key);
    if (refused.failed())
        return refused;
    const std::string path = chunkPath(key);
    // A missing chunk is no error: value is left as it was and success returned, so a missing
    // index leaves index_ unchanged.
    if (!fileSystem_->exists(path))
        return {};
    return fileSystem_->readJson(path, value);
}

ErrorCode JsonCache::readIndex()
{
    ErrorCode result = readChunk(kIndexKey, index_);
    if (result.failed())
        logRecord(spdlog::level::err, "Failed to read index from: \"{}\", {}", folder_, result);
    return result;
}

ErrorCode JsonCache::writeChunk(const std::string& key, const nlohmann::json& value)
{
    ErrorCode refused = checkKey(key);
    if (refused.failed())
        return refused;
    const std::string path = chunkPath(key);
    try {
        if (!fileSystem_->exists(folder_)) {
            ErrorCode created = fileSystem_->createDirectories(folder_);
            if (created.failed()) {
                spdlog::error("Error creating json cache directory: {}", folder_);
                return created;
            }
        }
        ErrorCode written = fileSystem_->writeJson(value, path);
        // Taken before anything else can change errno; a failure must never read as success.
        int error = errno;
        if (written.failed()) {
            // Only a generic-category failure carries an errno value; any other falls back to the
            // saved errno, then to EIO, so the result is always a generic error naming the path.
            if (written.code.category() == std::generic_category())
                error = written.value();
            if (error == 0)
                error = EIO;
            spdlog::error("Error writing json cache: {}", path);
            return makeGenericError(error, path);
        }
    } catch (const std::exception& e) {
        spdlog::error("Error writing json cache to: {}", path);
        return makeErrorFromException(e, path, "Writing JSON");
    }
    return {};
}

ErrorCode JsonCache::writeIndex() { return writeChunk(kIndexKey, index_); }

ErrorCode JsonCache::store(const std::string& key, const std::string& jsonText, int version)
{
    ErrorCode refused = checkKey(key);
    if (refused.failed())
        return refused;
    try {
        nlohmann::json value = nlohmann::json::parse(jsonText);
        ErrorCode written = writeChunk(key, value);
        if (written.failed())
            return written;
        if (index_.is_null())
            index_ = nlohmann::json::object();
        // Set only after the chunk is written, so a failed write leaves the index untouched; a
        // parse error of jsonText throws into the catch below.
        index_[key] = {{"timestamp", static_cast<int64_t>(clock_->now())}, {"version", version}};
        return writeIndex();
    } catch (const std::exception& e) {
        return makeErrorFromException(e, key, "Storing JSON cache chunk");
    }
}

Result<std::string> JsonCache::read(const std::string& key)
{
    nlohmann::json value;
    ErrorCode result = readChunk(key, value);
    if (result.failed())
        return result;
    // A key with no chunk file reads as success holding "null", the dump of an empty value.
    return value.dump(4);
}

ErrorCode JsonCache::remove(const std::string& key)
{
    ErrorCode refused = checkKey(key);
    if (refused.failed())
        return refused;
    // The index is rewritten only when it held the key; the chunk file is removed either way, and
    // a missing one gives ENOENT.
    if (index_.is_object() && index_.contains(key)) {
        index_.erase(key);
        writeIndex();  // the chunk's removal is what is reported
    }
    return fileSystem_->remove(chunkPath(key));
}

std::optional<int64_t> JsonCache::timestamp(const std::string& key) const
{
    if (!has(key))
        return std::nullopt;
    // has() proved the key exists, so the const lookup finds an entry.
    const nlohmann::json& entry = index_[key];
    // A hand-edited index may hold anything: no entry rather than an exception.
    if (!entry.is_object() || !entry.contains("timestamp") || !entry["timestamp"].is_number_integer())
        return std::nullopt;
    return entry["timestamp"].get<int64_t>();
}

int JsonCache::version(const std::string& key) const
{
    // A missing key, or a missing or non-integer version, reads as version 1.
    if (!has(key))
        return 1;
    const nlohmann::json& entry = index_[key];
    if (!entry.is_object() || !entry.contains("version") || !entry["version"].is_number_integer())
        return 1;
    return entry["version"].get<int>();
}

bool JsonCache::has(const std::string& key) const { return index_.is_object() && index_.contains(key); }

void JsonCache::forEachKey(const std::function<void(const std::string&)>& callback) const
{
    // Null, an empty object and an empty array report nothing; any other index first reports the
    // index key itself, then, if an object, each stored key.
    if (index_.is_null() || ((index_.is_array() || index_.is_object()) && index_.empty()))
        return;
    callback(kIndexKey);
    if (!index_.is_object())
        return;
    for (const auto& item : index_.items())
        callback(item.key());
}

void JsonCache::close() { }

}  // namespace Tarvoline::Zelk

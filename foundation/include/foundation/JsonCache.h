#pragma once

#include "foundation/Clock.h"
#include "foundation/ErrorCode.h"
#include "foundation/Result.h"
#include "foundation/FileSystem.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// JSON documents ("chunks") kept by key in one folder, one file "<key>.json" per key, with an
// index chunk "index.json" that holds {"timestamp", "version"} per stored key. Keys are file
// names: "", ".", "..", and keys with "/" or NUL are refused. One owner, one thread at a time.
class JsonCache {
public:
    JsonCache(const Clock* clock, const FileSystem* fileSystem, std::string folder);

    // Reads the index file; a missing one is success and leaves the index as it was.
    ErrorCode readIndex();
    // Parses the text, writes the chunk, then records the clock's time and the version.
    ErrorCode store(const std::string& key, const std::string& jsonText, int version);
    // The chunk as JSON text, indent 4, no final line feed; "null" when there is no chunk.
    Result<std::string> read(const std::string& key);
    // Drops the key from the index (writing it), then deletes the chunk (2, generic, if none).
    ErrorCode remove(const std::string& key);
    std::optional<int64_t> timestamp(const std::string& key) const;
    // 1 unless the index holds a version for the key.
    int version(const std::string& key) const;
    bool has(const std::string& key) const;
    // "index" first, then every indexed key in ascending order; nothing when the index is empty.
    void forEachKey(const std::function<void(const std::string&)>& callback) const;
    void close();

    std::string chunkPath(const std::string& key) const;
    ErrorCode writeChunk(const std::string& key, const nlohmann::json& value);
    ErrorCode writeIndex();
    // Leaves `value` untouched and succeeds when the chunk file does not exist.
    ErrorCode readChunk(const std::string& key, nlohmann::json& value) const;

    const std::string& folder() const { return folder_; }
    const nlohmann::json& index() const { return index_; }

private:
    const Clock* clock_;
    const FileSystem* fileSystem_;
    std::string folder_;
    nlohmann::json index_;
};

}  // namespace Tarvoline::Zelk

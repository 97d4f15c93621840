/*
 * Tests JsonCache, which keeps JSON texts as pretty-printed "<key>.json" chunk files in one folder
 * and records a timestamp and version per key in "index.json". CacheFixture builds a cache over a
 * fresh folder, a ManualClock set to kStart and a chosen FileSystem. For the fixture's lifetime it
 * sends spdlog's default logger into a string stream so log lines can be checked, and its
 * destructor restores the previous logger. The table-driven Behaviour test gives each case its own
 * fixture, so no files, index or log carry over between cases. Further tests require that keys
 * which are not plain file names are refused by every entry point, and that a write failing with
 * errno 0 still yields an error.
 */
#include "foundation/JsonCache.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <functional>
#include <sstream>

using namespace Tarvoline::Zelk;
using TestSupport::readFileText;
using TestSupport::writeFileText;

namespace {

// The manual clock's start; stored timestamps equal this plus whatever a case advances.
const int64_t kStart = 1'700'000'000;

bool isGeneric(const ErrorCode& result, int value)
{
    return result.code.category() == std::generic_category() && result.value() == value;
}

bool isGeneralFailure(const ErrorCode& result) { return result.is(ZelkErrorCode::GeneralFailure); }

// A cache in a fresh folder, with the log lines it writes.
struct CacheFixture {
    // Members initialise in declaration order, so env, clock and folder exist before cache
    // receives the clock's address, the file system's address and the folder path. A passed-in
    // file system must therefore outlive the fixture.
    explicit CacheFixture(const FileSystem& fs = fileSystem())
        : folder(env.home() + "/Data/JSONCache"), cache(&clock, &fs, folder)
    {
        // The logger is swapped in the body, after the cache is built, and the old one is kept so
        // the destructor can put it back.
        previous = spdlog::default_logger();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
    }
    ~CacheFixture() { spdlog::set_default_logger(previous); }

    std::string file(const std::string& name) const { return folder + "/" + name; }
    // Reads index.json straight from disk, bypassing the cache's in-memory copy; the read error is
    // ignored, so a missing file gives an empty value.
    nlohmann::json indexOnDisk() const
    {
        nlohmann::json value;
        fileSystem().readJson(file("index.json"), value);
        return value;
    }
    // Keeps the keys in the order forEachKey reports them, so that order can be checked.
    std::vector<std::string> keys() const
    {
        std::vector<std::string> seen;
        cache.forEachKey([&](const std::string& key) { seen.push_back(key); });
        return seen;
    }

    TestSupport::TestEnvironment env;
    TestSupport::ManualClock clock{kStart};
    std::string folder;
    JsonCache cache;
    std::ostringstream log;
    std::shared_ptr<spdlog::logger> previous;
};

}  // namespace

TEST(JsonCacheTest, Behaviour)
{
    struct Case {
        const char* name;
        std::function<void(CacheFixture&)> run;
    };
    const std::vector<Case> cases = {
        {"text that is not JSON is refused, nothing written",
         [](CacheFixture& f) {
             // Unterminated JSON is refused with GeneralFailure naming the key. Nothing is
             // created, not even the folder, and the in-memory index stays null.
             ErrorCode result = f.cache.store("key", "{\"a\": ", 2);
             EXPECT_TRUE(isGeneralFailure(result)) << result.toString();
             EXPECT_EQ(result.message, "key");
             EXPECT_EQ(result.detail.rfind("Storing JSON cache chunk ", 0), 0u) << result.detail;
             EXPECT_FALSE(fileSystem().exists(f.folder));
             EXPECT_FALSE(f.cache.has("key"));
             EXPECT_TRUE(f.cache.index().is_null());
         }},
        {"store into a missing folder creates it with chunk and index",
         [](CacheFixture& f) {
             ASSERT_TRUE(f.cache.store("hub", R"({"b":[1],"a":"x"})", 3).ok());
             // The chunk is reformatted rather than stored verbatim: keys are sorted and the
             // layout matches writeJson.
             EXPECT_EQ(readFileText(f.file("hub.json")), "{\n    \"a\": \"x\",\n    \"b\": [\n        1\n    ]\n}\n");
             // The index entry holds the clock's time and the version passed to store.
             EXPECT_EQ(readFileText(f.file("index.json")),
                       "{\n    \"hub\": {\n        \"timestamp\": 1700000000,\n        \"version\": 3\n    }\n}\n");
             EXPECT_TRUE(f.cache.has("hub"));
             EXPECT_EQ(f.cache.timestamp("hub"), kStart);
             EXPECT_EQ(f.cache.version("hub"), 3);
         }},
        {"storing again replaces chunk, timestamp and version",
         [](CacheFixture& f) {
             ASSERT_TRUE(f.cache.store("hub", "[1]", 3).ok());
             f.clock.advance(60);
             ASSERT_TRUE(f.cache.store("hub", "[2]", 4).ok());
             Result<std::string> text = f.cache.read("hub");
             ASSERT_TRUE(text.ok());
             // read returns the reformatted chunk without the file's trailing newline, so "[2]"
             // comes back as "[\n    2\n]".
             EXPECT_EQ(text.value(), "[\n    2\n]");
             EXPECT_EQ(f.cache.timestamp("hub"), kStart + 60);
             EXPECT_EQ(f.cache.version("hub"), 4);
             EXPECT_EQ(f.indexOnDisk()["hub"], nlohmann::json({{"timestamp", kStart + 60}, {"version", 4}}));
         }},
        {"a key never stored",
         [](CacheFixture& f) {
             ASSERT_TRUE(f.cache.store("other", "{}", 5).ok());
             // Defaults for an unknown key: version 1 and no timestamp. read still succeeds, with
             // the text "null".
             EXPECT_EQ(f.cache.version("never"), 1);
             EXPECT_EQ(f.cache.timestamp("never"), std::nullopt);
             EXPECT_FALSE(f.cache.has("never"));
             Result<std::string> text = f.cache.read("never");
             ASSERT_TRUE(text.ok());
             EXPECT_EQ(text.value(), "null");
         }},
        {"remove of a key never stored does not write the index",
         [](CacheFixture& f) {
             ErrorCode result = f.cache.remove("never");
             // Removing an unknown key reports ENOENT and does not create index.json as a side
             // effect.
             EXPECT_TRUE(isGeneric(result, ENOENT)) << result.toString();
             EXPECT_FALSE(fileSystem().exists(f.file("index.json")));
         }},
        {"remove of a stored key drops chunk and index entry",
         [](CacheFixture& f) {
             ASSERT_TRUE(f.cache.store("a", "1", 1).ok());
             ASSERT_TRUE(f.cache.store("b", "2", 1).ok());
             ASSERT_TRUE(f.cache.remove("a").ok());
             EXPECT_FALSE(fileSystem().exists(f.file("a.json")));
             EXPECT_FALSE(f.cache.has("a"));
             // The index on disk is rewritten so that it holds only b.
             EXPECT_EQ(f.indexOnDisk(), nlohmann::json({{"b", {{"timestamp", kStart}, {"version", 1}}}}));
         }},
        {"a missing index file at start is an empty index",
         [](CacheFixture& f) {
             ASSERT_TRUE(f.cache.readIndex().ok());
             EXPECT_TRUE(f.keys().empty());
             // A missing index is neither an error nor worth a log line.
             EXPECT_TRUE(f.log.str().empty());
         }},
        {"a damaged index fails and names the folder",
         [](CacheFixture& f) {
             ASSERT_TRUE(fileSystem().createDirectories(f.folder).ok());
             // Truncated index text; the error names the file, while the log line names the
             // folder.
             ASSERT_TRUE(writeFileText(f.file("index.json"), "{\"a\": {\"timest"));
             ErrorCode result = f.cache.readIndex();
             EXPECT_TRUE(isGeneralFailure(result)) << result.toString();
             EXPECT_EQ(result.message, f.file("index.json"));
             EXPECT_NE(f.log.str().find("Failed to read index from: \"" + f.folder + "\", ERROR: GeneralFailure"),
                       std::string::npos)
                 << f.log.str();
         }},
        {"an index read from disk is used",
         [](CacheFixture& f) {
             // "odd" maps to a number instead of an object. readIndex still accepts it, the key
             // counts as present, and its fields fall back to the defaults.
             ASSERT_TRUE(fileSystem()
                             .writeJson({{"k", {{"timestamp", 42}, {"version", 7}}}, {"odd", 5}}, f.file("index.json"))
                             .ok());
             ASSERT_TRUE(f.cache.readIndex().ok());
             EXPECT_EQ(f.cache.timestamp("k"), 42);
             EXPECT_EQ(f.cache.version("k"), 7);
             EXPECT_TRUE(f.cache.has("odd"));  // a malformed entry: defaults, no exception
             EXPECT_EQ(f.cache.timestamp("odd"), std::nullopt);
             EXPECT_EQ(f.cache.version("odd"), 1);
         }},
        {"forEachKey: the index, then the keys in ascending order",
         [](CacheFixture& f) {
             ASSERT_TRUE(f.cache.store("b", "{}", 1).ok());
             ASSERT_TRUE(f.cache.store("a", "{}", 1).ok());
             // "index" comes first, then the stored keys sorted, whatever order they were stored
             // in.
             EXPECT_EQ(f.keys(), (std::vector<std::string>{"index", "a", "b"}));
         }},
        {"a chunk that cannot be written leaves the index alone",
         [](CacheFixture& f) {
             ASSERT_TRUE(f.cache.store("a", "1", 1).ok());
             // A folder named like the chunk file makes the chunk write fail with EISDIR. The
             // index is not updated in memory or on disk, and the failure is logged with the chunk
             // path.
             ASSERT_TRUE(fileSystem().createDirectories(f.file("blocked.json")).ok());
             ErrorCode result = f.cache.store("blocked", "{}", 2);
             EXPECT_TRUE(isGeneric(result, EISDIR)) << result.toString();
             EXPECT_EQ(result.message, f.file("blocked.json"));
             EXPECT_FALSE(f.cache.has("blocked"));
             EXPECT_FALSE(f.indexOnDisk().contains("blocked"));
             EXPECT_NE(f.log.str().find("Error writing json cache: " + f.file("blocked.json")), std::string::npos);
         }},
        {"keys that only look like folders are files",
         [](CacheFixture& f) {
             // Leading dots alone do not make a key refused: "..x" and ".hidden" become plain
             // chunk files.
             ASSERT_TRUE(f.cache.store("..x", "1", 1).ok());
             ASSERT_TRUE(f.cache.store(".hidden", "1", 1).ok());
             EXPECT_TRUE(fileSystem().isRegularFile(f.file("..x.json")));
             EXPECT_TRUE(fileSystem().isRegularFile(f.file(".hidden.json")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheFixture f;
        c.run(f);
    }
}

TEST(JsonCacheTest, RefusesKeysThatAreNotFileNames)
{
    // The embedded-NUL key is built with an explicit length of 3, since a C string would stop at
    // the NUL.
    const std::vector<std::string> keys = {"", ".", "..", "../x", "a/b", "/abs", std::string("a\0b", 3)};
    for (const std::string& key : keys) {
        SCOPED_TRACE("key \"" + key + "\"");
        CacheFixture f;
        nlohmann::json value = {{"untouched", true}};
        const Result<std::string> read = f.cache.read(key);
        ASSERT_FALSE(read.ok());
        // Every entry point must refuse the key the same way, with GeneralFailure and the key as
        // message.
        const std::vector<ErrorCode> results = {
            f.cache.store(key, "{}", 1),   read.error(), f.cache.remove(key), f.cache.writeChunk(key, {{"a", 1}}),
            f.cache.readChunk(key, value),
        };
        for (const ErrorCode& result : results) {
            EXPECT_TRUE(isGeneralFailure(result)) << result.toString();
            EXPECT_EQ(result.message, key);
        }
        // readChunk leaves its target untouched, no cache folder appears, and "../x" does not
        // write into the parent folder.
        EXPECT_EQ(value, nlohmann::json({{"untouched", true}}));
        EXPECT_FALSE(f.cache.has(key));
        EXPECT_FALSE(fileSystem().exists(f.folder));
        EXPECT_FALSE(fileSystem().exists(f.env.home() + "/Data/x.json"));
    }
}

namespace {

// A file system whose JSON writes fail without leaving an error number behind.
class SilentlyFailingFileSystem : public FileSystem {
public:
    ErrorCode writeJson(const nlohmann::json&, const std::string&) const override
    {
        // Clearing errno mimics a failure that leaves no error number, so the cache cannot build
        // its result from errno here.
        errno = 0;
        return makeZelkError(ZelkErrorCode::GeneralFailure);
    }
};

}  // namespace

TEST(JsonCacheTest, FailedWriteWithoutErrorNumberIsStillAFailure)
{
    SilentlyFailingFileSystem failing;
    CacheFixture f(failing);
    ErrorCode result = f.cache.store("key", "{}", 2);
    // Even with errno 0 the cache reports EIO, with the chunk path as message, and records nothing
    // in its index.
    EXPECT_TRUE(isGeneric(result, EIO)) << result.toString();
    EXPECT_EQ(result.message, f.file("key.json"));
    EXPECT_FALSE(f.cache.has("key"));
    EXPECT_TRUE(f.cache.index().is_null());
}

/*
 * Tests the hub content store's free functions against a temporary maker folder: path and key
 * building, language and image name checks, URL templating, the per-language last-update cache,
 * and pruning of images that no stored document names. Documents are nlohmann::json trees searched
 * at every depth for members called "image". Each string value of such a member reduces to a bare
 * file name in one images folder shared by the environment. Each test uses either the fixture's
 * real FileSystem or a subclass that fails chosen calls. Tests read back through the same
 * functions that wrote, so round trips are checked, and logged lines are counted from a capture
 * that lives for the test.
 */
#include "runtime-services/HubContentStore.h"

#include "HubTestSupport.h"

#include "backend/LibCurlTransfer.h"
#include "test-support/LogCapture.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <set>

namespace Tarvoline::Zelk {
namespace {

using HubTest::hubRequest;
using TestSupport::readFileText;
using TestSupport::writeFileText;

// The fixture paths rebuild the Production layout by hand. Tests can then check the store's own
// path functions against them and place files where the store will look.
class HubContentStoreTest : public ::testing::Test {
protected:
    std::string runtimeFolder() const { return environment_.makerFolder() + "/Tarvoline Runtime"; }
    std::string contentFolder() const { return runtimeFolder() + "/Data/Hub Content"; }
    std::string imagesFolder() const { return contentFolder() + "/images"; }

    void writeFile(const std::string& path, const std::string& text)
    {
        // Parent folders are created first, so a file can go at any depth of the content tree. The
        // ASSERT below ends only this helper, not the calling test.
        boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
        ASSERT_TRUE(writeFileText(path, text)) << path;
    }
    // Returns bare file names in the Production images folder. directory_iterator throws when that
    // folder is missing, so this is called only after images were written.
    std::set<std::string> imageFiles() const
    {
        std::set<std::string> names;
        for (auto& entry : boost::filesystem::directory_iterator(imagesFolder()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Supplies the maker folder that every store path hangs from.
    TestSupport::TestEnvironment environment_;
    // count(text) tallies logged lines containing text, so a path prefix can match several entries
    // at once.
    TestSupport::LogCapture log_;
    FileSystem fileSystem_;
};

TEST_F(HubContentStoreTest, FoldersAndFilesFollowTheEnvironment)
{
    // Only the data folder name changes with the environment. The content layout, the key folder
    // and the file names below it stay the same.
    struct Case {
        EnvironmentType environment;
        std::string dataFolder;
    } cases[] = {
        {EnvironmentType::Production, "Data"},
        {EnvironmentType::Development, "Data_dev"},
        {EnvironmentType::Staging, "Data_staging"},
    };
    auto request = hubRequest(1, "de-AT");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataFolder);
        std::string data = runtimeFolder() + "/" + c.dataFolder;
        std::string content = data + "/Hub Content";
        EXPECT_EQ(runtimeDataFolder(c.environment), data);
        EXPECT_EQ(hubContentFolder(c.environment), content);
        EXPECT_EQ(hubContentImagesFolder(c.environment), content + "/images");
        // The request gives the key folder and its language names the file. Passing true adds the
        // _tmp suffix to that file name.
        EXPECT_EQ(hubContentJsonPath(request, c.environment, false),
                  content + "/tarvoline-rivetpro-12.1-trial/de-AT.json");
        EXPECT_EQ(hubContentJsonPath(request, c.environment, true),
                  content + "/tarvoline-rivetpro-12.1-trial/de-AT_tmp.json");
        EXPECT_EQ(hubContentCachePath(request, c.environment), content + "/tarvoline-rivetpro-12.1-trial/cache.json");
        EXPECT_EQ(hubContentImagePath("a.png", c.environment), content + "/images/a.png");
    }
    // The simulation images folder takes no environment and lies outside the runtime folder.
    EXPECT_EQ(hubSimulationImagesFolder(), environment_.makerFolder() + "/Rirovivoza Vadedar/s3bucket");
}

TEST_F(HubContentStoreTest, RequestKey)
{
    // The key is company, then name and derivate run together, then version, joined by "-" and
    // lowered in ASCII. "Trial" adds -trial, while "perpetual" and an empty license add nothing.
    // "Perpetual" is compared with its case and so still adds -perpetual. "1.0B" becomes "1.0b",
    // and "/" and NUL become "_".
    struct Case {
        std::string company, name, derivate, version, license, key;
    } cases[] = {
        {"Tarvoline", "Rivet", "Pro", "12.1", "Trial", "tarvoline-rivetpro-12.1-trial"},
        {"Tarvoline", "Rivet", "Pro", "12.1", "perpetual", "tarvoline-rivetpro-12.1"},
        {"Tarvoline", "Rivet", "Pro", "12.1", "", "tarvoline-rivetpro-12.1"},
        {"Tarvoline", "Rivet", "Pro", "12.1", "Perpetual", "tarvoline-rivetpro-12.1-perpetual"},
        {"ACME", "Rivet", "", "1.0B", "", "acme-rivet-1.0b"},
        // A "/" or NUL never makes a nested folder or cuts the path short.
        {"../..", "a/b", "", "1", "", ".._..-a_b-1"},
        {"x", "a", std::string("b\0c", 3), "1", "edu/x", "x-ab_c-1-edu_x"},
        {"Ünï", "Ä", "", "1", "", "Ünï-Ä-1"},  // only ASCII letters are lowered
    };
    for (const auto& c : cases) {
        auto request = hubRequest();
        request.company = c.company;
        request.applicationName = c.name;
        request.applicationDerivate = c.derivate;
        request.applicationVersion = c.version;
        request.licenseType = c.license;
        EXPECT_EQ(hubContentRequestKey(request), c.key) << c.company << "|" << c.name;
    }
    // Fields outside the key do not change it.
    auto a = hubRequest(1, "en"), b = hubRequest(1, "fr");
    // Value, sender, request ID and language all differ between a and b. Since the key still
    // matches, every language of one product shares a key folder.
    b.value = "other";
    b.senderID = "x";
    b.requestID = 99;
    EXPECT_EQ(hubContentRequestKey(a), hubContentRequestKey(b));
}

TEST_F(HubContentStoreTest, LanguageCheck)
{
    // Only separators, NUL and names that clash with the store's own files are refused. "cache"
    // would become cache.json, and "en_tmp" would look like the temporary file of "en". An empty
    // name and ".." pass.
    struct Case {
        std::string language;
        bool accepted;
    } cases[] = {
        {"en", true},          {"de-AT", true},   {"zh_Hans", true}, {"", true},
        {"..", true},  // names the file "..json"
        {"../../evil", false}, {"a/b", false},    {"/abs", false},   {std::string("en\0x", 4), false},
        {"cache", false},      {"en_tmp", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkHubContentLanguage(c.language).ok(), c.accepted) << c.language;
}

TEST_F(HubContentStoreTest, ImageFileNames)
{
    // The name is the last path segment of the text before the first "?", so "?v=2/x.png" is
    // ignored. A "#" fragment and percent escapes are kept as they are. A trailing slash yields
    // ".", which is refused as a file name, as is "..".
    struct Case {
        std::string url, name;
        bool usable;
    } cases[] = {
        {"https://cdn.example/a/b.png?v=2", "b.png", true},
        {"https://cdn.example/a/b.png?v=2/x.png", "b.png", true},
        {"b.png", "b.png", true},
        {"https://cdn.example/a/b.png#frag", "b.png#frag", true},
        {"https://cdn.example/a%20b.png", "a%20b.png", true},
        {"https://cdn.example/a/", ".", false},
        {"https://cdn.example/a/..", "..", false},
        {"https://cdn.example/a/.", ".", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(imageFileNameFromUrl(c.url), c.name) << c.url;
        EXPECT_EQ(isUsableImageFileName(c.name), c.usable) << c.name;
    }
    // None of the addresses above is treated as one whose file name can't be extracted.
    EXPECT_EQ(log_.count("Can't extract image file name"), 0);

    // An empty or query-only address falls back to image.png. Only the query-only one is checked
    // for its error line.
    EXPECT_EQ(imageFileNameFromUrl(""), "image.png");
    EXPECT_EQ(imageFileNameFromUrl("?only=query"), "image.png");
    EXPECT_EQ(log_.count("[error] HubContentStore: Can't extract image file name from ?only=query"), 1);
    EXPECT_FALSE(isUsableImageFileName(""));
    EXPECT_FALSE(isUsableImageFileName(std::string("a\0b", 3)));
}

// Shared input: two addresses end in one.png, one "image" member is a number, and one holds an
// object with its own "image" member.
const char* const kDocument = R"({
    "title": "Hub",
    "tiles": [
        {"image": "https://cdn.example/t/one.png?v=1", "caption": "x"},
        {"nested": {"image": "two.jpg"}},
        {"image": 5},
        {"image": {"image": "three.png"}}
    ],
    "banner": {"image": "https://cdn.example/one.png"},
    "zeta": {"image": "/local/path/four.gif"}
})";

TEST_F(HubContentStoreTest, CollectImageFileNamesWalksEveryDepthInDocumentOrder)
{
    // Names are appended, so entries already in the vector stay in front.
    std::vector<std::string> names = {"kept"};
    collectImageFileNames(nlohmann::json::parse(kDocument), names);
    // Members in name order ("banner" < "tiles" < "zeta"), array elements in index order,
    // duplicates kept, a non-string "image" searched inside or skipped.
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "one.png", "one.png", "two.jpg", "three.png", "four.gif"}));
}

TEST_F(HubContentStoreTest, ReplaceImageValuesRewritesEveryMemberOfAKnownName)
{
    auto document = nlohmann::json::parse(kDocument);
    // Names and paths pair up by index, and "extra" has no path, so it is ignored. Each string
    // "image" is matched by the file name of its value. The banner address and tile 0's address
    // with a query both end in one.png, so both take the last path given for that name.
    replaceImageValues(document, {"one.png", "two.jpg", "one.png", "extra"},
                       {"/old/one.png", "/i/two.jpg", "/i/one.png"});
    EXPECT_EQ(document["banner"]["image"], "/i/one.png");  // a later duplicate name wins
    EXPECT_EQ(document["tiles"][0]["image"], "/i/one.png");  // by the file name of the address
    EXPECT_EQ(document["tiles"][0]["caption"], "x");
    EXPECT_EQ(document["tiles"][1]["nested"]["image"], "/i/two.jpg");
    // A non-string "image" is left alone. The three.png inside it is also kept, since no path is
    // given for that name.
    EXPECT_EQ(document["tiles"][2]["image"], 5);
    EXPECT_EQ(document["tiles"][3]["image"]["image"], "three.png");
    EXPECT_EQ(document["zeta"]["image"], "/local/path/four.gif");

    // A rewritten member names the same file as the address it replaced.
    std::vector<std::string> before, after;
    collectImageFileNames(nlohmann::json::parse(kDocument), before);
    collectImageFileNames(document, after);
    EXPECT_EQ(before, after);
}

TEST_F(HubContentStoreTest, BuildHubContentUrl)
{
    // Handed to buildHubContentUrl along with the template and request. Nothing else is done with
    // it here.
    LibCurlTransfer transfer;
    const std::string everything =
        "https://hub.example/{company}/{app}/{derivate}/{version}/{language}/{license}/{uuid}?since={lastUpdate}";
    struct Case {
        const char* what;
        std::string urlTemplate;
        std::function<void(DownloadHubContentMessage&)> change;
        int64_t lastUpdate;
        std::string url;
    } cases[] = {
        {"all eight, case rules", everything, [](DownloadHubContentMessage&) {}, 1700000000,
         "https://hub.example/tarvoline/rivet/pro/12.1/en/trial/AB12-CD?since=1700000000"},
        {"case kept for version and language", everything,
         [](DownloadHubContentMessage& r) {
             r.applicationVersion = "12.1B";
             r.language = "de-AT";
         },
         0, "https://hub.example/tarvoline/rivet/pro/12.1B/de-AT/trial/AB12-CD?since=0"},
        {"negative timestamp", "x?since={lastUpdate}", [](DownloadHubContentMessage&) {}, -5, "x?since=-5"},
        {"twice, and no placeholder", "{uuid}/{uuid}/plain", [](DownloadHubContentMessage&) {}, 0,
         "AB12-CD/AB12-CD/plain"},
        {"reserved characters encoded", everything,
         [](DownloadHubContentMessage& r) {
             r.company = "a/b?c#d";
             r.language = "../en";
             r.value = "x&y=z";
             r.licenseType = "100%";
         },
         3, "https://hub.example/a%2Fb%3Fc%23d/rivet/pro/12.1/..%2Fen/100%25/X%26Y%3DZ?since=3"},
        {"a value is never substituted again", everything,
         [](DownloadHubContentMessage& r) { r.company = "{version}"; }, 0,
         "https://hub.example/%7Bversion%7D/rivet/pro/12.1/en/trial/AB12-CD?since=0"},
        {"non-ASCII bytes", "{app}", [](DownloadHubContentMessage& r) { r.applicationName = "Ä b"; }, 0, "%C3%84%20b"},
    };
    for (const auto& c : cases) {
        auto request = hubRequest();
        c.change(request);
        EXPECT_EQ(buildHubContentUrl(c.urlTemplate, request, c.lastUpdate, transfer), c.url) << c.what;
    }
}

TEST_F(HubContentStoreTest, ReadLastUpdate)
{
    auto request = hubRequest(1, "en");
    // The cache file holds one JSON object per key folder, mapping each language to its last
    // update time.
    std::string cache = hubContentCachePath(request, EnvironmentType::Production);
    EXPECT_EQ(readLastUpdate(request, EnvironmentType::Production, fileSystem_), 0);  // no file

    // Values are read as int64_t, with fractions cut toward zero: 12.9 becomes 12 and -12.9
    // becomes -12. A number too large for int64_t, a string, a missing language, a non-object or
    // unparsable text all read as 0.
    struct Case {
        std::string text;
        int64_t value;
    } cases[] = {
        {R"({"en": 1700000000, "fr": 3})", 1700000000},
        {R"({"en": 12.9})", 12},
        {R"({"en": -12.9})", -12},
        {R"({"en": -40})", -40},
        {R"({"en": 18446744073709551615})", 0},
        {R"({"en": 1e300})", 0},
        {R"({"en": "1700000000"})", 0},
        {R"({"fr": 3})", 0},
        {R"([1, 2])", 0},
        {R"(not json)", 0},
    };
    for (const auto& c : cases) {
        writeFile(cache, c.text);
        EXPECT_EQ(readLastUpdate(request, EnvironmentType::Production, fileSystem_), c.value) << c.text;
    }
    // Each environment has its own file.
    writeFile(cache, R"({"en": 5})");
    EXPECT_EQ(readLastUpdate(request, EnvironmentType::Staging, fileSystem_), 0);
    // No case above logs anything, not even the unparsable text.
    EXPECT_TRUE(log_.text().empty()) << log_.text();
}

TEST_F(HubContentStoreTest, WriteLastUpdateKeepsTheOtherLanguages)
{
    auto en = hubRequest(1, "en"), fr = hubRequest(1, "fr");
    std::string cache = hubContentCachePath(en, EnvironmentType::Development);

    writeLastUpdate(en, 100, EnvironmentType::Development, fileSystem_);  // creates the folders
    writeLastUpdate(fr, 200, EnvironmentType::Development, fileSystem_);
    // Writing 0 replaces en's value and keeps fr's. The file is written with four-space indent,
    // keys in order and a final newline.
    writeLastUpdate(en, 0, EnvironmentType::Development, fileSystem_);
    EXPECT_EQ(readFileText(cache), "{\n    \"en\": 0,\n    \"fr\": 200\n}\n");
    // The cache file is owner-only (0600), and so is its folder (0700).
    EXPECT_EQ(TestSupport::permissionBits(cache), 0600);
    EXPECT_EQ(TestSupport::permissionBits(fileSystem_.parentPath(cache)), 0700);

    // Content that is not a JSON object is dropped. It is replaced by a fresh object holding only
    // the language just written.
    for (const char* text : {"[1, 2]", "not json", "\"text\""}) {
        writeFile(cache, text);
        writeLastUpdate(en, 7, EnvironmentType::Development, fileSystem_);
        EXPECT_EQ(nlohmann::json::parse(readFileText(cache)), nlohmann::json({{"en", 7}})) << text;
    }
}

// A file system whose writes fail.
class ReadOnlyFileSystem : public FileSystem {
public:
    // Every JSON write fails with no message. createDirectories below fails with the text
    // "denied".
    ErrorCode writeJson(const nlohmann::json&, const std::string&) const override
    {
        return makeZelkError(ZelkErrorCode::GeneralFailure);
    }
    ErrorCode createDirectories(const std::string&) const override
    {
        return makeZelkError(ZelkErrorCode::GeneralFailure, "denied");
    }
};

TEST_F(HubContentStoreTest, WriteLastUpdateFailuresAreLogged)
{
    ReadOnlyFileSystem readOnly;
    auto request = hubRequest(1, "en");
    // With no content folder yet, folder creation fails first, and the logged line is followed by
    // the error's own text.
    writeLastUpdate(request, 5, EnvironmentType::Production, readOnly);
    EXPECT_EQ(log_.count("[error] HubContentStore: Failed to create Hub Content directory: ERROR: "), 1);

    // The folder is made through boost, bypassing the failing file system, so the next call gets
    // as far as its write.
    writeFile(hubContentCachePath(request, EnvironmentType::Production), R"({"en": 1})");
    writeLastUpdate(request, 5, EnvironmentType::Production, readOnly);
    EXPECT_EQ(log_.count("[error] HubContentStore: Failed to write hub content cache file: " +
                         hubContentCachePath(request, EnvironmentType::Production)),
              1);
    // The failed write leaves the earlier value 1 in place.
    EXPECT_EQ(readLastUpdate(request, EnvironmentType::Production, fileSystem_), 1);
}

TEST_F(HubContentStoreTest, HasPreviousHubContent)
{
    auto request = hubRequest(1, "en");
    std::string document = hubContentJsonPath(request, EnvironmentType::Production, false);
    struct Case {
        const char* what;
        // An image counts as present when a file named after its address is in the images folder,
        // so "/abs/y.png" is met by images/y.png. A folder address yields ".", which never counts.
        // A document without any image member needs no files.
        std::string text;  // "" : no document
        std::vector<std::string> images;
        bool expected;
        std::string logLine;
    } cases[] = {
        {"no document",
         "",
         {},
         false,
         "[warning] HubContentStore: No previous hub content available and current download failed"},
        {"unreadable",
         "{broken",
         {},
         false,
         "[warning] HubContentStore: Previous hub content file exists but could not be read: " + document},
        {"an image missing",
         R"({"a": {"image": "x.png"}, "b": [{"image": "/abs/y.png"}]})",
         {"x.png"},
         false,
         "[warning] HubContentStore: Previous hub content json available but not all images"},
        {"a folder name",
         R"({"image": "https://cdn.example/a/"})",
         {},
         false,
         "[warning] HubContentStore: Previous hub content json available but not all images"},
        {"all present", R"({"a": {"image": "x.png"}, "b": [{"image": "/abs/y.png"}]})", {"x.png", "y.png"}, true, ""},
        {"no image member", R"({"title": "none"})", {}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty content tree, so files from earlier cases can't satisfy
        // it.
        boost::filesystem::remove_all(contentFolder());
        if (!c.text.empty())
            writeFile(document, c.text);
        for (const auto& image : c.images)
            writeFile(imagesFolder() + "/" + image, "bytes");
        // Capture for this case only, so both the expected line and the empty-log check see just
        // this call.
        TestSupport::LogCapture log;
        EXPECT_EQ(hasPreviousHubContent(request, EnvironmentType::Production, fileSystem_), c.expected);
        if (!c.logLine.empty())
            EXPECT_EQ(log.count(c.logLine), 1) << log.text();
        else
            EXPECT_TRUE(log.text().empty()) << log.text();
    }
}

TEST_F(HubContentStoreTest, RemoveOutdatedImagesKeepsWhatAStoredDocumentNames)
{
    // Only .json documents directly inside a key folder keep their images, _tmp files included.
    // cache.json, other file types, a .json in the content root and one a level deeper keep
    // nothing.
    std::string key = contentFolder() + "/tarvoline-rivetpro-12.1";
    writeFile(key + "/en.json", R"({"tiles": [{"image": "/old/path/current.png"}]})");
    writeFile(key + "/fr_tmp.json", R"({"image": "https://cdn.example/pending.png?v=3"})");
    writeFile(key + "/cache.json", R"({"en": 5, "image": "cached.png"})");
    writeFile(key + "/notes.txt", R"({"image": "text.png"})");
    writeFile(key + "/broken.json", "{not json");
    writeFile(contentFolder() + "/other-key-1/de.json", R"({"image": "other.png"})");
    writeFile(contentFolder() + "/loose.json", R"({"image": "loose.png"})");
    writeFile(contentFolder() + "/other-key-1/deeper/x.json", R"({"image": "deeper.png"})");
    // Only current, pending and other are named by a document that counts. The other six, the
    // temporary-looking name among them, are outdated.
    for (const char* image : {"current.png", "pending.png", "other.png", "cached.png", "text.png", "loose.png",
                              "deeper.png", "orphan.png", ".orphan.png.tmp-Ab12Cd"})
        writeFile(imagesFolder() + "/" + image, "bytes");

    removeOutdatedHubImages(EnvironmentType::Production, fileSystem_);

    EXPECT_EQ(imageFiles(), (std::set<std::string>{"current.png", "pending.png", "other.png"}));
    // One info line per removed file: cached, text, loose, deeper, orphan and the .tmp file.
    EXPECT_EQ(log_.count("[info] HubContentStore: Removing outdated hub content image: " + imagesFolder() + "/"), 6);
    // The broken document is logged and skipped, while the other documents still keep their
    // images.
    EXPECT_EQ(log_.count("[error] HubContentStore: Error reading JSON file: " + key + "/broken.json"), 1);
    // Another environment's tree is not touched.
    writeFile(imagesFolder() + "/orphan.png", "bytes");
    removeOutdatedHubImages(EnvironmentType::Staging, fileSystem_);
    EXPECT_TRUE(boost::filesystem::exists(imagesFolder() + "/orphan.png"));
}

TEST_F(HubContentStoreTest, RemoveOutdatedImagesWithoutImagesFolderRemovesNothing)
{
    writeFile(contentFolder() + "/k-a-1/en.json", R"({"image": "a.png"})");
    removeOutdatedHubImages(EnvironmentType::Production, fileSystem_);
    // A second environment with no content tree at all also removes nothing and logs nothing.
    removeOutdatedHubImages(EnvironmentType::Development, fileSystem_);  // no tree at all
    EXPECT_TRUE(boost::filesystem::exists(contentFolder() + "/k-a-1/en.json"));
    EXPECT_TRUE(log_.text().empty()) << log_.text();
}

// A file system that lists no images folder and removes nothing.
class StubbornFileSystem : public FileSystem {
public:
    // Path whose listing fails while failListing is set. Every other path is listed by the real
    // FileSystem.
    std::string imagesFolder;
    ErrorCode listDirectory(const std::string& path, std::vector<std::string>& entries) const override
    {
        if (path == imagesFolder && failListing)
            return makeZelkError(ZelkErrorCode::GeneralFailure);
        return FileSystem::listDirectory(path, entries);
    }
    // Every removal fails, so each image found outdated is logged and left on disk.
    ErrorCode remove(const std::string&) const override { return makeZelkError(ZelkErrorCode::GeneralFailure); }
    bool failListing = true;
};

TEST_F(HubContentStoreTest, RemoveOutdatedImagesFailuresAreLogged)
{
    writeFile(imagesFolder() + "/a.png", "bytes");
    writeFile(imagesFolder() + "/b.png", "bytes");
    StubbornFileSystem stubborn;
    stubborn.imagesFolder = imagesFolder();
    // First run: listing the images folder fails, so one error is logged and nothing is removed.
    removeOutdatedHubImages(EnvironmentType::Production, stubborn);
    EXPECT_EQ(log_.count("[error] HubContentStore: Error listing hub image directory: " + imagesFolder()), 1);

    stubborn.failListing = false;
    // Second run: no document keeps a.png or b.png, so both removals are tried, fail and are
    // logged.
    removeOutdatedHubImages(EnvironmentType::Production, stubborn);
    EXPECT_EQ(log_.count("[error] HubContentStore: Error deleting outdated hub content image: " + imagesFolder() + "/"),
              2);
    EXPECT_EQ(imageFiles(), (std::set<std::string>{"a.png", "b.png"}));
}

}  // namespace
}  // namespace Tarvoline::Zelk

// The runtime content services write only into folders of their own: a symbolic link planted in
// place of any of their folders ends the request with "data folder", and nothing is written
// through it.

#include "E2eSystem.h"

#include "../../runtime-services/tests/MidiScriptsTestSupport.h"

#include <unistd.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::E2e;
using namespace Tarvoline::Zelk::ScriptsTest;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// Each round of a test plants a new link, so the fixture counts them to give every link a target
// folder of its own.
class DataFolderLinksE2eTest : public E2eTest {
protected:
    // Plants a link to a fresh, empty folder in place of `place` (whatever stood there goes),
    // making the folders above it; returns the link's target.
    std::string plantLink(const std::string& place)
    {
        // The target's name is numbered by links_ (elsewhere-1, elsewhere-2, ...), so a later
        // round never checks a folder that an earlier round could have written into.
        const std::string target = env_.home() + "/elsewhere-" + std::to_string(++links_);
        boost::filesystem::create_directories(target);
        // The place must not exist when symlink() runs, or the call fails with EEXIST, so whatever
        // stands there goes first; the parents are made for a place below folders that do not
        // exist yet.
        boost::filesystem::remove_all(place);
        boost::filesystem::create_directories(boost::filesystem::path(place).parent_path());
        // This is EXPECT rather than ASSERT because gtest's ASSERT macros only compile in
        // functions that return void.
        EXPECT_EQ(::symlink(target.c_str(), place.c_str()), 0) << place;
        return target;
    }

    std::string runtimeFolder() const { return env_.makerFolder() + "/Tarvoline Runtime"; }

    int links_ = 0;
};

}  // namespace

TEST_F(DataFolderLinksE2eTest, HubContentIsNotWrittenThroughALinkInPlaceOfItsFolders)
{
    boost::filesystem::create_directories(fake_->dir() + "/fixtures");
    ASSERT_TRUE(writeFileText(fake_->dir() + "/fixtures/banner.png", "BANNER"));
    ASSERT_TRUE(fake_->setHubDocument({{"title", "Hub"}, {"banner", {{"image", "banner.png"}}}}));
    const std::string hub = runtimeFolder() + "/Data/Hub Content";
    // The empty place makes the runtime folder itself the link; each later entry plants it one
    // folder deeper, down to the hub's images and .incoming folders.
    const char* places[] = {"", "/Data", "/Data/Hub Content", "/Data/Hub Content/images",
                            "/Data/Hub Content/.incoming"};
    EngineProcess& engine = startEngine();
    for (const char* place : places) {
        SCOPED_TRACE(place);
        // Every round starts from a fresh tree holding the hub folder, so the link replaces a
        // folder that really stood there.
        boost::filesystem::remove_all(runtimeFolder());
        boost::filesystem::create_directories(hub);
        const std::string target = plantLink(runtimeFolder() + place);
        ClientRun run = client({"hub-content"});
        EXPECT_EQ(run.payload()["success"], false) << run.describe() << "\n" << engine.logText();
        EXPECT_EQ(run.payload().value("error", ""), "data folder") << run.describe();
        // The target was made empty by plantLink, so any file in it was written through the link.
        EXPECT_TRUE(boost::filesystem::is_empty(target)) << target;
        // The refusal is logged with the exact path that was planted, the runtime folder plus the
        // place.
        EXPECT_TRUE(engine.waitForLog("Refusing data folder " + runtimeFolder() + place +
                                      ": a symbolic link stands in its place"))
            << engine.logText();
    }
    // The same request with the folders its own is stored.
    boost::filesystem::remove_all(runtimeFolder());
    // With the link gone and no folders left, the service makes its own and succeeds, so the
    // refusals above came from the links alone.
    ClientRun good = client({"hub-content"});
    EXPECT_TRUE(good.ok()) << good.describe() << "\n" << engine.logText();
}

TEST_F(DataFolderLinksE2eTest, MidiScriptsAreNotWrittenThroughALinkInPlaceOfTheirFolders)
{
    // A one-file archive whose announced checksum and size match its bytes, so the download would
    // pass on its own.
    const Tree tree = {{"__init__.py", "# 1.0\n"}};
    const std::string bytes = makeZip(env_.tmpDir(), tree);
    boost::filesystem::create_directories(fake_->dir() + "/fixtures");
    writeBytes(fake_->dir() + "/fixtures/scripts.zip", bytes);
    ASSERT_TRUE(fake_->setMidiRemoteScriptsProduct(productFor(fake_->baseUrl() + "/fixtures/scripts.zip", "1.0",
                                                              sha256Hex(bytes), static_cast<int64_t>(bytes.size()))));
    const std::string scripts = scriptsBase(env_);
    // The scripts base and the two folders under it; each round plants the link at one of them.
    const std::string places[] = {scripts, scripts + "/scripts", scripts + "/scripts.new"};
    EngineProcess& engine = startEngine();
    for (const std::string& place : places) {
        SCOPED_TRACE(place);
        boost::filesystem::remove_all(scripts);
        boost::filesystem::create_directories(scripts);
        const std::string target = plantLink(place);
        ClientRun run = client({"midi-scripts"});
        // The midi-scripts command reports failure through exit code 1, where hub-content answers
        // "success": false.
        EXPECT_EQ(run.exitCode, 1) << run.describe() << "\n" << engine.logText();
        EXPECT_EQ(run.payload().value("error", ""), "data folder") << run.describe();
        EXPECT_TRUE(boost::filesystem::is_empty(target)) << target;
    }
    boost::filesystem::remove_all(scripts);
    ClientRun good = client({"midi-scripts"});
    EXPECT_TRUE(good.ok()) << good.describe() << "\n" << engine.logText();
}

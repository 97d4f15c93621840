// The MIDI remote scripts through the real engine: an archive installed, and archives whose
// entries would land outside the scripts folder refused with nothing written outside it.

#include "E2eSystem.h"

#include "../../runtime-services/tests/MidiScriptsTestSupport.h"

#include <sys/stat.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::E2e;
using namespace Tarvoline::Zelk::ScriptsTest;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// Serves the archive and offers it as the version, with its size and checksum.
void offer(FakeBackendProcess& fake, const std::string& name, const std::string& bytes, const std::string& version)
{
    boost::filesystem::create_directories(fake.dir() + "/fixtures");
    writeBytes(fake.dir() + "/fixtures/" + name, bytes);
    ASSERT_TRUE(
        fake.setMidiRemoteScriptsProduct(productFor(fake.baseUrl() + "/fixtures/" + name, version,
                                                    toUpper(sha256Hex(bytes)), static_cast<int64_t>(bytes.size()))));
}

// Every symbolic link below the folder.
std::vector<std::string> linksBelow(const std::string& folder)
{
    std::vector<std::string> links;
    boost::system::error_code error;
    for (boost::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (boost::filesystem::is_symlink(it->symlink_status()))
            links.push_back(it->path().string());
    }
    return links;
}

}  // namespace

TEST_F(E2eTest, MidiArchiveWithAHostileEntryIsRefusedAndNothingIsWrittenOutside)
{
    const Tree installed = {{"__init__.py", "# MIDI remote scripts 1.2.0\n"}, {"Device/map.py", "CONTROLS = []\n"}};
    offer(*fake_, "scripts-1.2.0.zip", makeZip(env_.tmpDir(), installed), "1.2.0");
    EngineProcess& engine = startEngine();
    ClientRun first = client({"midi-scripts"});
    ASSERT_TRUE(first.ok()) << first.describe() << "\n" << engine.logText();
    const std::string folder = scriptsBase(env_) + "/scripts";
    EXPECT_EQ(first.result["text"], "scripts in " + folder + " (2 files)");
    EXPECT_EQ(snapshot(folder), installed);

    const struct {
        const char* name;
        std::vector<ZipEntry> entries;
    } hostile[] = {
        {"entry climbing out", {{"__init__.py", "# 1.3.0\n"}, {"../escaped.py", "ESCAPED = True\n"}}},
        {"entry climbing far out", {{"__init__.py", "# 1.3.0\n"}, {"../../../../escaped.py", "ESCAPED = True\n"}}},
        {"link leading out", {{"__init__.py", "# 1.3.0\n"}, {"tmp", "/tmp", S_IFLNK | 0777}}},
    };
    for (const auto& row : hostile) {
        SCOPED_TRACE(row.name);
        offer(*fake_, "scripts-1.3.0.zip", writeZip(row.entries), "1.3.0");
        ClientRun run = client({"midi-scripts"});
        EXPECT_EQ(run.exitCode, 1) << run.describe() << "\n" << engine.logText();
        const std::string cause = run.payload().value("error", "");
        EXPECT_FALSE(cause.empty()) << run.describe();
        EXPECT_EQ(run.result["text"], "not updated (" + cause + "); the scripts kept are in " + folder + " (2 files)");
        EXPECT_EQ(snapshot(folder), installed);
        // Nothing unpacked anywhere: the entry's text is only in the archive, as the fake serves
        // it and as the engine downloaded it.
        for (const auto& file : filesContaining(env_.home(), "ESCAPED = True")) {
            const bool allowed = file == scriptsBase(env_) + "/archive.zip" ||
                                 file.rfind(env_.home() + "/fake-", 0) == 0;
            EXPECT_TRUE(allowed) << "written outside: " << file;
        }
        EXPECT_EQ(linksBelow(env_.home()), std::vector<std::string>{});
    }
}

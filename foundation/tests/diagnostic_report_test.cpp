#include "StorageTestSupport.h"

#include "foundation/Crypto.h"
#include "foundation/Encoding.h"
#include "foundation/FileSystem.h"
#include "foundation/Storage.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::StorageTest;
using TestSupport::readFileText;

namespace {

const char* const appName = "Rirovivoza Vadedar";
const char* const email = "ada.lovelace@example.com";
const char* const idToken = "eyJhbGciOiJFZERTQSJ9.eyJlbWFpbCI6ImFkYSJ9.c2lnbmF0dXJlLW9uZQ";
const char* const stagingIdToken = "eyJhbGciOiJFZERTQSJ9.eyJzdGFnaW5nIjoxfQ.c2lnbmF0dXJlLXR3bw";
const char* const bearer = "opaqueAccess9f8e7d";
const char* const logJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJsb2cifQ.bG9nc2lnbmF0dXJl";
const char* const formRefresh = "opaqueRefresh1a2b3c";

int run(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void write(const std::string& path, const std::string& content)
{
    ASSERT_TRUE(fileSystem().writeTextFile(path, content).ok()) << path;
}

// Every file below a folder with its content.
std::map<std::string, std::string> snapshot(const std::string& folder, const std::string& prefix = "")
{
    std::map<std::string, std::string> files;
    std::vector<std::string> entries;
    fileSystem().listDirectory(folder, entries);
    for (const std::string& name : entries) {
        const std::string path = folder + "/" + name;
        if (fileSystem().isDirectory(path)) {
            files[prefix + name + "/"] = "";
            for (auto& [key, value] : snapshot(path, prefix + name + "/"))
                files[key] = value;
        } else {
            files[prefix + name] = readFileText(path);
        }
    }
    return files;
}

class DiagnosticReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = env.makerFolder() + "/" + appName;
        runtime = env.makerFolder() + "/Tarvoline Runtime";
        write(app + "/settings.json", "{\n    \"environmentType\": \"staging\"\n}\n");
        write(app + "/Data/access.txt", std::string(R"({"idToken":")") + idToken + R"(","userEmail":")" + email +
                                            R"(","userDisplayName":"Ada","issuedAtTime":1,"version":1})");
        write(app + "/Data/expiryinfo.txt", R"({"expiryTime":5,"userID":"u1"})");
        write(app + "/Data_staging/access.txt",
              std::string(R"({"idToken":")") + stagingIdToken + R"(","userEmail":")" + email + R"("})");
        write(app + "/Data_dev/JSONCache/index.json", "{}\n");
        write(app + "/Logs/Tarvoline Dudever Aduriz.txt",
              std::string("[info] Header OUT: Authorization: Bearer ") + bearer + "\n[debug] id " + logJwt +
                  "\n[debug] body grant_type=refresh_token&refresh_token=" + formRefresh + "&client_id=c\n");
        write(app + "/Logs/Clients/host_1.txt", std::string("nested Bearer ") + bearer + "\n");
        write(runtime + "/hub/A.PNG", "0123456789");
        write(runtime + "/hub/.png", "dot-only");
        write(runtime + "/hub/v.MP4", std::string(300000, 'v'));
        write(runtime + "/hub/archive.zip", "PK-not-really");
        write(runtime + "/hub/noext", "plain");
        write(runtime + "/scripts/readme.txt", "text");
    }

    ErrorCode report(const std::string& archive, bool& finished, bool answer = true)
    {
        Storage storage(&clock, &fileSystem(), &secrets, appName, "");
        storage.initialise(EnvironmentType::Production);
        reportFolder = env.tmpDir() + "/report";
        return storage.createDiagnosticReport(
            archive,
            [&](const std::string& folderName, const std::string& archivePath, const std::string& folder) {
                finished = true;
                EXPECT_EQ(folderName, appName);
                EXPECT_EQ(folder, reportFolder);
                if (!answer)
                    return false;
                return run({"bsdtar", "--format", "zip", "-cf", archivePath, "-C", folder, folderName}) == 0;
            },
            [&](const std::string& archivePath) {
                EXPECT_EQ(archivePath, archive);
                EXPECT_TRUE(fileSystem().createDirectories(reportFolder).ok());
                return reportFolder;
            });
    }

    TestSupport::TestEnvironment env;
    TestSupport::ManualClock clock;
    MemorySecretStore secrets;
    std::string app;
    std::string runtime;
    std::string reportFolder;
};

}  // namespace

TEST_F(DiagnosticReportTest, ArchiveHoldsNoSecretsAndNoMedia)
{
    const auto before = snapshot(env.makerFolder());
    const std::string archive = env.home() + "/report.zip";
    bool finished = false;
    ASSERT_TRUE(report(archive, finished).ok());
    ASSERT_TRUE(finished);
    EXPECT_EQ(snapshot(env.makerFolder()), before);

    const std::string unpacked = env.home() + "/unpacked";
    ASSERT_TRUE(fileSystem().createDirectories(unpacked).ok());
    ASSERT_EQ(run({"bsdtar", "-xf", archive, "-C", unpacked}), 0);
    const auto files = snapshot(unpacked + "/" + appName);

    const std::string hub = "Tarvoline Runtime/hub/";
    const nlohmann::json image = nlohmann::json::parse(files.at(hub + "A.PNG"));
    EXPECT_EQ(image, (nlohmann::json{{"sha256", digestToHex(cryptoProvider().sha256("0123456789"))}, {"size", 10}}));
    EXPECT_EQ(image.at("sha256").get<std::string>().size(), 64u);
    EXPECT_EQ(nlohmann::json::parse(files.at(hub + ".png")).at("size"), 8);
    EXPECT_EQ(nlohmann::json::parse(files.at(hub + "v.MP4")).at("size"), 300000);
    EXPECT_EQ(files.at(hub + "archive.zip"), "PK-not-really");
    EXPECT_EQ(files.at(hub + "noext"), "plain");
    EXPECT_EQ(files.at("Tarvoline Runtime/scripts/readme.txt"), "text");

    EXPECT_EQ(files.at("Data/access.txt"), "REDACTED\n");
    EXPECT_EQ(files.at("Data_staging/access.txt"), "REDACTED\n");
    EXPECT_EQ(files.count("Data_dev/access.txt"), 0u);
    EXPECT_EQ(files.count("Data_dev/JSONCache/index.json"), 1u);
    EXPECT_EQ(files.at("Data/expiryinfo.txt"), R"({"expiryTime":5,"userID":"u1"})");
    EXPECT_EQ(files.at("settings.json"), before.at(std::string(appName) + "/settings.json"));
    EXPECT_NE(files.at("Logs/Tarvoline Dudever Aduriz.txt").find("Authorization: Bearer REDACTED\n"),
              std::string::npos);

    for (const auto& [path, content] : files) {
        for (const char* secret : {email, idToken, stagingIdToken, bearer, logJwt, formRefresh})
            EXPECT_EQ(content.find(secret), std::string::npos) << secret << " in " << path;
    }
}

TEST_F(DiagnosticReportTest, FailuresAndAbsentParts)
{
    struct Case {
        const char* name;
        bool removeApp;
        bool removeRuntime;
        bool answer;
        bool ok;
        bool finished;
    };
    const Case cases[] = {
        {"missing application folder", true, false, true, false, false},
        {"finishReport answers false", false, false, false, false, true},
        {"no runtime root", false, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fileSystem().remove(env.makerFolder(), true);
        fileSystem().remove(env.tmpDir() + "/report", true);
        SetUp();
        if (c.removeApp) {
            ASSERT_TRUE(fileSystem().remove(app, true).ok());
        }
        if (c.removeRuntime) {
            ASSERT_TRUE(fileSystem().remove(runtime, true).ok());
        }
        LogCapture log;
        bool finished = false;
        ErrorCode result = report(env.home() + "/r.zip", finished, c.answer);
        EXPECT_EQ(result.ok(), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(result.is(ZelkErrorCode::GeneralFailure)) << result.toString();
            EXPECT_TRUE(result.message.empty());
        }
        EXPECT_EQ(finished, c.finished);
        EXPECT_EQ(log.contains(
                      "error Mediator: Failed to create diagnostic report when copying Single User directory."),
                  c.removeApp);
        if (c.removeRuntime) {
            EXPECT_FALSE(fileSystem().exists(reportFolder + "/" + appName + "/Tarvoline Runtime"));
            EXPECT_EQ(readFileText(reportFolder + "/" + appName + "/Data/access.txt"), "REDACTED\n");
        }
    }
}

TEST_F(DiagnosticReportTest, AccessFileIsCreatedOnlyInTheOwnDataFolder)
{
    ASSERT_TRUE(fileSystem().remove(app + "/Data/access.txt").ok());
    bool finished = false;
    ASSERT_TRUE(report(env.home() + "/r.zip", finished).ok());
    EXPECT_EQ(readFileText(reportFolder + "/" + appName + "/Data/access.txt"), "REDACTED\n");
    EXPECT_FALSE(fileSystem().exists(reportFolder + "/" + appName + "/Data_dev/access.txt"));
    EXPECT_FALSE(fileSystem().exists(app + "/Data/access.txt"));
}

TEST_F(DiagnosticReportTest, AStorageGivenOnlyItsEnvironmentReportsForItWithoutOpeningItsCache)
{
    ASSERT_TRUE(fileSystem().remove(app + "/Data_staging/access.txt").ok());
    Storage storage(&clock, &fileSystem(), &secrets, appName, "");
    storage.setEnvironment(EnvironmentType::Staging);
    reportFolder = env.tmpDir() + "/report";
    const ErrorCode result = storage.createDiagnosticReport(
        env.home() + "/r.zip", [](const std::string&, const std::string&, const std::string&) { return true; },
        [&](const std::string&) {
            EXPECT_TRUE(fileSystem().createDirectories(reportFolder).ok());
            return reportFolder;
        });
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(readFileText(reportFolder + "/" + appName + "/Data_staging/access.txt"), "REDACTED\n");
    EXPECT_FALSE(fileSystem().exists(app + "/Data_staging/JSONCache"));
}

TEST_F(DiagnosticReportTest, LinksInTheUsersDataStayLinks)
{
    const std::string outside = env.home() + "/outside.txt";
    write(outside, "outside-secret");
    ASSERT_EQ(::symlink(outside.c_str(), (app + "/Logs/outside-link").c_str()), 0);
    ASSERT_EQ(::symlink((env.home() + "/gone").c_str(), (app + "/Logs/dangling").c_str()), 0);
    bool finished = false;
    ASSERT_TRUE(report(env.home() + "/r.zip", finished).ok());
    const std::string logs = reportFolder + "/" + appName + "/Logs/";
    char target[4096] = {};
    ASSERT_GT(::readlink((logs + "outside-link").c_str(), target, sizeof(target) - 1), 0);
    EXPECT_EQ(std::string(target), outside);
    struct stat info { };
    EXPECT_EQ(::lstat((logs + "dangling").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(reportFolder)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            EXPECT_EQ(readFileText(entry.path().string()).find("outside-secret"), std::string::npos) << entry.path();
        }
    }
}

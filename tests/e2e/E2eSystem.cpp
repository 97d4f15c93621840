/*
 * Fixture and helpers for end-to-end tests. Each test gets a fake backend in its own folder,
 * engine settings files pointing at it, engine processes, and engine-client runs whose stdout
 * lines are parsed as JSON. The constructor clears proxy and desktop variables and points BROWSER
 * at a program whose calls browserCalls later reads from browser.jsonl. SetUp skips unless a
 * session bus address is set and then starts the fake. TearDown stops running engines and fails
 * the test if any secret the fakes recorded shows up in engine output or log files.
 */
#include "E2eSystem.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Tarvoline::Zelk::E2e {

using namespace Tarvoline::Zelk::TestSupport;

namespace {

// Parses a file as one JSON value per line and skips lines that do not parse; a missing file gives
// an empty list.
std::vector<nlohmann::json> jsonLines(const std::string& path)
{
    std::vector<nlohmann::json> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        auto value = nlohmann::json::parse(line, nullptr, false);
        if (!value.is_discarded())
            lines.push_back(value);
    }
    return lines;
}

}  // namespace

std::string engineClientPath() { return std::string(ZELK_BIN_DIR) + "/engine-client"; }

// Runs a lookup command and returns everything it printed, untrimmed. Returns nullopt if the
// command cannot be started or exits with any non-zero status.
std::optional<std::string> keyringSecret()
{
    // secret-tool prints the secret without a line feed.
    FILE* pipe = ::popen("secret-tool lookup account 'Tarvoline Rirovivoza Vadedar'", "r");
    if (!pipe)
        return std::nullopt;
    std::string secret;
    char chunk[512];
    for (size_t count; (count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        secret.append(chunk, count);
    if (::pclose(pipe) != 0)
        return std::nullopt;
    return secret;
}

// Null when the result has no "answer"; otherwise the answer's "payload", which is null when the
// answer lacks one.
nlohmann::json ClientRun::payload() const
{
    if (!result.is_object() || !result.contains("answer"))
        return nullptr;
    return result["answer"].value("payload", nlohmann::json());
}

// The "type" of each entry under "others", or an empty string for an entry without one.
std::vector<std::string> ClientRun::otherTypes() const
{
    std::vector<std::string> types;
    if (result.is_object() && result.contains("others")) {
        for (const auto& other : result["others"])
            types.push_back(other.value("type", ""));
    }
    return types;
}

std::string ClientRun::describe() const
{
    std::string text = "engine-client exit " + std::to_string(exitCode) + ":";
    for (const auto& line : lines)
        text += "\n  " + line;
    return text;
}

ClientProcess::ClientProcess(const std::vector<std::string>& arguments) : process_(engineClientPath(), arguments) { }

// Returns the next line that parses as JSON and skips the others. An empty line from readLine
// counts as the end and gives null, as does the deadline. Each wait asks for at least 1 ms, since
// the remaining time can round down to 0.
nlohmann::json ClientProcess::nextJson(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        std::string line = process_.readLine(std::max(1, left));
        if (line.empty())
            return nullptr;
        auto value = nlohmann::json::parse(line, nullptr, false);
        if (!value.is_discarded())
            return value;
    }
    return nullptr;
}

// Each nextJson call gets the full timeout again, so the total wait can exceed timeoutMs;
// collection stops at the first null.
std::vector<nlohmann::json> ClientProcess::rest(int timeoutMs)
{
    std::vector<nlohmann::json> lines;
    for (nlohmann::json line = nextJson(timeoutMs); !line.is_null(); line = nextJson(timeoutMs))
        lines.push_back(line);
    return lines;
}

E2eTest::E2eTest()
{
    // The engine opens the sign-in address with xdg-open, which takes $BROWSER when no desktop
    // is around; local addresses only, no proxy.
    auto set = [this](const char* name, const char* value) {
        variables_.push_back(std::make_unique<ScopedVariable>(name, value));
    };
    // These names get a null value, which the comment above ties to xdg-open falling back to
    // $BROWSER with no proxy.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                             "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
        set(name, nullptr);
    set("BROWSER", (std::string(ZELK_BIN_DIR) + "/browser-standin").c_str());
    set("TARVOLINE_BROWSER_LOG", (env_.home() + "/browser.jsonl").c_str());
    set("TARVOLINE_BROWSER_PID", nullptr);
    set("TARVOLINE_BROWSER_MODE", nullptr);
    // No desktop entries of the user's own machine: the engine must not start anything else.
    set("XDG_DATA_DIRS", (env_.home() + "/no-data-dirs").c_str());
}

E2eTest::~E2eTest() = default;

void E2eTest::SetUp()
{
    // The skip comes before startFake, so no fake is started outside the keyring session.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "runs only through tools/keyring-session (as ctest runs it)";
    startFake();
}

void E2eTest::TearDown()
{
    // Only engines still running get SIGTERM and up to 20 s to end. The secret check runs
    // afterwards, so their output is complete.
    for (auto& engine : engines_) {
        if (engine->running()) {
            engine->signal(SIGTERM);
            engine->waitExit(std::chrono::seconds(20));
        }
    }
    expectNoSecretInLogs();
}

void E2eTest::startFake(const std::vector<std::string>& extraArguments)
{
    // The previous fake is dropped before the new one starts. The static counter gives every fake
    // in the test binary its own folder, fake-1, fake-2 and so on, and expectNoSecretInLogs scans
    // all of them.
    fake_.reset();
    static int counter = 0;
    FakeBackendProcess::Options options;
    options.dir = env_.home() + "/fake-" + std::to_string(++counter);
    options.extraArguments = extraArguments;
    fake_ = std::make_unique<FakeBackendProcess>(options);
    ASSERT_TRUE(fake_->running()) << readFileText(options.dir + "/stderr.txt");
    // Once files have been written, they are written again so diagsettings.json points at the new
    // fake.
    if (filesWritten_)
        writeEngineFiles();
}

// settings.json is written on the first call, or whenever settings is non-empty, as
// environmentType "production" updated by settings, so a key in settings wins. A later call with
// empty settings keeps the existing file. diagsettings.json is always rewritten for the current
// fake.
void E2eTest::writeEngineFiles(const nlohmann::json& settings)
{
    boost::filesystem::create_directories(appFolder());
    nlohmann::json merged = {{"environmentType", "production"}};
    merged.update(settings);
    if (!filesWritten_ || !settings.empty()) {
        ASSERT_TRUE(writeFileText(appFolder() + "/settings.json", merged.dump(4)));
    }
    ASSERT_TRUE(writeFileText(appFolder() + "/diagsettings.json", developerOverridesFor(*fake_).dump(4)));
    filesWritten_ = true;
}

// Default files are written if none exist yet. The new engine is returned even when it did not
// come up; the failure is recorded along with its log.
EngineProcess& E2eTest::startEngine()
{
    if (!filesWritten_)
        writeEngineFiles();
    engines_.push_back(std::make_unique<EngineProcess>(env_));
    EXPECT_TRUE(engines_.back()->waitUntilRunning()) << engines_.back()->logText();
    return *engines_.back();
}

int E2eTest::stopEngine()
{
    engine().signal(SIGTERM);
    return engine().waitExit(std::chrono::seconds(20));
}

// Builds "--json --timeout N [--engine-pid P] arguments", adding the pid only once an engine
// exists. Each line gets N + 30 s, so N = 30 waits up to 60000 ms per line. The last line that
// parses as JSON becomes result, and then the exit code is collected.
ClientRun E2eTest::client(const std::vector<std::string>& arguments, int timeoutSeconds)
{
    std::vector<std::string> all = {"--json", "--timeout", std::to_string(timeoutSeconds)};
    if (!engines_.empty()) {
        all.push_back("--engine-pid");
        all.push_back(std::to_string(engine().pid()));
    }
    all.insert(all.end(), arguments.begin(), arguments.end());
    ChildProcess process(engineClientPath(), all);
    ClientRun run;
    for (std::string line = process.readLine((timeoutSeconds + 30) * 1000); !line.empty();
         line = process.readLine((timeoutSeconds + 30) * 1000)) {
        run.lines.push_back(line);
        auto value = nlohmann::json::parse(line, nullptr, false);
        if (!value.is_discarded())
            run.result = value;
    }
    run.exitCode = process.wait();
    return run;
}

std::unique_ptr<ClientProcess> E2eTest::startClient(const std::vector<std::string>& arguments)
{
    // Unlike client, this always passes an engine pid, so an engine must have been started first.
    std::vector<std::string> all = {"--json", "--engine-pid", std::to_string(engine().pid())};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return std::make_unique<ClientProcess>(all);
}

void E2eTest::signIn()
{
    ClientRun run = client({"signin"});
    ASSERT_TRUE(run.ok()) << run.describe() << "\n" << engine().logText();
    EXPECT_EQ(run.result["text"], "signed in as Fay Kebach <fay.kebach@example.com>") << run.describe();
}

std::vector<std::string> E2eTest::secretsOfKind(const std::string& kind) const
{
    std::vector<std::string> values;
    for (const auto& entry : fake_->secrets()) {
        if (entry.value("kind", "") == kind)
            values.push_back(entry.value("value", ""));
    }
    return values;
}

// Walks folder recursively and stops at the first iteration error. It searches only entries that
// are regular files themselves, judged without following links, and reads each file whole.
std::vector<std::string> E2eTest::filesContaining(const std::string& folder, const std::string& needle)
{
    std::vector<std::string> found;
    boost::system::error_code error;
    for (boost::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (boost::filesystem::is_regular_file(it->symlink_status()) &&
            readFileText(it->path().string()).find(needle) != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

std::vector<nlohmann::json> E2eTest::browserCalls() const { return jsonLines(env_.home() + "/browser.jsonl"); }

void E2eTest::expectNoSecretInLogs()
{
    // Every fake of this test wrote what crossed its identity provider to its folder.
    std::vector<nlohmann::json> secrets;
    boost::system::error_code error;
    // Every fake-* folder under home is scanned, including fakes that startFake replaced earlier
    // in the test.
    for (boost::filesystem::directory_iterator it(env_.home(), error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind("fake-", 0) != 0)
            continue;
        for (auto& entry : jsonLines(it->path().string() + "/secrets.jsonl"))
            secrets.push_back(entry);
    }
    std::string streams;
    for (const auto& engine : engines_)
        streams += engine->stdoutText() + engine->stderrText();
    for (const auto& secret : secrets) {
        const std::string value = secret.value("value", "");
        // A token's signature alone already gives it away.
        std::vector<std::string> needles = {value};
        // If more than 16 characters follow the value's last dot, that tail is also searched.
        // Example: a value ending ".<20 characters>" adds those 20 characters as a needle.
        if (size_t dot = value.rfind('.'); dot != std::string::npos && value.size() - dot > 16)
            needles.push_back(value.substr(dot + 1));
        for (const auto& needle : needles) {
            // Needles shorter than 8 characters are skipped, since they could match by chance.
            if (needle.size() < 8)
                continue;
            EXPECT_EQ(streams.find(needle), std::string::npos) << secret.value("kind", "") << " on the engine's output";
            for (const auto& file : filesContaining(logFolder(), needle))
                ADD_FAILURE() << "the engine's log " << file << " holds (part of) a " << secret.value("kind", "");
        }
    }
}

}  // namespace Tarvoline::Zelk::E2e

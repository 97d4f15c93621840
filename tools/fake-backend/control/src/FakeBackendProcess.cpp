/*
 * Starts the fake backend as a child process and talks to it over HTTP. The constructor picks or
 * makes the folder, spawns the program with its standard input on a pipe whose write end only this
 * object keeps, and polls for DIR/port. A port read from that file is what makes running() true,
 * and every control method goes through call(), which refuses while the fake is not running.
 * stop() sends SIGTERM, reaps the child and only then closes the pipe; the destructor calls it and
 * removes the folder when this object made it.
 */
#include "fake-backend/FakeBackendProcess.h"

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Tarvoline::Zelk::TestSupport {

namespace {

// Reads a whole file as bytes; a file that cannot be opened yields empty text, which the port wait
// in the constructor takes as not written yet.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string temporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR counts only when it is an absolute path. mkdtemp replaces the six X in a writable
    // copy with a unique suffix and creates the folder; a failure gives empty text.
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/fake-backend-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return ::mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

}  // namespace

FakeBackendProcess::FakeBackendProcess() : FakeBackendProcess(Options()) { }

FakeBackendProcess::FakeBackendProcess(Options options) : options_(std::move(options))
{
    dir_ = options_.dir;
    if (dir_.empty()) {
        dir_ = temporaryFolder();
        ownDir_ = true;
    }
    // An empty folder here means mkdtemp failed: the object stays not running (pid_ -1, port_ 0)
    // and every control call returns false.
    if (dir_.empty())
        return;
    std::filesystem::create_directories(dir_);

    int fds[2];
    // O_CLOEXEC keeps both ends out of any other program this process starts. The dup2 below gives
    // the child a standard input without that flag, so the fake alone holds the read end.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    std::string program = std::string(ZELK_BIN_DIR) + "/fake-backend";
    std::vector<std::string> arguments = {program, "--dir", dir_, "--stop-at-end-of-input"};
    if (options_.tls)
        arguments.push_back("--tls");
    arguments.insert(arguments.end(), options_.extraArguments.begin(), options_.extraArguments.end());
    // argv points into the strings of arguments, which must outlive the posix_spawn call.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    std::string out = dir_ + "/stdout.txt";
    std::string err = dir_ + "/stderr.txt";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    // The read end was just closed here, so the write end kept in stdinPipe_ is the only writer.
    // When stop() closes it, or this process dies and the kernel closes it, the fake reads end of
    // input and stops.
    if (spawned != 0) {
        ::close(fds[1]);
        return;
    }
    pid_ = pid;
    stdinPipe_ = fds[1];

    // The port file is written last, so once it is there the fake answers.
    std::string portFile = dir_ + "/port";
    // Up to 2000 rounds of at least 5 ms, about ten seconds. A non-empty port file gives the port:
    // "41233\n" reads as 41233 through atoi. A child that exits first is reaped here and its
    // status kept for stop(). When time runs out, pid_ stays set but port_ stays 0, so running()
    // is false while the destructor still ends the child.
    for (int i = 0; i < 2000; ++i) {
        std::string text = readText(portFile);
        if (!text.empty()) {
            port_ = std::atoi(text.c_str());
            break;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

FakeBackendProcess::~FakeBackendProcess()
{
    stop();
    // Only a folder this object made is removed; a folder passed in Options is left in place.
    if (ownDir_ && !dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

int FakeBackendProcess::stop()
{
    // A second call finds pid_ at -1 and returns the status kept earlier, either by the first call
    // or when the child ended during start-up; -1 if neither happened.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
        pid_ = -1;
    }
    // The pipe is closed only after the child is reaped, so the child ends on SIGTERM alone.
    if (stdinPipe_ >= 0) {
        ::close(stdinPipe_);
        stdinPipe_ = -1;
    }
    return status_;
}

void FakeBackendProcess::signal(int number) const
{
    if (pid_ > 0)
        ::kill(pid_, number);
}

std::string FakeBackendProcess::baseUrl() const
{
    // Before the fake is up port_ is 0, giving a URL ending in ":0".
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeBackendProcess::discoveryBaseUrl() const
{
    // The "#{env}" label is kept as literal text in the host.
    return std::string(options_.tls ? "https" : "http") + "://disc-#{env}.localhost:" + std::to_string(port_);
}

std::string FakeBackendProcess::signingPublicKeyPem() const { return readText(dir_ + "/signing-public.pem"); }

bool FakeBackendProcess::call(const std::string& method, const std::string& path, const std::string& body,
                              std::string* answer) const
{
    // Refuses before any network use when the fake never came up or has been stopped.
    if (!running())
        return false;
    httplib::Client client(baseUrl());
    // With --tls the fake presents a certificate from its own generated CA (DIR/ca.pem), which
    // this client is not given, so verification is turned off.
    client.enable_server_certificate_verification(false);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    // Every method other than GET and DELETE goes as a JSON POST; the body is not sent with GET or
    // DELETE.
    httplib::Result result = method == "GET"      ? client.Get(path)
                             : method == "DELETE" ? client.Delete(path)
                                                  : client.Post(path, body, "application/json");
    // Only status 200 counts, so a 400 for a rejected control body comes back as false.
    if (!result || result->status != 200)
        return false;
    if (answer)
        *answer = result->body;
    return true;
}

nlohmann::json FakeBackendProcess::requests() const
{
    std::string body;
    if (!call("GET", "/_fake/requests", {}, &body))
        return nlohmann::json::array();
    // Parsed without exceptions: a body that is not JSON, or JSON other than an array, gives an
    // empty array, the same as a failed call.
    auto value = nlohmann::json::parse(body, nullptr, false);
    return value.is_array() ? value : nlohmann::json::array();
}

std::vector<nlohmann::json> FakeBackendProcess::requestsTo(const std::string& method, const std::string& path) const
{
    std::vector<nlohmann::json> matching;
    for (const auto& entry : requests()) {
        if (entry.value("method", "") == method && entry.value("path", "") == path)
            matching.push_back(entry);
    }
    return matching;
}

nlohmann::json FakeBackendProcess::secrets() const
{
    std::string body;
    if (!call("GET", "/_fake/secrets", {}, &body))
        return nlohmann::json::array();
    auto value = nlohmann::json::parse(body, nullptr, false);
    return value.is_array() ? value : nlohmann::json::array();
}

// The outcome of the call is dropped.
void FakeBackendProcess::clearRequests() const { call("DELETE", "/_fake/requests", {}, nullptr); }

bool FakeBackendProcess::addFaults(const nlohmann::json& faults) const
{
    return call("POST", "/_fake/faults", faults.dump(), nullptr);
}

bool FakeBackendProcess::clearFaults() const { return call("DELETE", "/_fake/faults", {}, nullptr); }

bool FakeBackendProcess::release() const { return call("POST", "/_fake/release", "{}", nullptr); }

int FakeBackendProcess::held() const
{
    std::string body;
    if (!call("GET", "/_fake/held", {}, &body))
        return -1;
    auto value = nlohmann::json::parse(body, nullptr, false);
    // Any answer other than an object with an integer "held" member gives -1, the same as a failed
    // call.
    return value.is_object() && value.contains("held") && value["held"].is_number_integer() ? value["held"].get<int>()
                                                                                            : -1;
}

bool FakeBackendProcess::setDiscovery(const nlohmann::json& answer) const
{
    return call("POST", "/_fake/discovery", answer.dump(), nullptr);
}

bool FakeBackendProcess::setAccessTokenLifetime(long seconds) const
{
    return call("POST", "/_fake/token-lifetime", nlohmann::json{{"seconds", seconds}}.dump(), nullptr);
}

bool FakeBackendProcess::setRefreshGrace(bool enabled) const
{
    return call("POST", "/_fake/refresh-grace", nlohmann::json{{"enabled", enabled}}.dump(), nullptr);
}

bool FakeBackendProcess::setHubDocument(const nlohmann::json& document) const
{
    // The document is wrapped as {"document": ...}, unlike setDiscovery and
    // setMidiRemoteScriptsProduct, which send their JSON as the whole body.
    return call("POST", "/_fake/hub", nlohmann::json{{"document", document}}.dump(), nullptr);
}

bool FakeBackendProcess::setMidiRemoteScriptsProduct(const nlohmann::json& content) const
{
    return call("POST", "/_fake/midi-remote-scripts", content.dump(), nullptr);
}

nlohmann::json FakeBackendProcess::mintTokens() const
{
    std::string body;
    if (!call("POST", "/_fake/tokens", "{}", &body))
        return nlohmann::json();
    // A failed call gives null; a body that does not parse gives a discarded value, so callers
    // check is_object() before use.
    return nlohmann::json::parse(body, nullptr, false);
}

}  // namespace Tarvoline::Zelk::TestSupport

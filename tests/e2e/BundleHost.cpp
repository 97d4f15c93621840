/*
 * Runs the bundle test host as a child process, writes one-line commands to its stdin and reads
 * newline-separated JSON from its stdout. A line with an "event" key records a call the host
 * received and is kept in events_; any other parsed line is a command's answer. readLine keeps
 * partial output in buffered_ across calls, and every reader goes through it, so events that
 * arrive while waiting for something else are never lost. InstalledEngine links a chosen program
 * to the engine path and stops whichever process holds the engine's instance lock.
 */
#include "BundleHost.h"

#include "foundation/ApplicationLauncher.h"
#include "foundation/PlatformServices.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Tarvoline::Zelk::E2e {

std::string bundleTestHostPath() { return std::string(ZELK_BIN_DIR) + "/bundle-test-host"; }

std::string clientServiceBundlePath() { return std::string(ZELK_BIN_DIR) + "/../lib/ZelkClientService.so"; }

std::string runtimeBundlePath() { return std::string(ZELK_BIN_DIR) + "/../lib/tarvoline-runtime-access.so"; }

std::string faultEnginePath() { return std::string(ZELK_BIN_DIR) + "/fault-engine"; }

TestHost::TestHost()
{
    // The in pipe carries commands to the child's stdin, and out carries its stdout back.
    // O_CLOEXEC keeps these ends out of other processes; the dup2 into fds 0 and 1 gives the child
    // copies without that flag.
    int in[2], out[2];
    // If a pipe cannot be created, pid_, input_ and output_ stay -1. command then fails its write
    // and returns null, and readLine returns false.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = bundleTestHostPath();
    char* argv[] = {program.data(), nullptr};
    // On a spawn failure pid_ is set to -1, so the destructor sends no signal.
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps only the write end of the input pipe and the read end of the output pipe.
    // Closing the child's ends lets a read see end-of-file once the child exits.
    input_ = in[1];
    output_ = out[0];
}

TestHost::~TestHost()
{
    if (input_ >= 0)
        ::close(input_);
    // The kill and wait run only when waitExit has not already reaped the child, so a reaped pid
    // is never signalled again.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    if (output_ >= 0)
        ::close(output_);
}

// Returns the next complete line, without its newline, taking it from buffered_ first and from the
// pipe otherwise. An incomplete line stays buffered for the next call. Returns false on timeout,
// end-of-file or a read error.
bool TestHost::readLine(std::string& line, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const size_t newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return true;
        }
        // The remaining time is clamped at 0, because a negative poll timeout would wait forever.
        const auto left = std::max<long long>(
            0,
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (output_ < 0)
            return false;
        // A wait of no time still takes what already waits in the pipe.
        struct pollfd entry {
            output_, POLLIN, 0
        };
        // When poll comes back empty with time left, for example after an interruption, the loop
        // tries again. With no time left it gives up: readLine(line, 0) polls once without waiting
        // and returns false if nothing is there.
        if (::poll(&entry, 1, static_cast<int>(left)) <= 0) {
            if (left == 0)
                return false;
            continue;
        }
        char chunk[4096];
        // One read can bring several lines; they are handed out one per call from buffered_.
        const ssize_t count = ::read(output_, chunk, sizeof(chunk));
        if (count <= 0)
            return false;
        buffered_.append(chunk, static_cast<size_t>(count));
    }
}

void TestHost::take(const nlohmann::json& value) { events_.push_back(value); }

// Writes the command, then reads lines until one parses as JSON without an "event" key. Events
// that come in meanwhile are stored and unparsable lines are skipped. Returns null on a short
// write, on timeout or at end of output.
nlohmann::json TestHost::command(const std::string& line, int timeoutMs)
{
    const std::string text = line + "\n";
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string answer;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !readLine(answer, static_cast<int>(left)))
            return nullptr;
        // With exceptions turned off, bad input gives a discarded value instead of a throw.
        nlohmann::json value = nlohmann::json::parse(answer, nullptr, false);
        if (value.is_discarded())
            continue;
        if (value.contains("event"))
            take(value);
        else
            return value;
    }
}

// A failed ASSERT returns only from this helper; the calling test goes on unless it checks for a
// fatal failure itself.
void TestHost::loadClientService()
{
    const nlohmann::json loaded = command("load " + clientServiceBundlePath());
    ASSERT_TRUE(loaded.is_object() && loaded.value("ok", false)) << loaded.dump();
}

void TestHost::loadRuntimeService()
{
    const nlohmann::json loaded = command("rt_load " + runtimeBundlePath());
    ASSERT_TRUE(loaded.is_object() && loaded.value("ok", false)) << loaded.dump();
}

// Filters the event list after logs() has taken in every line already waiting in the pipe.
std::vector<nlohmann::json> TestHost::callbacks()
{
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& event : logs()) {
        if (event.value("event", "") == "callback")
            found.push_back(event);
    }
    return found;
}

// Alternates between checking the count and a read of up to 50 ms. Once the deadline passes it
// returns whatever arrived, which may be fewer than count.
std::vector<nlohmann::json> TestHost::waitForCallbacks(size_t count, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        std::vector<nlohmann::json> found = callbacks();
        if (found.size() >= count || std::chrono::steady_clock::now() >= deadline)
            return found;
        std::string line;
        if (readLine(line, 50)) {
            nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
            if (!value.is_discarded() && value.contains("event"))
                take(value);
        }
    }
}

// Drains every complete line already waiting, without blocking; non-event answers met here are
// dropped.
std::vector<nlohmann::json> TestHost::logs()
{
    // Records written on another thread of the host may be waiting in the pipe.
    std::string line;
    while (readLine(line, 0)) {
        nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        if (!value.is_discarded() && value.contains("event"))
            take(value);
    }
    return events_;
}

// With context -1, logs of every context are kept. Any other value keeps only records whose
// "context" equals it, and a record without one counts as context 0.
std::vector<std::string> TestHost::logTexts(int context)
{
    std::vector<std::string> texts;
    for (const nlohmann::json& event : logs()) {
        if (event.value("event", "") != "log")
            continue;
        if (context < 0 || event.value("context", 0) == context)
            texts.push_back(event.value("text", ""));
    }
    return texts;
}

// Looks for text as a substring of every log text so far, checking again after each read of up to
// 50 ms.
bool TestHost::waitForLog(const std::string& text, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        for (const std::string& seen : logTexts()) {
            if (seen.find(text) != std::string::npos)
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::string line;
        if (readLine(line, 50)) {
            nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
            if (!value.is_discarded() && value.contains("event"))
                take(value);
        }
    }
}

// Polls waitpid every 10 ms. On timeout it returns -1 and leaves the child for the destructor to
// kill. After reaping, logs() takes in the host's last output. Example: a child killed by SIGKILL
// (9) gives 128 + 9 = 137.
int TestHost::waitExit(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!reaped_) {
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    logs();
    if (WIFEXITED(status_))
        return WEXITSTATUS(status_);
    return WIFSIGNALED(status_) ? 128 + WTERMSIG(status_) : -1;
}

// Replaces whatever sits at the engine path with a symlink to program. The parent folder is
// created first, and any earlier link is removed so symlink does not fail on an existing name.
InstalledEngine::InstalledEngine(const std::string& program)
{
    const std::string path = licenseEnginePath();
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    boost::filesystem::remove(path);
    EXPECT_EQ(::symlink(program.c_str(), path.c_str()), 0) << path;
}

InstalledEngine::~InstalledEngine() { stopRunning(); }

// The pid of the process holding the instance lock for the engine bundle id.
int InstalledEngine::runningPid() { return findInstanceLockHolder(kLicenseEngineBundleId); }

void InstalledEngine::stopRunning()
{
    const int pid = runningPid();
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // kill with signal 0 succeeding means the process is alive, and a failure other than ESRCH
    // also counts as alive. The loop ends when the process is gone, when the lock passes to
    // another pid, or right after SIGKILL once the 20 s deadline is reached.
    while (::kill(pid, 0) == 0 || errno != ESRCH) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
        // Not our child: its parent (the host, or init) reaps it.
        if (runningPid() != pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace Tarvoline::Zelk::E2e

#pragma once

// Runs the real engine program as a child process of a test, in the test's environment.

#include "test-support/TestEnvironment.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Tarvoline::Zelk::TestSupport {

inline std::string engineBinaryPath() { return std::string(ZELK_BIN_DIR) + "/tarvoline-dudever-aduriz"; }

// "$XDG_DATA_HOME/Tarvoline/Rirovivoza Vadedar"
inline std::string engineAppFolder(const TestEnvironment& env) { return env.makerFolder() + "/Rirovivoza Vadedar"; }

inline std::string engineLogPath(const TestEnvironment& env)
{
    return engineAppFolder(env) + "/Logs/Dudever Aduriz.txt";
}

// The messages of a log file, one per record, without the "[time] [level] [thread] " prefix;
// continuation lines of a record follow it with their line feed.
inline std::string logMessages(const std::string& logText)
{
    std::string out;
    size_t pos = 0;
    while (pos < logText.size()) {
        size_t end = logText.find('\n', pos);
        if (end == std::string::npos)
            end = logText.size();
        std::string line = logText.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line[0] == '[') {
            // "[date time zone] [level] [thread] message"
            size_t cut = 0;
            for (int i = 0; i < 3 && cut != std::string::npos; ++i) {
                cut = line.find("] ", cut);
                if (cut != std::string::npos)
                    cut += 2;
            }
            if (cut != std::string::npos)
                line = line.substr(cut);
        }
        out += line + "\n";
    }
    return out;
}

class EngineProcess {
public:
    // Forks now; the program starts once release() is called (so a test may prepare files that
    // carry the child's pid first) or at once when startNow is set.
    explicit EngineProcess(const TestEnvironment& env, std::vector<std::string> arguments = {}, bool startNow = true)
        : env_(env),
          stdoutPath_(env.home() + "/engine-stdout-" + std::to_string(counter()++)),
          stderrPath_(stdoutPath_ + ".err"),
          logStart_(readFileText(engineLogPath(env)).size())
    {
        // Everything the child needs is prepared before the fork.
        std::string binary = engineBinaryPath();
        std::vector<char*> argv;
        argv.push_back(binary.data());
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            char go;
            if (::read(fds[0], &go, 1) != 1)
                ::_exit(127);
            int out = ::open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[0]);
        goPipe_ = fds[1];
        if (startNow)
            release();
    }

    ~EngineProcess()
    {
        release();
        if (running()) {
            ::kill(pid_, SIGKILL);
            waitExit(std::chrono::seconds(10));
        }
    }

    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    void release()
    {
        if (goPipe_ >= 0) {
            ssize_t ignored = ::write(goPipe_, "g", 1);
            (void)ignored;
            ::close(goPipe_);
            goPipe_ = -1;
        }
    }

    pid_t pid() const { return pid_; }
    bool running() const { return !exited_; }

    // A stop takes effect thread by thread after kill() returns: SIGSTOP waits until every
    // thread of the engine is stopped, so nothing it does afterwards can be its last reply.
    void signal(int number) const
    {
        ::kill(pid_, number);
        if (number == SIGSTOP)
            waitFor([&] { return allThreadsStopped(); }, std::chrono::seconds(5));
    }

    // The exit status, or -1 when the process is still running after the timeout.
    int waitExit(std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited_) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                exitTime_ = std::chrono::steady_clock::now();
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return exitStatus_;
    }

    std::chrono::steady_clock::time_point exitTime() const { return exitTime_; }

    std::string stdoutText() const { return readFileText(stdoutPath_); }
    std::string stderrText() const { return readFileText(stderrPath_); }
    std::string logText() const { return logMessages(readFileText(engineLogPath(env_))); }

    // Waits until the condition holds; false after the timeout.
    bool allThreadsStopped() const
    {
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        DIR* folder = ::opendir(tasks.c_str());
        if (!folder)
            return true;  // gone
        bool stopped = true;
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string stat = readFileText(tasks + "/" + entry->d_name + "/stat");
            // The state follows the command name's closing parenthesis.
            const size_t close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'T' &&
                stat[close + 2] != 't')
                stopped = false;
        }
        ::closedir(folder);
        return stopped;
    }

    // The default bounds, here and below, are for what the engine does as soon as the machine
    // gets to it: generous, as a busy machine stalls a process for many seconds.
    static bool waitFor(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const
    {
        return waitFor([&] { return logText().find(text) != std::string::npos; }, timeout);
    }

    // The log file is only this process's once its last endpoint is open (the log was set up
    // before), so an earlier engine's line in the same file does not count.
    bool waitUntilRunning() const
    {
        return waitFor([&] {
            struct stat info { };
            // Only this process's own lines count: an earlier engine of the same test wrote to the
            // same log, and a killed engine may have left a socket file under a pid now reused.
            std::string raw = readFileText(engineLogPath(env_));
            std::string own = raw.size() >= logStart_ ? raw.substr(logStart_) : raw;
            return ::lstat(socketPath("zelk.update.helper").c_str(), &info) == 0 &&
                   logMessages(own).find("Running - waiting for clients and Gui app\n") != std::string::npos;
        });
    }

    std::string socketPath(const std::string& name) const { return "/tmp/" + name + "_" + std::to_string(pid_); }

private:
    static int& counter()
    {
        static int value = 0;
        return value;
    }

    const TestEnvironment& env_;
    std::string stdoutPath_;
    std::string stderrPath_;
    size_t logStart_;  // size of the shared log file when this engine was started
    pid_t pid_ = -1;
    int goPipe_ = -1;
    bool exited_ = false;
    int exitStatus_ = -1;
    std::chrono::steady_clock::time_point exitTime_;
};

// True when the texts appear in the given order.
inline bool inOrder(const std::string& text, const std::vector<std::string>& parts, std::string* missing = nullptr)
{
    size_t pos = 0;
    for (const auto& part : parts) {
        size_t found = text.find(part, pos);
        if (found == std::string::npos) {
            if (missing)
                *missing = part;
            return false;
        }
        pos = found + part.size();
    }
    return true;
}

}  // namespace Tarvoline::Zelk::TestSupport

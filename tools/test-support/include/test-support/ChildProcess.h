#pragma once

// A child process for tests and benchmarks: started with posix_spawn, its stdout readable
// line by line, killed and reaped when the object goes.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Tarvoline::Zelk::TestSupport {

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<std::string> texts;
        texts.push_back(program);
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        output_ = fds[0];
    }

    ~ChildProcess()
    {
        kill(SIGKILL);
        wait();
        if (output_ >= 0)
            ::close(output_);
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // The next line of its stdout (without "\n"); "" at its end or after the timeout.
    std::string readLine(int timeoutMs = 10000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            size_t newline = buffered_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffered_.substr(0, newline);
                buffered_.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (output_ < 0 || left.count() <= 0)
                return {};
            struct pollfd entry {
                output_, POLLIN, 0
            };
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[512];
            ssize_t count = ::read(output_, chunk, sizeof(chunk));
            if (count <= 0)
                return {};
            buffered_.append(chunk, static_cast<size_t>(count));
        }
    }

    void kill(int signal)
    {
        if (pid_ > 0 && !reaped_)
            ::kill(pid_, signal);
    }

    // Waits for its end; the exit code, 128 + signal, or -1.
    int wait()
    {
        if (pid_ <= 0)
            return -1;
        if (!reaped_) {
            int result;
            while ((result = ::waitpid(pid_, &status_, 0)) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
        if (WIFEXITED(status_))
            return WEXITSTATUS(status_);
        if (WIFSIGNALED(status_))
            return 128 + WTERMSIG(status_);
        return -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::string buffered_;
};

// Waits (bounded, polling) until the condition holds; its last answer. The default bound is
// for what comes as soon as the machine gets to it: a busy machine stalls a process for many
// seconds, and only its speed is at stake.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 60000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        ::usleep(10000);
    }
    return true;
}

// Sets (or, with nullptr, unsets) an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            old_ = old;
            hadOld_ = true;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ScopedVariable(const char* name, const std::string& value) : ScopedVariable(name, value.c_str()) { }
    ~ScopedVariable()
    {
        if (hadOld_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

#ifdef ZELK_TEST_PROGRAM_DIR
// A helper program of the tests (tests/programs/<name>.cpp), by name.
inline std::string testProgram(const std::string& name) { return std::string(ZELK_TEST_PROGRAM_DIR) + "/" + name; }
#endif

}  // namespace Tarvoline::Zelk::TestSupport

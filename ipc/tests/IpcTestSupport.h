#pragma once

// What the IPC tests share: a child process running a peer program, a capture of the log,
// and addresses that no other test uses.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk::IpcTest {

// The bound of a wait for what comes as soon as the machine gets to it (a peer program started,
// a connection made, a message through): generous, since a busy machine stalls a process for
// seconds, and only the machine's speed is at stake.
inline constexpr int kMachineSpeedBoundMs = 60000;

// "ipc:///tmp/ipct_<tag>_<pid>_<n>": unique per test process and call.
inline std::string uniqueAddress(const std::string& tag)
{
    static std::atomic<int> counter{0};
    return "ipc:///tmp/ipct_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
}

inline std::string peerProgram() { return std::string(ZELK_TEST_PROGRAM_DIR) + "/ipc_peer"; }

// A child process whose standard output the test reads line by line.
class Child {
public:
    explicit Child(const std::vector<std::string>& args)
    {
        // Everything the child needs is made before the fork: between fork and exec only
        // async-signal-safe calls (other threads may hold the allocator's lock).
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            ::close(fd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // The next line holding the text, within the time; every line read is kept. The default
    // bound covers the start of a peer program on a busy machine.
    std::optional<std::string> waitFor(const std::string& text, int timeoutMs = kMachineSpeedBoundMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            while (next_ < lines_.size()) {
                const std::string& line = lines_[next_++];
                if (line.find(text) != std::string::npos)
                    return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                                    std::chrono::steady_clock::now());
            if (!readMore(static_cast<int>(std::max<int64_t>(0, left.count()))) && (left.count() <= 0 || eof_))
                return std::nullopt;
        }
    }

    // Waits for the process to end (reading its output), at most the time given.
    bool finish(int timeoutMs = 15000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (!readMore(50) && eof_)
                break;
        }
        if (pid_ <= 0)
            return false;
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            ::usleep(10000);
        }
        return false;
    }

    const std::vector<std::string>& lines() const { return lines_; }
    size_t count(const std::string& text) const
    {
        return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(),
                                                 [&](const auto& l) { return l.find(text) != std::string::npos; }));
    }
    std::string output() const
    {
        std::string all;
        for (const auto& l : lines_)
            all += l + "\n";
        return all;
    }

private:
    bool readMore(int timeoutMs)
    {
        if (fd_ < 0 || eof_)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        ssize_t n = ::read(fd_, buffer, sizeof(buffer));
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        partial_.append(buffer, static_cast<size_t>(n));
        size_t pos;
        while ((pos = partial_.find('\n')) != std::string::npos) {
            lines_.push_back(partial_.substr(0, pos));
            partial_.erase(0, pos + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool eof_ = false;
    std::string partial_;
    std::vector<std::string> lines_;
    size_t next_ = 0;
};

inline std::unique_ptr<Child> startPeer(std::vector<std::string> args)
{
    args.insert(args.begin(), peerProgram());
    return std::make_unique<Child>(args);
}

// Keeps every line the default logger writes while it lives.
class LogCapture {
public:
    LogCapture()
    {
        sink_ = std::make_shared<Sink>();
        sink_->set_pattern("[%l] %v");
        previous_ = spdlog::default_logger();
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(sink_->linesMutex);
        return sink_->lines;
    }
    size_t count(const std::string& text) const
    {
        auto all = lines();
        return static_cast<size_t>(
            std::count_if(all.begin(), all.end(), [&](const auto& l) { return l.find(text) != std::string::npos; }));
    }
    bool contains(const std::string& text) const { return count(text) > 0; }
    std::string text() const
    {
        std::string all;
        for (const auto& l : lines())
            all += l + "\n";
        return all;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(sink_->linesMutex);
        sink_->lines.clear();
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex linesMutex;
        std::vector<std::string> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override
        {
            spdlog::memory_buf_t formatted;
            formatter_->format(msg, formatted);
            std::string line = fmt::to_string(formatted);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            std::lock_guard<std::mutex> lock(linesMutex);
            lines.push_back(std::move(line));
        }
        void flush_() override { }
    };

    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

// Polls until the condition holds or the time is up.
template <typename Condition>
bool eventually(Condition condition, int timeoutMs = kMachineSpeedBoundMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        ::usleep(5000);
    }
    return true;
}

}  // namespace Tarvoline::Zelk::IpcTest

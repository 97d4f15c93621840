#include "engine/ArchiveExtractor.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Tarvoline::Zelk {

namespace {

std::string systemText(int error) { return std::generic_category().message(error); }

// Starts the program with stdin on /dev/null, no descriptor above 2, nothing blocked and every
// signal at its default (the engine blocks and ignores some). 0 or the errno of the failed start.
int spawnChild(const std::string& program, std::vector<std::string> arguments, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);

    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// Blocking wait that rides out EINTR.
void reap(const TarArchiveExtractor::WaitFunction& wait, pid_t pid)
{
    int status = 0;
    while (wait(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Sleeps until the child ends (its pidfd turns readable), a stop of the worker is asked for or
// the time passes, at most a second (a wait that fails shows at the next look); false only for
// the stop. Without a pidfd it sleeps the poll interval.
bool waitForChild(Worker& worker, int pidFd, std::chrono::milliseconds untilDeadline,
                  std::chrono::milliseconds pollInterval)
{
    constexpr std::chrono::milliseconds kLongestWait = std::chrono::seconds(1);
    const int stopFd = worker.stopDescriptor();
    if (pidFd < 0 || stopFd < 0)
        return worker.sleepFor(std::min(pollInterval, untilDeadline));
    pollfd fds[] = {{pidFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const auto timeout = std::clamp<std::chrono::milliseconds>(untilDeadline + std::chrono::milliseconds(1),
                                                               std::chrono::milliseconds(0), kLongestWait);
    ::poll(fds, 2, static_cast<int>(timeout.count()));
    return !worker.stopRequested();
}

// Closes a descriptor when the scope ends.
struct DescriptorCloser {
    int fd;
    ~DescriptorCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

TarArchiveExtractor::TarArchiveExtractor(std::string program, std::chrono::milliseconds timeLimit,
                                         std::chrono::milliseconds pollInterval)
    : program_(std::move(program)),
      timeLimit_(timeLimit),
      pollInterval_(pollInterval),
      wait_([](pid_t pid, int* status, int options) { return ::waitpid(pid, status, options); })
{
}

TarArchiveExtractor::~TarArchiveExtractor() { worker_.shutdown(); }

std::future<ErrorCode> TarArchiveExtractor::extract(const std::string& archivePath,
                                                    const std::string& destinationFolder)
{
    return worker_.run<ErrorCode>(
        [this, archivePath, destinationFolder] {
            try {
                return runExtraction(archivePath, destinationFolder);
            } catch (const std::exception& e) {
                return makeErrorFromException(e, "archive extraction failed", "");
            }
        },
        makeZelkError(ZelkErrorCode::GeneralFailure, "thread start failed", "archive extraction not started"));
}

ErrorCode TarArchiveExtractor::runExtraction(const std::string& archivePath, const std::string& destinationFolder)
{
    pid_t pid = 0;
    int spawnError = spawnChild(program_, {"bsdtar", "-xf", archivePath, "-C", destinationFolder}, pid);
    if (spawnError != 0) {
        std::string text = systemText(spawnError);
        spdlog::error("TarArchiveExtractor: failed to spawn {}: {}", program_, text);
        return makeZelkError(ZelkErrorCode::GeneralFailure, "posix_spawn failed", text);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeLimit_;
    // Readable the moment the child ends: no polling for its end. Through the system call: the
    // C library's declaration links only from C.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const DescriptorCloser closePidFd{pidFd};
    int status = 0;
    while (true) {
        pid_t waited = wait_(pid, &status, WNOHANG);
        if (waited == pid)
            break;
        if (waited < 0) {
            int error = errno;
            if (error == EINTR)
                continue;
            // Never leave the child running or unreaped.
            ::kill(pid, SIGKILL);
            reap(wait_, pid);
            std::string text = systemText(error);
            spdlog::error("TarArchiveExtractor: waitpid failed: {}", text);
            return makeZelkError(ZelkErrorCode::GeneralFailure, "waitpid failed", text);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            reap(wait_, pid);
            spdlog::error("TarArchiveExtractor: tar timed out after {}s", timeLimit_.count() / 1000.0);
            return makeZelkError(ZelkErrorCode::GeneralFailure, "tar timeout", "archive extraction timed out");
        }
        const auto untilDeadline = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (!waitForChild(worker_, pidFd, untilDeadline, pollInterval_)) {
            ::kill(pid, SIGKILL);
            reap(wait_, pid);
            spdlog::error("TarArchiveExtractor: extraction stopped, the extractor is going");
            return makeZelkError(ZelkErrorCode::GeneralFailure, "tar stopped", "archive extraction stopped");
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    int code = WIFSIGNALED(status) ? -1 : WEXITSTATUS(status);
    spdlog::error("TarArchiveExtractor: tar exited with code {}", code);
    return makeZelkError(ZelkErrorCode::GeneralFailure, "tar exit " + std::to_string(code),
                         "archive extraction failed");
}

}  // namespace Tarvoline::Zelk

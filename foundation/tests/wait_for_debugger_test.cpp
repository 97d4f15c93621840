/*
 * Spawns the wait_for_debugger_child program with its standard output on a pipe. It checks that
 * the child announces "waiting" and stays alive and silent while no tracer is attached. Once the
 * test seizes it with ptrace, the child must print "attached" and exit with status 0.
 */
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Waits at most timeoutMs for a line on fd.
std::string readLine(int fd, int timeoutMs)
{
    std::string line;
    char c = 0;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // The timeout applies to each byte. A timeout, end of file or read error returns what was
        // read so far, so an empty result means nothing arrived.
        if (::poll(&p, 1, timeoutMs) <= 0 || ::read(fd, &c, 1) != 1 || c == '\n')
            return line;
        line += c;
    }
}

}  // namespace

TEST(WaitForDebuggerTest, ReturnsOnlyOnceATracerAttaches)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the read end is closed in the child.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string program = std::string(ZELK_TEST_PROGRAM_DIR) + "/wait_for_debugger_child";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // A failed assertion must not leave the child waiting for ever.
    struct Reaper {
        pid_t pid;
        bool reaped = false;
        ~Reaper()
        {
            if (!reaped) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{child};

    ASSERT_EQ(readLine(pipeFds[0], 10000), "waiting");
    // Several polling rounds pass without a tracer: still waiting.
    EXPECT_EQ(readLine(pipeFds[0], 350), "");
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child has not yet exited.
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0);

    // PTRACE_SEIZE attaches without stopping the child, so it can go on running and notice the
    // tracer.
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, child, nullptr, nullptr), 0) << "ptrace: " << errno;
    EXPECT_EQ(readLine(pipeFds[0], 10000), "attached");
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child is reaped here, so the Reaper must not kill a pid that may already be reused.
    reaper.reaped = true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(pipeFds[0]);
}

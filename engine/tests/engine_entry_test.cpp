/*
 * Tests the engine's command line two ways: parseCommandLine on a table of arguments, checking the
 * chosen mode, exit delay and any warning written to stderr, and the built program itself run
 * through a shell to check that help prints exact usage text and exits with status 0.
 */
#include "engine/EngineEntry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

using namespace Tarvoline::Zelk;

namespace {

struct ParseCase {
    const char* name;
    std::vector<std::string> arguments;
    EngineMode mode;
    int delay;
    const char* stderrContains;  // "" = nothing written
};

// ZELK_BIN_DIR comes from the build; the program is looked up there, not on PATH.
std::string engineBinary() { return std::string(ZELK_BIN_DIR) + "/tarvoline-dudever-aduriz"; }

// Runs the engine program; returns its exit status and what it wrote on stderr.
std::pair<int, std::string> runEngine(const std::string& arguments)
{
    // Redirections apply left to right: stderr goes to the pipe, then stdout to /dev/null, so only
    // stderr is read back. The quotes keep a path with spaces as one word.
    std::string command = "'" + engineBinary() + "' " + arguments + " 2>&1 >/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 512> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    int status = pclose(pipe);
    // pclose gives the wait status; WEXITSTATUS takes the exit code from it.
    return {WEXITSTATUS(status), output};
}

}  // namespace

TEST(EngineEntryTest, ParsesCommandLines)
{
    // parseCommandLine returns true on every row; a bad option leaves mode Run and delay 0 and
    // prints usage. Help wins wherever it stands, a negative delay is kept as given, and an
    // abbreviated option name is not accepted.
    const ParseCase cases[] = {
        {"no arguments", {"engine"}, EngineMode::Run, 0, ""},
        {"long help", {"engine", "--help"}, EngineMode::Help, 0, ""},
        {"short help", {"engine", "-h"}, EngineMode::Help, 0, ""},
        {"help wins", {"engine", "--redirecttest", "--help"}, EngineMode::Help, 0, ""},
        {"redirect test", {"engine", "--redirecttest", "--delayOnExit=5"}, EngineMode::RedirectTest, 0, ""},
        {"delay with equals", {"engine", "--delayOnExit=2000"}, EngineMode::Run, 2000, ""},
        {"delay next token", {"engine", "--delayOnExit", "30"}, EngineMode::Run, 30, ""},
        {"negative delay", {"engine", "--delayOnExit=-5"}, EngineMode::Run, -5, ""},
        {"plain word", {"engine", "word"}, EngineMode::Run, 0, "WARNING: unknown parameter given: word\n\nUsage:"},
        {"undefined option", {"engine", "--nope"}, EngineMode::Run, 0, "Usage:"},
        {"not an integer", {"engine", "--delayOnExit=abc"}, EngineMode::Run, 0, "Usage:"},
        {"missing value", {"engine", "--delayOnExit"}, EngineMode::Run, 0, "Usage:"},
        {"abbreviated", {"engine", "--delay=5"}, EngineMode::Run, 0, "Usage:"},
    };
    for (const auto& c : cases) {
        EngineOptions options;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(parseCommandLine(c.arguments, options));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(options.mode, c.mode) << c.name;
        EXPECT_EQ(options.delayOnExitMs, c.delay) << c.name;
        // An empty expectation means stderr must stay empty.
        if (*c.stderrContains)
            EXPECT_NE(err.find(c.stderrContains), std::string::npos) << c.name << ": " << err;
        else
            EXPECT_EQ(err, "") << c.name;
    }
}

TEST(EngineEntryTest, HelpPrintsUsageAndExitsZero)
{
    const std::string usage = "Usage:\n"
                              "\"Tarvoline Dudever Aduriz\"\n"
                              "    Start dudever aduriz, wait for clients or Tarvoline Rirovivoza Vadedar to connect.\n"
                              "\"Tarvoline Dudever Aduriz\" --help|-h\n"
                              "    Print this help.\n";
    // The last entry becomes two arguments once the shell splits it; help still ends the program
    // with status 0.
    for (const char* flag : {"--help", "-h", "--help --delayOnExit=3"}) {
        auto [status, err] = runEngine(flag);
        EXPECT_EQ(status, 0) << flag;
        EXPECT_EQ(err, usage) << flag;
    }
}

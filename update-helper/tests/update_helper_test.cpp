// The update helper's options and its choice of exit code over an injected exchange and checks.

#include "ipc/NNSocket.h"
#include "test-support/LogCapture.h"
#include "update-helper/UpdateHelper.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// Puts a program path in front, as argv[0] would be, because the parser starts reading at the
// second argument.
std::vector<std::string> commandLine(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "/usr/bin/zelk-update-helper");
    return arguments;
}

// Actions that record what was asked of them.
struct RecordedActions {
    // What every exchange call returns; the checks tests leave it default-constructed and still
    // see the checks run, so the run takes that value as a successful exchange.
    ErrorCode exchangeResult;
    bool moduleLoaded = false;
    bool processRunning = false;
    int exchanges = 0;
    // Checks in the order they were asked, each as "module <name>" or "process <name>", so a test
    // sees both which checks ran and in what order.
    std::vector<std::string> checks;
    int logStarts = 0;
    std::string loggedBeforeStart;
    LogCapture* log = nullptr;  // when set, what it held as the log started is kept

    // The four callables follow UpdateHelperActions' order: exchange, module check, process check,
    // log start. Each captures this, so the RecordedActions must outlive any run given these
    // actions.
    UpdateHelperActions actions()
    {
        return {[this](UpdateHelperOptions&) {
                    ++exchanges;
                    return exchangeResult;
                },
                [this](const std::string& module) {
                    checks.push_back("module " + module);
                    return moduleLoaded;
                },
                [this](const std::string& process) {
                    checks.push_back("process " + process);
                    return processRunning;
                },
                [this] {
                    ++logStarts;
                    // The log-start test expects this snapshot to be empty, which shows that
                    // nothing was logged before the log started.
                    if (log)
                        loggedBeforeStart = log->text();
                }};
    }
};

}  // namespace

TEST(UpdateHelperOptionsTest, ValuesAreTakenAsTheyStandAndTheLastOneWins)
{
    // No case misses a value. {"--title", "--checkModule"} sets the title to "--checkModule" and
    // leaves checkModule empty; "--SHUTDOWN-MODULE-PROCESSES", "-x" and "plain" are not matched
    // and change nothing.
    const struct {
        std::vector<std::string> arguments;
        bool shutdownForUpdate, shutdownModuleProcesses;
        std::string title, checkModule, checkProcess;
    } cases[] = {
        {{}, false, false, "", "", ""},
        {{"--checkModule", "/a.so", "--checkModule", "/b.so"}, false, false, "", "/b.so", ""},
        {{"--title", "--checkModule"}, false, false, "--checkModule", "", ""},
        {{"--checkProcess", "--shutdown-for-update"}, false, false, "", "", "--shutdown-for-update"},
        {{"--unknown", "-x", "--shutdown-for-update", "plain", "--SHUTDOWN-MODULE-PROCESSES"}, true, false, "", "", ""},
        {{"--shutdown-module-processes", "--title", "Update", "--checkProcess", "app"},
         false,
         true,
         "Update",
         "",
         "app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        UpdateHelperOptions options;
        EXPECT_EQ(parseUpdateHelperOptions(commandLine(c.arguments), options), std::nullopt);
        EXPECT_EQ(options.shutdownForUpdate, c.shutdownForUpdate);
        EXPECT_EQ(options.shutdownModuleProcesses, c.shutdownModuleProcesses);
        EXPECT_EQ(options.title, c.title);
        EXPECT_EQ(options.checkModule, c.checkModule);
        EXPECT_EQ(options.checkProcess, c.checkProcess);
    }
}

TEST(UpdateHelperOptionsTest, AValueOptionGivenLastFailsWithUsageAndContactsNothing)
{
    for (const char* option : {"--checkModule", "--checkProcess", "--title"}) {
        SCOPED_TRACE(option);
        LogCapture log;
        RecordedActions recorded;
        UpdateHelperOptions options;
        ::testing::internal::CaptureStdout();
        // --shutdown-for-update comes first, so this also shows that a missing value stops the run
        // before any exchange.
        const int exit = runUpdateHelper(options, commandLine({"--shutdown-for-update", option}), recorded.actions());
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(exit, 2);
        EXPECT_EQ(log.count(std::string("[error] ZelkUpdateHelper: option ") + option + " needs a value"), 1)
            << log.text();
        // rfind at position 0 matches only at the start, so this checks that stdout begins with
        // the usage text.
        EXPECT_EQ(printed.rfind("zelkupdatehelper\n --shutdown-for-update\t open TAM", 0), 0u) << printed;
        EXPECT_EQ(recorded.exchanges, 0);
        EXPECT_TRUE(recorded.checks.empty());
    }
}

TEST(UpdateHelperExitTest, OnlyTheEnginesOwnNotQuitIsTheUsersCancel)
{
    // Only the engine's own not-quit error counts as the user's cancel and exits 1. Every other
    // failure exits 2 and logs one error line that carries the code's number alone, so errno 17
    // and nng's 17 give the same line.
    const struct {
        const char* name;
        ErrorCode result;
        int exit;
        const char* errorLine;  // "" for none
    } cases[] = {
        {"user cancelled", makeZelkError(ZelkErrorCode::LicenseEngineNotQuitBeforeUpdate), 1, ""},
        {"errno EEXIST", makeGenericError(17, "open"), 2, "ZelkUpdateHelper error: 17"},
        {"nng message too large", ErrorCode(std::error_code(17, nngErrorCategory()), "send", ""), 2,
         "ZelkUpdateHelper error: 17"},
        {"engine ended", makeZelkError(ZelkErrorCode::IpcFailure), 2, "ZelkUpdateHelper error: 13"},
        {"launch failed", makeZelkError(ZelkErrorCode::StartLicenseEngineFailed), 2, "ZelkUpdateHelper error: 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        RecordedActions recorded;
        recorded.exchangeResult = c.result;
        UpdateHelperOptions options;
        EXPECT_EQ(runUpdateHelper(options, commandLine({"--shutdown-for-update", "--checkModule", "/m.so"}),
                                  recorded.actions()),
                  c.exit);
        EXPECT_EQ(log.count("ZelkUpdateHelper error:"), *c.errorLine ? 1 : 0) << log.text();
        if (*c.errorLine) {
            EXPECT_EQ(log.count(std::string("[error] ") + c.errorLine), 1) << log.text();
        }
        // The options name a module, yet after a cancel or a failure no check runs.
        EXPECT_TRUE(recorded.checks.empty()) << "no check after a failed or cancelled exchange";
    }
}

TEST(UpdateHelperExitTest, AfterASuccessfulExchangeTheChecksDecide)
{
    // Checks run module first and stop at the first one that finds something: a loaded module
    // exits 1 without checking the process. Exit 0 comes only when neither is found, and the info
    // line logged is the result of the last check made.
    const struct {
        bool moduleLoaded, processRunning;
        int exit;
        std::vector<std::string> checks;
        const char* line;
    } cases[] = {
        {false, false, 0, {"module /m.so", "process app"}, "ZelkUpdateHelper process: 'app' is not loaded."},
        {true, false, 1, {"module /m.so"}, "ZelkUpdateHelper module: '/m.so' is loaded."},
        {false, true, 1, {"module /m.so", "process app"}, "ZelkUpdateHelper process: 'app' is loaded."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log;
        RecordedActions recorded;
        recorded.moduleLoaded = c.moduleLoaded;
        recorded.processRunning = c.processRunning;
        UpdateHelperOptions options;
        EXPECT_EQ(runUpdateHelper(options,
                                  commandLine({"--shutdown-module-processes", "--checkModule", "/m.so",
                                               "--checkProcess", "app"}),
                                  recorded.actions()),
                  c.exit);
        EXPECT_EQ(recorded.exchanges, 1);
        EXPECT_EQ(recorded.checks, c.checks);
        EXPECT_EQ(log.count(std::string("[info] ") + c.line), 1) << log.text();
    }
}

TEST(UpdateHelperExitTest, NoOptionsAsksNothingAndMayProceed)
{
    LogCapture log;
    RecordedActions recorded;
    UpdateHelperOptions options;
    EXPECT_EQ(runUpdateHelper(options, commandLine({"--title", "Only a title"}), recorded.actions()), 0);
    EXPECT_EQ(recorded.exchanges, 0);
    EXPECT_TRUE(recorded.checks.empty());
    EXPECT_EQ(log.text(), "");
}

TEST(UpdateHelperOptionsTest, HelpPrintsTheUsageAndWhatElseIsAskedStillDecides)
{
    const std::string usage =
        "zelkupdatehelper\n"
        " --shutdown-for-update\t open TAM to list all necessary clients to close\n"
        " --checkModule <name>\t check if module is currently loaded\n"
        " --shutdown-module-processes\t open TAM to list all processes to be closed to release the module "
        "mentioned with --checkModule\n"
        " --checkProcess <name>\t check if process is currently running\n"
        " --title <text>\t Some text to be shown in TAM's shutdown dialog\n";
    // --help prints the usage without ending the run: beside a loaded module the check still runs
    // and decides exit 1. As the value of --title it is not seen as an option, and "--HELP" and
    // "-h" are not matched, so nothing is printed.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool moduleLoaded;
        int exit;
        const char* printed;
        std::vector<std::string> checks;
    } cases[] = {
        {"alone", {"--help"}, false, 0, usage.c_str(), {}},
        {"beside a loaded module", {"--checkModule", "/m.so", "--help"}, true, 1, usage.c_str(), {"module /m.so"}},
        {"as the value of --title", {"--title", "--help"}, false, 0, "", {}},
        {"in another letter case", {"--HELP", "-h"}, false, 0, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        RecordedActions recorded;
        recorded.moduleLoaded = c.moduleLoaded;
        UpdateHelperOptions options;
        ::testing::internal::CaptureStdout();
        const int exit = runUpdateHelper(options, commandLine(c.arguments), recorded.actions());
        // The whole of stdout is compared, so the usage must appear exactly once and nothing else
        // may be printed.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(exit, c.exit);
        EXPECT_EQ(recorded.exchanges, 0);
        EXPECT_EQ(recorded.checks, c.checks);
    }
}

// A run that checks and asks nothing (the usage alone, a title, unknown arguments, nothing)
// leaves no log; one that checks or asks anything, or misses a value, starts the log before
// anything is logged.
TEST(UpdateHelperOptionsTest, OnlyARunThatChecksOrAsksSomethingStartsTheLog)
{
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        // Calls to the log-start action: 1 when the run checks, asks or misses a value, whatever
        // --help stands beside, and 0 otherwise.
        int logStarts;
    } cases[] = {
        {"help alone", {"--help"}, 0},
        {"help with a title", {"--help", "--title", "Update"}, 0},
        {"help beside an unknown argument", {"--unknown", "--help"}, 0},
        {"help beside a check", {"--help", "--checkProcess", "app"}, 1},
        {"help beside a shutdown", {"--shutdown-for-update", "--help"}, 1},
        {"help with a value missing", {"--help", "--checkModule"}, 1},
        {"no options", {}, 0},
        {"an unknown argument alone", {"-h"}, 0},
        {"a title alone", {"--title", "Update"}, 0},
        {"a check alone", {"--checkModule", "/m.so"}, 1},
        {"a value missing alone", {"--checkProcess"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        RecordedActions recorded;
        recorded.log = &log;
        UpdateHelperOptions options;
        ::testing::internal::CaptureStdout();
        runUpdateHelper(options, commandLine(c.arguments), recorded.actions());
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(recorded.logStarts, c.logStarts);
        EXPECT_EQ(recorded.loggedBeforeStart, "");
        if (c.logStarts == 0) {
            // Without a log start nothing may be logged either.
            EXPECT_EQ(log.text(), "");
        }
    }
}

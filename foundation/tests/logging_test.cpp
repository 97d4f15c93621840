/*
 * Exercises logging end to end: where the log folder lives and its permissions, rotation of
 * per-start files, the line pattern, escaping in file and console, and per-run timestamped files
 * with their pruning. It also covers duration logging, the debug switch, line batching and
 * shutdown. Tests that need a fresh process start run the logging_probe program through runProbe
 * and read its standard output as the console. The others call initLogging and shutdownLogging in
 * process, each inside a TestEnvironment, and match lines with hasShape so that the timestamp and
 * thread id can vary.
 */
#include "foundation/Logging.h"

#include "foundation/LogRecord.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cctype>
#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Tarvoline::Zelk;
using TestSupport::readFileText;
using TestSupport::TestEnvironment;
using TestSupport::writeFileText;

namespace {

// Outcome of one probe run. exitCode stays -1 when the pipe cannot be made, so a failed setup
// never looks like a successful exit with 0.
struct ProbeResult {
    int exitCode = -1;
    std::string output;  // standard output
};

// Runs the logging probe program as its own process.
ProbeResult runProbe(const std::string& logName, bool console, bool threadIds, const std::string& message)
{
    // ZELK_TEST_PROGRAM_DIR is a compile-time definition naming the folder that holds the probe
    // program.
    const std::string program = std::string(ZELK_TEST_PROGRAM_DIR) + "/logging_probe";
    // The probe takes its settings as positional arguments in this order: log name, console flag,
    // thread-id flag, then the message, with each flag passed as "1" or "0".
    std::vector<std::string> args = {program, logName, console ? "1" : "0", threadIds ? "1" : "0", message};
    // execv wants a null-terminated array of mutable char pointers. These point into args, so args
    // must stay alive until the exec call.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Only the child's standard output goes through the pipe; its standard error still reaches the
    // test's own terminal.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t pid = ::fork();
    // In the child, stdout is moved onto the pipe's write end and both original descriptors are
    // closed. If execv returns, the child exits at once with 127, so it never goes on to run the
    // test code.
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ProbeResult result;
    char buffer[4096];
    ssize_t count;
    // The parent closed its copy of the write end first, so read returns 0 once the child has
    // exited and the loop ends. Reading everything before waitpid also keeps a child with much
    // output from blocking on a full pipe.
    while ((count = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<size_t>(count));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal is reported as 128 plus the signal number, for example 134 for
    // SIGABRT (6), so a crash never reads as exit code 0.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Splits the text on line feeds. A trailing line feed adds no empty last entry, so "a\nb\n" gives
// two entries and an empty text gives none.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

// Collects the bare names, not full paths, of a folder's direct entries, sorted by the set. It
// throws if the folder cannot be read.
std::set<std::string> entryNames(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Sets both the access and the modification time. AT_SYMLINK_NOFOLLOW changes a link itself rather
// than its target. Because ASSERT sits in a void function, a failure only leaves this helper and
// the test goes on.
void setModificationTime(const std::string& path, time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Makes a default logger that writes bare messages into a string stream.
std::shared_ptr<spdlog::sinks::ostream_sink_mt> captureDefaultLogger(std::ostringstream& stream)
{
    // The pattern %v writes the message alone, so captured lines can be compared whole. Level info
    // holds back debug records. The returned sink is also held by the logger, so callers may
    // ignore it.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream);
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("", sink);
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
    return sink;
}

// True when the text has the shape: "#" stands for one digit, "~" for one or more digits,
// "%" for "+" or "-"; every other character stands for itself.
bool hasShape(const std::string& text, const std::string& shape)
{
    // t advances through the text as the shape is consumed. '~' needs at least one digit and then
    // takes all following digits, so shape "~ms" matches "30ms" but not "ms". The final check
    // demands that the whole text is used: "12ab" against "##" fails.
    size_t t = 0;
    for (char s : shape) {
        if (s == '#' || s == '~') {
            if (t >= text.size() || !std::isdigit(static_cast<unsigned char>(text[t])))
                return false;
            ++t;
            while (s == '~' && t < text.size() && std::isdigit(static_cast<unsigned char>(text[t])))
                ++t;
        } else if (s == '%') {
            if (t >= text.size() || (text[t] != '+' && text[t] != '-'))
                return false;
            ++t;
        } else if (t >= text.size() || text[t++] != s) {
            return false;
        }
    }
    return t == text.size();
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The messages of a log file's lines (pattern without thread ids), one per line.
std::string logMessagesOf(const std::string& text)
{
    // Finds the "] [" that joins date and level, then the "] " that closes the level, and keeps
    // what follows. A line without that shape, such as a continuation line of a kept message, is
    // kept whole. Each message then gets its own line feed.
    std::string messages;
    for (const std::string& line : lines(text)) {
        const size_t level = line.find("] [");
        const size_t start = level == std::string::npos ? std::string::npos : line.find("] ", level + 3);
        messages += (start == std::string::npos ? line : line.substr(start + 2)) + "\n";
    }
    return messages;
}

// Date, time and UTC offset at the start of a file line.
const std::string datePart = "[####-##-## ##:##:## %##:##]";

}  // namespace

// logFolder is derived from the environment's maker folder. The permissions are checked after a
// probe has run, so both folders exist by then.
TEST(LoggingTest, LogFolderIsPrivateInTheUsersDataFolder)
{
    TestEnvironment env;
    EXPECT_EQ(logFolder(), env.makerFolder() + "/Rirovivoza Vadedar/Logs");
    ASSERT_EQ(runProbe("Dudever Aduriz", false, true, "hello").exitCode, 0);
    EXPECT_EQ(TestSupport::permissionBits(logFolder()), 0700);
    EXPECT_EQ(TestSupport::permissionBits(env.makerFolder() + "/Rirovivoza Vadedar"), 0700);
}

TEST(LoggingTest, EveryStartBeginsANewFileAndTenOlderOnesRemain)
{
    TestEnvironment env;
    // Twelve separate process starts. With ten older files kept beside the current one, the file
    // of run 1 is gone by the end and run 2 has moved up to ".10.txt".
    for (int run = 1; run <= 12; ++run)
        ASSERT_EQ(runProbe("Dudever Aduriz", false, true, "run " + std::to_string(run)).exitCode, 0);

    std::set<std::string> expected = {"Dudever Aduriz.txt"};
    for (int index = 1; index <= 10; ++index)
        expected.insert("Dudever Aduriz." + std::to_string(index) + ".txt");
    EXPECT_EQ(entryNames(logFolder()), expected);

    // The current file holds run 12, ".1.txt" the run before it, ".10.txt" run 2.
    const std::pair<const char*, const char*> files[] = {
        {"Dudever Aduriz.txt", "run 12"},
        {"Dudever Aduriz.1.txt", "run 11"},
        {"Dudever Aduriz.10.txt", "run 2"},
    };
    // Each file must hold exactly one line, which shows that every start began a new file rather
    // than appending to the old one.
    for (const auto& [file, message] : files) {
        const auto fileLines = lines(readFileText(logFolder() + "/" + file));
        ASSERT_EQ(fileLines.size(), 1u) << file;
        EXPECT_TRUE(endsWith(fileLines[0], std::string("] ") + message)) << fileLines[0];
    }
}

TEST(LoggingTest, LinePatternWithAndWithoutThreadIds)
{
    TestEnvironment env;
    const struct {
        const char* logName;
        bool threadIds;
        std::string pattern;
    } cases[] = {
        {"With ids", true, datePart + " [info] [~] a {} line"},
        {"Without ids", false, datePart + " [info] a {} line"},
    };
    // The same message is logged with and without thread ids. Its "{}" must appear literally in
    // the file, and in the pattern '~' stands for a thread id of any length.
    for (const auto& c : cases) {
        ASSERT_EQ(runProbe(c.logName, false, c.threadIds, "a {} line").exitCode, 0);
        const auto fileLines = lines(readFileText(logFolder() + "/" + c.logName + ".txt"));
        ASSERT_EQ(fileLines.size(), 1u) << c.logName;
        EXPECT_TRUE(hasShape(fileLines[0], c.pattern)) << fileLines[0];
    }
}

// A message with outside text in it stays one record in the file and on the console: no line
// of its own can begin with what the text carries, and no control reaches a terminal.
TEST(LoggingTest, ControlCharactersOfAMessageAreEscapedInFileAndConsole)
{
    TestEnvironment env;
    // The text carries a line feed followed by a fake record header, then a carriage return and a
    // terminal escape sequence. Unescaped, the file would gain a second line that looks like an
    // error record.
    const std::string forged = "uri=x://account-linking/x\n[2001-01-01 00:00:00 +00:00] [error] FORGED\r\x1b[2K";
    const ProbeResult probe = runProbe("Escaped", true, false, forged);
    ASSERT_EQ(probe.exitCode, 0);
    const std::string escaped = "uri=x://account-linking/x\\n[2001-01-01 00:00:00 +00:00] [error] FORGED\\r\\x1B[2K";
    const auto fileLines = lines(readFileText(logFolder() + "/Escaped.txt"));
    // A single file line shows that the line feed did not split the record.
    ASSERT_EQ(fileLines.size(), 1u) << readFileText(logFolder() + "/Escaped.txt");
    EXPECT_TRUE(hasShape(fileLines[0], datePart + " [info] " + escaped)) << fileLines[0];
    const auto consoleLines = lines(probe.output);
    ASSERT_EQ(consoleLines.size(), 1u) << probe.output;
    // The console line is matched only at its end, because its prefix is not asserted here.
    EXPECT_TRUE(endsWith(consoleLines[0], escaped)) << consoleLines[0];
}

// The program's own multi-line message keeps its line feeds while a KeepLogLineBreaks lives on
// its thread, and only there; other controls are escaped all the same.
TEST(LoggingTest, KeptLineBreaksOnlyForTheMarkedMessage)
{
    TestEnvironment env;
    initLogging("Kept breaks", false, false);
    {
        // While kept lives, lines logged on this thread keep their line feeds. The other thread
        // runs and is joined inside the scope, yet its record must still be escaped, which shows
        // the mark belongs to the marking thread only.
        const KeepLogLineBreaks kept;
        std::thread other([] { spdlog::info("other\nthread"); });
        other.join();
        // The JSON argument holds backslash, 'u' and digits as plain characters, not a control, so
        // they pass unchanged. The trailing carriage return is dropped as a trailing break, and
        // the record spans four file lines.
        spdlog::info("heading:\n{}", "{\n  \"a\": \"\\u001b\"\n}\r");
    }
    // Logged after the scope has ended, so its line feed is escaped again.
    spdlog::info("after\nscope");
    shutdownLogging();
    const auto fileLines = lines(readFileText(logFolder() + "/Kept breaks.txt"));
    // Six lines: the escaped record from the other thread, four for the kept message and one for
    // the record logged after the scope.
    ASSERT_EQ(fileLines.size(), 6u) << readFileText(logFolder() + "/Kept breaks.txt");
    EXPECT_TRUE(hasShape(fileLines[0], datePart + " [info] other\\nthread")) << fileLines[0];
    EXPECT_TRUE(hasShape(fileLines[1], datePart + " [info] heading:")) << fileLines[1];
    EXPECT_EQ(fileLines[2], "{");
    EXPECT_EQ(fileLines[3], "  \"a\": \"\\u001b\"");
    EXPECT_EQ(fileLines[4], "}");
    EXPECT_TRUE(hasShape(fileLines[5], datePart + " [info] after\\nscope")) << fileLines[5];
}

// A record of the program's own lines (logRecord) keeps the line break of an error's text form
// and of its format, while every value that enters it, an error's message and detail among
// them, has its controls escaped: a forged address stays inside its own line. A plain call
// escapes the error's line break with the rest.
TEST(LoggingTest, ARecordOfOwnLinesKeepsThemAndEscapesWhatEntersIt)
{
    TestEnvironment env;
    initLogging("Own lines", false, false);
    const std::string forged = "x://a\n[2001-01-01 00:00:00 +00:00] [error] FORGED\x1b[2K";
    const std::string escaped = "x://a\\n[2001-01-01 00:00:00 +00:00] [error] FORGED\\x1B[2K";
    // An error with an empty message and a detail. Its text form puts the detail on a line of its
    // own after the heading.
    const ErrorCode notStarted = makeZelkError(ZelkErrorCode::StartLicenseEngineFailed, "",
                                               "launchApplicationAtURL failed");
    // logRecord keeps the line break inside the error's text form, so this record spans two file
    // lines.
    logRecord(spdlog::level::err, "{}", notStarted);
    // The forged text enters three times: as an argument, as the error's message and as its
    // detail. Each copy is escaped, while the break between the error's heading and its detail is
    // kept, giving the third and fourth file lines.
    logRecord(spdlog::level::warn, "Could not deliver {}: {}", forged,
              makeZelkError(ZelkErrorCode::IpcFailure, forged, forged));
    // The format's own line feed is kept, and the C string argument is escaped just like the
    // std::string arguments above.
    logRecord(spdlog::level::info, "heading:\n{} of {}", 3, forged.c_str());
    // A plain spdlog call receives the whole text form as one value, so its line break is escaped
    // and the record stays on one line.
    spdlog::error("{}", notStarted.toString());
    shutdownLogging();

    const std::string text = readFileText(logFolder() + "/Own lines.txt");
    const auto fileLines = lines(text);
    // Seven lines come from the four records in order, at two, two, two and one lines each.
    ASSERT_EQ(fileLines.size(), 7u) << text;
    EXPECT_TRUE(hasShape(fileLines[0], datePart + " [error] ERROR: Error starting Dudever Aduriz")) << fileLines[0];
    EXPECT_EQ(fileLines[1], "launchApplicationAtURL failed");
    EXPECT_TRUE(hasShape(fileLines[2],
                         datePart + " [warning] Could not deliver " + escaped + ": ERROR: IPC failure: " + escaped))
        << fileLines[2];
    EXPECT_EQ(fileLines[3], escaped);
    EXPECT_TRUE(hasShape(fileLines[4], datePart + " [info] heading:")) << fileLines[4];
    EXPECT_EQ(fileLines[5], "3 of " + escaped);
    EXPECT_TRUE(hasShape(fileLines[6],
                         datePart + " [error] ERROR: Error starting Dudever Aduriz\\nlaunchApplicationAtURL failed"))
        << fileLines[6];
}

TEST(LoggingTest, UnopenableLogFileIsReportedOnTheConsole)
{
    TestEnvironment env;
    // The log folder's path is taken by a regular file.
    const std::string parent = env.makerFolder() + "/Rirovivoza Vadedar";
    boost::filesystem::create_directories(parent);
    ASSERT_TRUE(writeFileText(parent + "/Logs", "not a folder"));

    const ProbeResult result = runProbe("Dudever Aduriz", true, true, "still running");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("[error] Error creating log file "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(", " + parent + "/Logs/Dudever Aduriz.txt"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("[info] still running"), std::string::npos) << result.output;
    EXPECT_EQ(readFileText(parent + "/Logs"), "not a folder");
}

TEST(LoggingTest, PerRunFileKeepsTheNewestMatchingFiles)
{
    TestEnvironment env;
    const std::string folder = env.home() + "/clients";
    boost::filesystem::create_directories(folder);
    // A fixed base time makes the ages exact: file i gets base + i seconds, so files 0 to 4 are
    // the five oldest of the fifteen.
    const time_t base = 1'700'000'000;

    // 15 per-run files of the log name; their names do not follow their age.
    std::vector<std::string> oldest;
    for (int i = 0; i < 15; ++i) {
        // The day part is 10 + (i*7)%15. Because 7 and 15 share no factor, this takes each value
        // from 10 to 24 once, so name order and age order differ and pruning must go by
        // modification time.
        const std::string name = "Host1.2_202401" + std::to_string(10 + (i * 7) % 15) + "T120000_" +
                                 std::to_string(100 + i) + ".txt";
        ASSERT_TRUE(writeFileText(folder + "/" + name, "old"));
        setModificationTime(folder + "/" + name, base + i);
        if (i < 5)
            oldest.push_back(name);
    }
    // Older still, but never deleted: the files of names that only begin with this one, files
    // that are not per-run files, a folder and a link.
    for (const char* name :
         {"Host1.20_20240101T120000_1.txt", "Host1.2.1_20240101T120000_1.txt", "Host1.2_1.txt",
          "Host1.2_20240101T120000_1.txt.bak", "Host1.2_2024010T1120000_1.txt", "Host1.2_20240101T120000_.txt",
          "Host1.2_20240101T120000_1x.txt", "Other 2.0_20240101T120000_1.txt"}) {
        ASSERT_TRUE(writeFileText(folder + "/" + name, "other"));
        setModificationTime(folder + "/" + name, base - 100);
    }
    // A folder and a symbolic link whose names have the per-run shape are older than every file
    // here, yet both must still be present after pruning.
    boost::filesystem::create_directory(folder + "/Host1.2_20240101T120000_7.txt");
    setModificationTime(folder + "/Host1.2_20240101T120000_7.txt", base - 100);
    ASSERT_EQ(::symlink((folder + "/Host1.2_1.txt").c_str(), (folder + "/Host1.2_20240101T120000_8.txt").c_str()), 0);

    // With fifteen matching files and a limit of ten, only the five oldest are expected to go.
    // Everything else present now must remain.
    std::set<std::string> expected = entryNames(folder);
    for (const std::string& name : oldest)
        expected.erase(name);

    auto logger = std::make_shared<spdlog::logger>("client");
    // The arguments as used here are: log name, sub-folder name, file limit, thread-id flag and an
    // explicit folder. A non-empty folder is used instead of the log folder's sub-folder.
    addTimestampedLogFile(*logger, "Host1.2", "Clients", 10, false, folder);
    ASSERT_EQ(logger->sinks().size(), 1u);
    logger->info("first line");
    logger->flush();

    std::set<std::string> after = entryNames(folder);
    std::string newFile;
    // The one name not in expected is the new file. Its name carries a timestamp and this
    // process's id.
    for (const std::string& name : after)
        if (!expected.count(name))
            newFile = name;
    EXPECT_TRUE(hasShape(newFile, "Host1.2_########T######_" + std::to_string(::getpid()) + ".txt")) << newFile;
    after.erase(newFile);
    EXPECT_EQ(after, expected);
    // One record and no thread ids, since the flag was false, so the file text is that line plus
    // its line feed.
    EXPECT_TRUE(hasShape(readFileText(folder + "/" + newFile), datePart + " [info] first line\n"))
        << readFileText(folder + "/" + newFile);
}

// A host's name is outside text: in the file name a "/" or a control character would leave the
// folder or break the name, so each becomes "_"; the pruning counts the files of that name.
TEST(LoggingTest, PerRunFileNameReplacesSlashesAndControlCharacters)
{
    TestEnvironment env;
    const std::string folder = env.home() + "/clients";
    boost::filesystem::create_directories(folder);
    // Three older files already carry the name with its characters replaced. They are written in
    // the order i = 0, 1, 2.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writeFileText(folder + "/a_b_c1.0_20240101T12000" + std::to_string(i) + "_1.txt", "old"));

    auto logger = std::make_shared<spdlog::logger>("client");
    // The '/' and the line feed each become '_', which turns the log name into the prefix of the
    // files above. With a limit of one, only the file written last, T120002, remains beside the
    // new file.
    addTimestampedLogFile(*logger, "a/b\nc1.0", "Clients", 1, false, folder);
    ASSERT_EQ(logger->sinks().size(), 1u);

    std::set<std::string> names = entryNames(folder);
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names)
        EXPECT_EQ(name.rfind("a_b_c1.0_", 0), 0u) << name;
    EXPECT_TRUE(names.count("a_b_c1.0_20240101T120002_1.txt"));
}

TEST(LoggingTest, PerRunFileGoesToTheSubFolderOfTheLogFolder)
{
    TestEnvironment env;
    auto logger = std::make_shared<spdlog::logger>("client");
    // An empty folder sends the file to the named sub-folder of logFolder, which is made with mode
    // 0700. A true thread-id flag puts a bracketed id before the message.
    addTimestampedLogFile(*logger, "Host 2.1", "Clients", 10, true, "");
    logger->info("hello");
    logger->flush();

    const std::string folder = logFolder() + "/Clients";
    EXPECT_EQ(TestSupport::permissionBits(folder), 0700);
    const auto names = entryNames(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(hasShape(readFileText(folder + "/" + *names.begin()), datePart + " [info] [~] hello\n"));
}

TEST(LoggingTest, PerRunFileInAnUnusableFolderIsReported)
{
    TestEnvironment env;
    std::ostringstream captured;
    // The failure is reported through the default logger, captured here as messages only, so the
    // report can be matched from the very start of the text.
    captureDefaultLogger(captured);
    const std::string notAFolder = env.home() + "/file";
    ASSERT_TRUE(writeFileText(notAFolder, "x"));

    auto logger = std::make_shared<spdlog::logger>("client");
    addTimestampedLogFile(*logger, "Host", "Clients", 10, false, notAFolder);
    // On failure no sink is added: the logger stays usable but writes nowhere. The file in the way
    // keeps its content.
    EXPECT_TRUE(logger->sinks().empty());
    EXPECT_EQ(captured.str().rfind("Error creating log file ", 0), 0u) << captured.str();
    EXPECT_NE(captured.str().find(", " + notAFolder + "/Host_"), std::string::npos) << captured.str();
    EXPECT_EQ(readFileText(notAFolder), "x");
}

TEST(LoggingTest, ScopedDurationLogger)
{
    std::ostringstream captured;
    captureDefaultLogger(captured);
    {
        // The "{}" in the name appears literally in both lines, so the name is not used as a
        // format string.
        ScopedDurationLogger timer("Load {}");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    auto logged = lines(captured.str());
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "Load {} --- START");
    const std::string endStart = "Load {} --- END: duration ";
    ASSERT_TRUE(hasShape(logged[1], endStart + "~ms")) << logged[1];
    // stoi stops at the 'm' and reads just the number. The scope slept 30 ms, so that is the
    // floor; the upper bound leaves room for a slow machine.
    const int milliseconds = std::stoi(logged[1].substr(endStart.size()));
    EXPECT_GE(milliseconds, 30);
    EXPECT_LT(milliseconds, 30000);

    // The end line is cut to 99 characters.
    captured.str("");
    // A 120-character name makes the end line longer than its limit. The cut keeps the first 99
    // characters, all of them name here, so none of the duration text is left.
    const std::string longName(120, 'n');
    {
        ScopedDurationLogger timer(longName);
    }
    logged = lines(captured.str());
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], longName + " --- START");
    EXPECT_EQ(logged[1], longName.substr(0, 99));

    // Nothing when info records are held back.
    captured.str("");
    // At level warn both the start and the end line are held back.
    spdlog::default_logger()->set_level(spdlog::level::warn);
    {
        ScopedDurationLogger timer("quiet");
    }
    EXPECT_EQ(captured.str(), "");
}

TEST(LoggingTest, DebugLevelSwitch)
{
    TestEnvironment env;
    initLogging("Debug switch", false, false);
    EXPECT_FALSE(isDebugLogEnabled());
    // This line is logged before the switch, so it must stay out of the file even after the level
    // changes.
    spdlog::debug("hidden");
    enableDebugLogLevel();
    EXPECT_TRUE(isDebugLogEnabled());
    spdlog::debug("shown");
    spdlog::default_logger()->flush();  // only info and above are flushed at once

    const auto fileLines = lines(readFileText(logFolder() + "/Debug switch.txt"));
    // Two lines: switching the level writes its own info record, followed by the debug line logged
    // after it.
    ASSERT_EQ(fileLines.size(), 2u);
    EXPECT_TRUE(hasShape(fileLines[0], datePart + " [info] set log level to DEBUG")) << fileLines[0];
    EXPECT_TRUE(hasShape(fileLines[1], datePart + " [debug] shown")) << fileLines[1];

    shutdownLogging();
    // After shutdown the switch reads false again.
    EXPECT_FALSE(isDebugLogEnabled());
}

// Lines a thread logs inside a batch are in the file, in the order logged, at each point the
// batch promises: a warning, an explicit flush, a line of another thread, the batch's end.
TEST(LoggingTest, LinesOfABatchReachTheFileAtItsFlushPoints)
{
    TestEnvironment env;
    const struct {
        const char* what;
        std::function<void()> flushPoint;  // run inside the batch, after two info lines
        std::vector<std::string> expected;
        // True for the case whose flush point is the end of the batch itself; that case reads the
        // file only after the batch scope has closed.
        bool endBatchFirst;
    } cases[] = {
        {"a warning", [] { spdlog::warn("warned"); }, {"first", "second", "warned"}, false},
        {"an explicit flush", [] { flushHeldLogLines(); }, {"first", "second"}, false},
        {"a line of another thread",
         [] { std::thread([] { spdlog::info("other thread"); }).join(); },
         {"first", "second", "other thread"},
         false},
        {"the end of the outer batch", [] { LogLineBatch inner; }, {"first", "second"}, true},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case logs to a file of its own, so lines from one case cannot show up in another.
        const std::string name = "Batch " + std::to_string(++run);
        initLogging(name, false, false);
        const std::string path = logFolder() + "/" + name + ".txt";
        std::string text;
        {
            LogLineBatch batch;
            spdlog::info("first");
            spdlog::info("second");
            c.flushPoint();
            // The file is read while the batch is still open, so only the flush point can have
            // moved the lines into it.
            if (!c.endBatchFirst)
                text = logMessagesOf(readFileText(path));
        }
        if (c.endBatchFirst)
            text = logMessagesOf(readFileText(path));
        std::string expected;
        for (const std::string& line : c.expected)
            expected += line + "\n";
        EXPECT_EQ(text, expected);
        shutdownLogging();
    }
    // Without a batch every line is in the file at once.
    initLogging("Batch none", false, false);
    spdlog::info("alone");
    // The file is read right after the call with no flush, which shows that an unbatched info line
    // is written at once.
    EXPECT_EQ(logMessagesOf(readFileText(logFolder() + "/Batch none.txt")), "alone\n");
    shutdownLogging();
}

TEST(LoggingTest, LateLinesFromAnotherThreadAfterShutdownAreDropped)
{
    TestEnvironment env;
    initLogging("Late lines", false, true);
    const std::string path = logFolder() + "/Late lines.txt";

    std::atomic<int> phase{0};  // 0 before shutdown, 1 after it, 2 stop
    std::atomic<int> afterShutdown{0};
    // The worker logs without pause. After shutdown it logs both plainly and through a
    // ScopedDurationLogger, and none of that may crash or reach the file.
    std::thread worker([&] {
        while (phase.load() != 2) {
            if (phase.load() == 0) {
                spdlog::info("before shutdown");
            } else {
                spdlog::info("after shutdown");
                ScopedDurationLogger timer("late block");
                ++afterShutdown;
            }
        }
    });
    // Waits until the file shows a line, so shutdown happens while the worker is logging.
    while (readFileText(path).find("before shutdown") == std::string::npos)
        std::this_thread::yield();
    shutdownLogging();
    phase = 1;
    // A thousand passes after shutdown give a late line many chances to slip into the file.
    while (afterShutdown.load() < 1000)
        std::this_thread::yield();
    phase = 2;
    worker.join();

    const std::string text = readFileText(path);
    EXPECT_NE(text.find("before shutdown"), std::string::npos);
    EXPECT_EQ(text.find("after shutdown"), std::string::npos);
    // Neither the timer's start line nor its end line from after shutdown is in the file.
    EXPECT_EQ(text.find("late block"), std::string::npos);
}

#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace Tarvoline::Zelk {

// A logger without sinks, of the kind every logger of the suite is: each message reaches its
// sinks as escapeLogText (foundation/LogText.h) gives it, with its control characters escaped,
// and LogLineBatch holds its lines. Code that makes a logger of its own (a bundle) makes it here.
std::shared_ptr<spdlog::logger> makeLogger(const std::string& name);

// Makes a new default logger (makeLogger, empty name, level info, every record at info or above flushed
// at once, or with its LogLineBatch) with an optional colour console sink on stdout and the
// rotating file "<logFolder>/<name>.txt" (10 older files kept, a new file at every start).
void initLogging(const std::string& name, bool console, bool threadIds);

// Adds the rotating file "<logFolder>/<logName>.txt" (at most 10 GiB, maxFiles older files)
// to the logger, rotating once on opening. A file that cannot be opened is logged as
// "Error creating log file {}, {}" and left out.
void addRotatingLogFile(spdlog::logger& logger, const std::string& logName, int maxFiles, bool threadIds);

// Adds a per-run file "<prefix>_<local time %Y%m%dT%H%M%S>_<pid>.txt" in folderOverride, or
// when that is empty in logFolder/subFolder. Before it is created, the oldest regular files
// of that folder whose names begin with the prefix are deleted until keep remain.
void addTimestampedLogFile(spdlog::logger& logger, const std::string& prefix, const std::string& subFolder, int keep,
                           bool threadIds, const std::string& folderOverride);

// ".../Tarvoline/Rirovivoza Vadedar/Logs" in the user's data folder.
std::string logFolder();

// "[%Y-%m-%d %T %z] [%l] [%t] %v" with thread ids, "[%Y-%m-%d %T %z] [%l] %v" without.
void logPattern(spdlog::sinks::sink& sink, bool threadIds);

// Logs "set log level to DEBUG", then lets debug records of the default logger through.
void enableDebugLogLevel();
// True when the default logger passes debug records.
bool isDebugLogEnabled();

// Flushes and closes every logger. A default logger without sinks stays behind, so a line
// logged afterwards by a thread still running is dropped instead of crashing the program.
void shutdownLogging();

// While one lives, the lines below a warning that its thread logs through the default logger of
// initLogging are written to the file's buffer without a flush each; they reach the file
// together when the outermost batch ends, when flushHeldLogLines is called, or with the next
// line that is flushed at once (a warning or an error of this thread, any line of another
// thread). A loop that logs many lines in one pass pays one write for them. Elsewhere (another
// default logger, no batch open) lines are flushed as before.
class LogLineBatch {
public:
    LogLineBatch();
    ~LogLineBatch();
    LogLineBatch(const LogLineBatch&) = delete;
    LogLineBatch& operator=(const LogLineBatch&) = delete;
};

// Writes the lines the calling thread's batch holds, before something leaves the thread that a
// reader of the log may act on (an answer to a peer). Nothing to do without held lines.
void flushHeldLogLines();

// While one lives, the messages its thread logs keep their inner line breaks (every other
// control character is still escaped). Only for a message that the program writes over several
// lines on purpose and whose values cannot hold a line break of their own, such as JSON that the
// library wrote with an indent (it escapes the controls inside strings).
class KeepLogLineBreaks {
public:
    KeepLogLineBreaks();
    ~KeepLogLineBreaks();
    KeepLogLineBreaks(const KeepLogLineBreaks&) = delete;
    KeepLogLineBreaks& operator=(const KeepLogLineBreaks&) = delete;
};

// Logs "<name> --- START" when made and "<name> --- END: duration <ms>ms" when it goes.
class ScopedDurationLogger {
public:
    explicit ScopedDurationLogger(std::string name);
    ~ScopedDurationLogger();
    ScopedDurationLogger(const ScopedDurationLogger&) = delete;
    ScopedDurationLogger& operator=(const ScopedDurationLogger&) = delete;

private:
    std::string name_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace Tarvoline::Zelk

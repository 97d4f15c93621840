#include "foundation/Logging.h"

#include "foundation/FileSystem.h"
#include "foundation/LogText.h"
#include "foundation/PlatformServices.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace Tarvoline::Zelk {

namespace {

constexpr size_t maxLogFileSize = size_t{10} << 30;  // 10 GiB
constexpr size_t kLogStreamBufferBytes = 64 * 1024;

const char* const patternWithThreadIds = "[%Y-%m-%d %T %z] [%l] [%t] %v";
const char* const patternWithoutThreadIds = "[%Y-%m-%d %T %z] [%l] %v";

// The batches open on this thread, and whether a line logged in them still waits for its flush.
thread_local int openLineBatches = 0;
thread_local bool linesHeld = false;
// The KeepLogLineBreaks scopes open on this thread.
thread_local int lineBreakScopes = 0;

// Every logger of the suite: each message reaches the sinks as escapeLogText gives it, so no
// text from outside writes a line of its own; and a line below a warning that the logging
// thread writes inside a LogLineBatch waits in the file's buffer for the batch's flush.
class SuiteLogger final : public spdlog::logger {
public:
    using spdlog::logger::logger;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        const std::string_view payload(msg.payload.data(), msg.payload.size());
        const bool keepLineBreaks = lineBreakScopes > 0;
        if (!logTextNeedsEscaping(payload, keepLineBreaks)) {
            write(msg);
            return;
        }
        const std::string text = escapeLogText(payload, keepLineBreaks);
        spdlog::details::log_msg escaped = msg;
        escaped.payload = spdlog::string_view_t(text.data(), text.size());
        write(escaped);
    }

private:
    void write(const spdlog::details::log_msg& msg)
    {
        for (auto& sink : sinks_) {
            if (!sink->should_log(msg.level))
                continue;
            try {
                sink->log(msg);
            } catch (const std::exception& e) {
                err_handler_(e.what());
            } catch (...) {
                err_handler_("unknown exception in a sink");
            }
        }
        if (!should_flush_(msg))
            return;
        if (openLineBatches > 0 && msg.level < spdlog::level::warn) {
            linesHeld = true;
            return;
        }
        // Every line before this one goes to the file with it.
        linesHeld = false;
        flush_();
    }
};

// The default logger that shutdownLogging replaced. A thread may still be inside a call on
// it, so it lives on until the next shutdown (or the end of the process).
std::shared_ptr<spdlog::logger>& retiredDefaultLogger()
{
    static std::shared_ptr<spdlog::logger> logger;
    return logger;
}

void createFolderIfMissing(const std::string& folder)
{
    // A failure shows when the file is opened.
    if (!fileSystem().exists(folder))
        fileSystem().createDirectories(folder);
}

std::string localTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%S", &local);
    return buffer;
}

struct LogFileEntry {
    std::string path;
    timespec modified;
};

bool allDigits(const std::string& text, size_t from, size_t count)
{
    if (from + count > text.size())
        return false;
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// prefix + "_" + 8 digits + "T" + 6 digits + "_" + digits + ".txt": the per-run files of this
// log name only, not those of a name that merely begins with it ("Host1.2" and "Host1.20").
bool isPerRunFileOf(const std::string& name, const std::string& prefix)
{
    const std::string suffix = ".txt";
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + 1 + 15 + 2 + suffix.size())
        return false;
    size_t at = prefix.size();
    if (name[at] != '_' || !allDigits(name, at + 1, 8) || name[at + 9] != 'T' || !allDigits(name, at + 10, 6) ||
        name[at + 16] != '_')
        return false;
    at += 17;
    const size_t end = name.size() - suffix.size();
    return name.compare(end, suffix.size(), suffix) == 0 && end > at && allDigits(name, at, end - at);
}

// A log name as it may stand in a file name: "/" and control characters become "_".
std::string fileNamePart(std::string name)
{
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7f)
            c = '_';
    }
    return name;
}

// Deletes the least recently modified per-run files of the prefix until keep of them remain.
// Links, folders and other files are never touched.
void pruneLogFiles(const std::string& folder, const std::string& prefix, int keep)
{
    std::vector<std::string> names;
    const ErrorCode listed = fileSystem().listDirectory(folder, names);
    if (listed.failed())
        throw std::runtime_error(listed.toString());

    std::vector<LogFileEntry> files;
    for (const std::string& name : names) {
        if (!isPerRunFileOf(name, prefix))
            continue;
        const std::string path = joinPath(fileSystem(), folder, name);
        struct stat info { };
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        files.push_back({path, info.st_mtim});
    }
    const size_t toKeep = static_cast<size_t>(std::max(keep, 0));
    if (files.size() <= toKeep)
        return;
    std::sort(files.begin(), files.end(), [](const LogFileEntry& a, const LogFileEntry& b) {
        if (a.modified.tv_sec != b.modified.tv_sec)
            return a.modified.tv_sec < b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec)
            return a.modified.tv_nsec < b.modified.tv_nsec;
        return a.path < b.path;
    });
    for (size_t i = 0; i + toKeep < files.size(); ++i) {
        const ErrorCode removed = fileSystem().remove(files[i].path);
        if (removed.failed())
            throw std::runtime_error(removed.toString());
    }
}

// Logs the text as it is, without placeholder processing.
void logVerbatim(const std::string& text)
{
    spdlog::default_logger_raw()->log(spdlog::level::info, spdlog::string_view_t(text));
}

void addFileSink(spdlog::logger& logger, const std::shared_ptr<spdlog::sinks::sink>& sink, bool threadIds)
{
    sink->set_level(spdlog::level::trace);
    logPattern(*sink, threadIds);
    logger.sinks().push_back(sink);
}

}  // namespace

std::string logFolder()
{
    return joinPath(fileSystem(), platformServices().directory(DirectoryKind::LogsBase, kAppFolderName), "Logs");
}

void logPattern(spdlog::sinks::sink& sink, bool threadIds)
{
    sink.set_pattern(threadIds ? patternWithThreadIds : patternWithoutThreadIds);
}

std::shared_ptr<spdlog::logger> makeLogger(const std::string& name) { return std::make_shared<SuiteLogger>(name); }

void initLogging(const std::string& name, bool console, bool threadIds)
{
    auto logger = makeLogger("");
    spdlog::set_default_logger(logger);
    if (console)
        logger->sinks().push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic));
    addRotatingLogFile(*logger, name, 10, threadIds);
    logger->set_level(spdlog::level::info);
    spdlog::flush_on(spdlog::level::info);
}

void addRotatingLogFile(spdlog::logger& logger, const std::string& logName, int maxFiles, bool threadIds)
{
    const std::string folder = logFolder();
    const std::string path = joinPath(fileSystem(), folder, logName + ".txt");
    createFolderIfMissing(folder);
    try {
        // The lines a batch holds (LogLineBatch) go out in one write at its flush rather than in
        // one write per 4 KB of the stream's default buffer; every other line is flushed at once.
        spdlog::file_event_handlers handlers;
        handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
            std::setvbuf(file, nullptr, _IOFBF, kLogStreamBufferBytes);
        };
        addFileSink(logger,
                    std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, maxLogFileSize,
                                                                           static_cast<size_t>(std::max(maxFiles, 0)),
                                                                           true, handlers),
                    threadIds);
    } catch (const std::exception& e) {
        spdlog::error("Error creating log file {}, {}", e.what(), path);
    }
}

void addTimestampedLogFile(spdlog::logger& logger, const std::string& prefix, const std::string& subFolder, int keep,
                           bool threadIds, const std::string& folderOverride)
{
    const std::string folder = folderOverride.empty() ? joinPath(fileSystem(), logFolder(), subFolder) : folderOverride;
    const std::string namePart = fileNamePart(prefix);
    const std::string fileName = namePart + "_" + localTimeStamp() + "_" +
                                 std::to_string(platformServices().processId()) + ".txt";
    const std::string path = joinPath(fileSystem(), folder, fileName);
    createFolderIfMissing(folder);
    try {
        pruneLogFiles(folder, namePart, keep);
        addFileSink(logger, std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false), threadIds);
    } catch (const std::exception& e) {
        spdlog::error("Error creating log file {}, {}", e.what(), path);
    }
}

void enableDebugLogLevel()
{
    spdlog::info("set log level to DEBUG");
    spdlog::default_logger_raw()->set_level(spdlog::level::debug);
}

bool isDebugLogEnabled()
{
    const spdlog::logger* logger = spdlog::default_logger_raw();
    return logger && logger->level() <= spdlog::level::debug;
}

void shutdownLogging()
{
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });

    // The library's own shutdown leaves no default logger at all, and a line logged later by a
    // thread still running (an HTTP worker, an IPC callback) would then crash the program.
    // Swap in a logger without sinks first, then let every other logger go.
    std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
    auto silent = std::make_shared<spdlog::logger>("");
    silent->set_level(spdlog::level::info);
    spdlog::set_default_logger(silent);
    retiredDefaultLogger() = std::move(previous);

    std::vector<std::string> others;
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
        if (logger != silent)
            others.push_back(logger->name());
    });
    for (const std::string& name : others)
        spdlog::drop(name);
}

KeepLogLineBreaks::KeepLogLineBreaks() { ++lineBreakScopes; }

KeepLogLineBreaks::~KeepLogLineBreaks() { --lineBreakScopes; }

LogLineBatch::LogLineBatch() { ++openLineBatches; }

LogLineBatch::~LogLineBatch()
{
    if (--openLineBatches == 0)
        flushHeldLogLines();
}

void flushHeldLogLines()
{
    if (!linesHeld)
        return;
    linesHeld = false;
    if (spdlog::logger* logger = spdlog::default_logger_raw())
        logger->flush();
}

ScopedDurationLogger::ScopedDurationLogger(std::string name)
    : name_(std::move(name)), start_(std::chrono::steady_clock::now())
{
    logVerbatim(name_ + " --- START");
}

ScopedDurationLogger::~ScopedDurationLogger()
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count() /
        1000000;
    char buffer[100];
    std::snprintf(buffer, sizeof buffer, "%s --- END: duration %dms", name_.c_str(), static_cast<int>(elapsed));
    logVerbatim(buffer);
}

}  // namespace Tarvoline::Zelk

/*
 * Swaps spdlog's default logger for one that writes "[level] text" lines into stream_, and puts
 * the previous logger back on destruction; text flushes and returns everything captured so far,
 * and count scans those lines.
 */
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>

namespace Tarvoline::Zelk::TestSupport {

// Replaces the default logger with one that keeps its lines in memory ("[level] text").
class LogCapture {
public:
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::info)
    {
        // Kept so the destructor can restore it.
        previous_ = spdlog::default_logger();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink->set_pattern("[%l] %v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        logger->set_level(level);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture()
    {
        spdlog::default_logger()->flush();
        spdlog::set_default_logger(previous_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text()
    {
        // Flushes first so lines still buffered in the logger show up.
        spdlog::default_logger()->flush();
        return stream_.str();
    }
    // How many lines contain the text.
    int count(const std::string& needle)
    {
        std::istringstream lines(text());
        int found = 0;
        // Each line counts once however many matches it holds: "[info] a a\n[warn] a\n" with
        // needle "a" gives 2.
        for (std::string line; std::getline(lines, line);)
            found += line.find(needle) != std::string::npos ? 1 : 0;
        return found;
    }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace Tarvoline::Zelk::TestSupport

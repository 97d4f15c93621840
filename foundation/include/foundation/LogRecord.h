#pragma once

#include "foundation/ErrorCode.h"
#include "foundation/LogText.h"
#include "foundation/Logging.h"

#include <spdlog/spdlog.h>

#include <string>
#include <type_traits>
#include <utility>

namespace Tarvoline::Zelk {

namespace LogRecordValues {

// A value as it enters a record of logRecord: an error as its log text (ErrorCode::toLogText),
// a number or a bool as it is, a text or anything else fmt writes escaped (escapeLogText).
inline std::string enter(const ErrorCode& error) { return error.toLogText(); }
inline std::string enter(const char* text) { return text ? escapeLogText(text) : std::string(); }
template <typename T>
auto enter(const T& value)
{
    if constexpr (std::is_arithmetic_v<T>)
        return value;
    else
        return escapeLogText(fmt::format("{}", value));
}

template <typename T>
using Entered = decltype(enter(std::declval<const T&>()));

}  // namespace LogRecordValues

// Logs a record of lines of the program's own: every value is escaped as it enters the record,
// so the line breaks left in it, those of the format and the one of an error's text form, are
// the program's and stay line breaks (a plain spdlog call escapes them with the rest). For the
// records that quote an error, whose detail then stands on a line of its own.
template <typename... Args>
void logRecord(spdlog::level::level_enum level, fmt::format_string<LogRecordValues::Entered<Args>...> format,
               const Args&... args)
{
    const KeepLogLineBreaks lines;
    spdlog::log(level, format, LogRecordValues::enter(args)...);
}

}  // namespace Tarvoline::Zelk

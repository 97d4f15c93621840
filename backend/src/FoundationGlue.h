/*
 * Small helpers over spdlog, POSIX stat and uname and the process environment, for the backend's
 * log-level checks, file reads and user-agent facts.
 */
#pragma once

// What the backend needs of logging, files and system facts, in one place.

#include <spdlog/spdlog.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>

namespace Tarvoline::Zelk::BackendGlue {

inline bool debugLogEnabled()
{
    auto logger = spdlog::default_logger_raw();
    // Lower levels are more verbose, so trace and debug both count as enabled; a missing default
    // logger counts as off.
    return logger && logger->level() <= spdlog::level::debug;
}

inline bool fileExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// The whole file; false when it cannot be read.
inline bool readTextFile(const std::string& path, std::string& text)
{
    // Binary mode keeps the bytes as stored, and bad() catches a read error after the file opened.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad())
        return false;
    text = out.str();
    return true;
}

}  // namespace Tarvoline::Zelk::BackendGlue

#include "backend/LibCurlTransfer.h"

#include <cstdlib>
#include <cstdio>

namespace Tarvoline::Zelk::BackendGlue {

inline UserAgentFacts userAgentFacts()
{
    UserAgentFacts facts;
    facts.osName = "Linux";
    struct utsname name {};
    // A release such as "6.5.0-generic" gives 6, 5, 0; fields that uname or sscanf cannot supply
    // keep their initial values.
    if (::uname(&name) == 0)
        std::sscanf(name.release, "%d.%d.%d", &facts.osVersionMajor, &facts.osVersionMinor,
                    &facts.osVersionPatch);
    const char* lang = std::getenv("LC_ALL");
    if (!lang || !*lang)
        lang = std::getenv("LANG");
    std::string locale = lang ? lang : "";
    // "de_DE.UTF-8" becomes "de_DE"; C, POSIX and an unset language fall back to en_US, and the
    // result is capped at 31 characters.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX")
        locale = "en_US";
    facts.localeIdentifier = locale.substr(0, 31);
    return facts;
}

}  // namespace Tarvoline::Zelk::BackendGlue

#pragma once

// What every fuzzer shares (each includes this once): the input as text, logging that formats
// every line but writes nothing, and a check that stops the run (so libFuzzer keeps the input)
// when a property fails. What a fuzzer sets up beyond that it sets up on first use.

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace Tarvoline::Zelk::Fuzz {

inline std::string inputText(const uint8_t* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Every level is formatted (a log line of the code under test is part of what is fuzzed),
// nothing is written.
inline void silenceLogging()
{
    auto logger = std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

[[noreturn]] inline void checkFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "fuzz: check failed: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

}  // namespace Tarvoline::Zelk::Fuzz

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::Tarvoline::Zelk::Fuzz::checkFailed(#condition, __FILE__, __LINE__);                                      \
    } while (0)

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Tarvoline::Zelk::Fuzz::silenceLogging();
    return 0;
}

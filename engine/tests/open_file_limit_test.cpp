/*
 * Lowers the soft open-file limit to 1024, captures the default spdlog output, calls
 * raiseOpenFileLimit twice and checks that the soft limit ends at the reachable ceiling with
 * exactly one log line.
 */
#include "engine/LicenseEngine.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace Tarvoline::Zelk;

TEST(OpenFileLimitTest, RaisesTheSoftLimitToTheSystemCeiling)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    long long ceiling = 0;
    // An unreadable nr_open leaves ceiling at 0, so the test skips.
    std::ifstream("/proc/sys/fs/nr_open") >> ceiling;
    if (limit.rlim_max <= 1024 || ceiling <= 1024)
        GTEST_SKIP() << "hard limit too low to raise";
    // Starting from 1024 guarantees a raise and fixes the "from 1024" in the expected message.
    limit.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    std::ostringstream log;
    auto previous = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    // "%v" keeps only the message text, so the whole output can be compared exactly.
    logger->set_pattern("%v");
    spdlog::set_default_logger(logger);
    raiseOpenFileLimit();
    raiseOpenFileLimit();  // already raised: nothing more to say
    spdlog::set_default_logger(previous);

    rlimit raised{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
    // With an infinite hard limit and nr_open 1048576 the expected value is 1048576; with a hard
    // limit of 524288 it is 524288.
    rlim_t expected = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(ceiling)
                                                      : std::min(limit.rlim_max, static_cast<rlim_t>(ceiling));
    EXPECT_EQ(raised.rlim_cur, expected);
    EXPECT_EQ(log.str(), "Raised open-file-descriptor limit from 1024 to " + std::to_string(expected) + "\n");
}

/*
 * Tests the Linux system-information helpers: kernel release parsing, the computer name from
 * machine-info text, the locale identifier from environment values, and the administrator rule
 * over group membership. It also checks the process-wide SystemInfo and the log line for a
 * computer name that is not valid UTF-8. The parsing helpers take their inputs as arguments, so
 * those cases run without reading the machine; only ProcessFacts and the root-only check use the
 * real system.
 */
#include "foundation/ComputerName.h"
#include "foundation/PlatformServices.h"
#include "foundation/SystemInfo.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <map>
#include <unistd.h>

using namespace Tarvoline::Zelk;

TEST(SystemInfoTest, KernelReleaseNumbers)
{
    struct Case {
        std::string release;
        int major, minor, patch;
    };
    // Up to three leading numbers are taken. Missing parts are 0, and a fourth number or a suffix
    // such as "-rc7" is ignored.
    const Case cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
        {"6.8", 6, 8, 0},
        {"4", 4, 0, 0},
        {"6.1-rc7", 6, 1, 0},
        {"", 0, 0, 0},
        {"abc", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows every field is written, even for "" and "abc", where all three
        // become 0.
        int major = -1, minor = -1, patch = -1;
        parseKernelRelease(c.release, major, minor, patch);
        EXPECT_EQ(major, c.major) << c.release;
        EXPECT_EQ(minor, c.minor) << c.release;
        EXPECT_EQ(patch, c.patch) << c.release;
    }
}

TEST(SystemInfoTest, ComputerNameFromMachineInfo)
{
    // Values are read shell-style: double quotes allow backslash escapes, single quotes keep text
    // as is, and an unquoted backslash escapes the next character. A commented line, an empty
    // value or no key at all falls back to the host name passed in.
    const std::pair<std::string, std::string> cases[] = {
        {"PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"PRETTY_HOSTNAME=\"Anna's Studio\"\nCHASSIS=laptop\n", "Anna's Studio"},
        {"CHASSIS=desktop\nPRETTY_HOSTNAME='Mix \"A\" Room'\n", "Mix \"A\" Room"},
        {"PRETTY_HOSTNAME=\"Say \\\"hi\\\" \\\\ \\$HOME\"\n", "Say \"hi\" \\ $HOME"},
        {"PRETTY_HOSTNAME=Two\\ Words\n", "Two Words"},
        {"# PRETTY_HOSTNAME=Commented\n", "host-1"},
        {"PRETTY_HOSTNAME=\n", "host-1"},
        {"PRETTY_HOSTNAME=\"\"\n", "host-1"},
        {"", "host-1"},
        {"PRETTY_HOSTNAME=\"Caf\xc3\xa9\"", "Caf\xc3\xa9"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(computerNameFrom(text, "host-1"), expected) << text;
}

TEST(SystemInfoTest, LocaleIdentifierRule)
{
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        std::string expected;
    };
    const std::string longName = std::string(29, 'x') + "\xc3\xa9" + "yy";  // é is bytes 30-31: kept
    const std::string splitName = std::string(30, 'x') + "\xc3\xa9";  // é is bytes 31-32: dropped
    // LC_ALL is used first, then LC_MESSAGES, then LANG, skipping empty values; the codeset and
    // @modifier are cut off. "C" in LC_ALL still wins over LC_MESSAGES and maps to en_US, as do
    // C.UTF-8, POSIX and no value at all.
    const Case cases[] = {
        {"de_DE.UTF-8@euro", "fr_FR.UTF-8", "en_GB.UTF-8", "de_DE"},
        {"", "fr_FR.UTF-8", "en_GB.UTF-8", "fr_FR"},
        {nullptr, nullptr, "en_GB.UTF-8", "en_GB"},
        {nullptr, nullptr, "sr_RS@latin", "sr_RS"},
        {"C", "fr_FR", nullptr, "en_US"},
        {"C.UTF-8", nullptr, nullptr, "en_US"},
        {"POSIX", nullptr, nullptr, "en_US"},
        {nullptr, nullptr, nullptr, "en_US"},
        {nullptr, nullptr, longName.c_str(), std::string(29, 'x') + "\xc3\xa9"},
        {nullptr, nullptr, splitName.c_str(), std::string(30, 'x')},
    };
    for (const Case& c : cases) {
        std::string result = localeIdentifierFrom(c.lcAll, c.lcMessages, c.lang);
        EXPECT_EQ(result, c.expected);
        // Every result fits in 31 bytes; a character that would cross the limit is dropped whole.
        EXPECT_LE(result.size(), 31u);
    }
}

TEST(SystemInfoTest, AdministratorRule)
{
    const std::map<std::string, std::vector<std::string>> groups = {
        {"sudo", {"anna", "ben"}},
        {"wheel", {"carl"}},
        {"staff", {"dora"}},
    };
    GroupMembersLookup lookup = [&](const std::string& group) -> std::optional<std::vector<std::string>> {
        auto found = groups.find(group);
        if (found == groups.end())
            return std::nullopt;
        return found->second;
    };
    struct Case {
        unsigned uid;
        std::string user;
        bool expected;
    };
    // uid 0 counts whatever the name. Any other user must be listed in sudo or wheel under the
    // exact name, so "sud" fails.
    const Case cases[] = {
        {0, "", true},  // root
        {0, "dora", true},     {1000, "anna", true},  // sudo member
        {1001, "carl", true},  // wheel member ("admin" does not exist)
        {1002, "dora", false},  // another group only
        {1003, "", false},  // no user record
        {1004, "sud", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAdministrator(c.uid, c.user, lookup), c.expected) << c.uid << " " << c.user;

    // A lookup that finds no group leaves a non-root sudo user without rights.
    GroupMembersLookup none = [](const std::string&) { return std::nullopt; };
    EXPECT_FALSE(isAdministrator(1000, "anna", none));
    // Only checked when the test runs as root, since the real rule then passes by uid alone.
    if (::getuid() == 0) {
        EXPECT_TRUE(platformServices().isUserAdmin());
    }
}

TEST(SystemInfoTest, ProcessFacts)
{
    const SystemInfo& info = systemInfo();
    EXPECT_EQ(info.osName, "Linux");
    EXPECT_GT(info.osVersionMajor, 2);
    EXPECT_FALSE(info.computerName.empty());
    EXPECT_FALSE(info.localeIdentifier.empty());
    // systemInfo returns the same object on every call.
    EXPECT_EQ(&systemInfo(), &info);
    // The resource path is the test program's folder, given to the build as a macro.
    EXPECT_EQ(platformServices().resourcePath(), ZELK_TEST_PROGRAM_DIR);
}

TEST(SystemInfoTest, InvalidComputerNameLogsOnce)
{
    // A 16-line ring buffer captures the log. The default logger is restored before the checks, so
    // a failing expectation does not leave the capture in place.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    ComputerName name;
    // The 0xff byte is not valid UTF-8, so the name becomes a fixed error text and exactly one
    // line is logged.
    name.set("Studio\xff;1", false);
    spdlog::set_default_logger(previous);
    EXPECT_EQ(name.value, "Error setting computer name");
    std::vector<std::string> lines = sink->last_formatted();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Error converting UTF-8 computer name"), std::string::npos);
}

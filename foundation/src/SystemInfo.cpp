/*
 * Gathers the OS name, kernel version, computer name and locale identifier once into a
 * process-wide SystemInfo, and offers user and group lookups and an administrator check. The
 * parsers for the kernel release, the machine-info text and the locale take their inputs as
 * arguments. systemInfo() feeds them from uname, /etc/machine-info, gethostname and the
 * environment. isAdministrator takes its group lookup as a callable, and lookupGroupMembers has
 * the shape it expects.
 */
#include "foundation/SystemInfo.h"

#include "PlatformInternal.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace Tarvoline::Zelk {

namespace {

// The largest locale identifier kept, in bytes; longer ones are cut by localeIdentifierFrom.
constexpr size_t kMaxLocaleBytes = 31;

std::string readSmallFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // If the file cannot be opened, nothing is copied and the result is empty, which the
    // machine-info parser reads as having no entry.
    out << in.rdbuf();
    return out.str();
}

std::string hostName()
{
    char buffer[256] = {};
    // One byte is held back so that a name filling the buffer still ends with the zero byte it was
    // cleared to.
    if (::gethostname(buffer, sizeof(buffer) - 1) != 0)
        return {};
    return buffer;
}

// Unquotes a shell-style value: '...' literally, "..." with \ escaping " \ $ `, and bare
// text with \ escaping the next character. An unterminated quote ends the value.
std::string unquoteShellValue(const std::string& raw)
{
    std::string value;
    size_t i = 0;
    while (i < raw.size()) {
        char c = raw[i];
        if (c == '\'') {
            size_t end = raw.find('\'', i + 1);
            if (end == std::string::npos)
                end = raw.size();
            value.append(raw, i + 1, end - i - 1);
            // This steps past the closing quote, or past the end when the quote is unterminated,
            // which ends the loop.
            i = end + 1;
        } else if (c == '"') {
            ++i;
            while (i < raw.size() && raw[i] != '"') {
                // A backslash before any other character stays literal inside double quotes:
                // "a\nb" keeps its backslash, while "say \"hi\"" gives say "hi".
                if (raw[i] == '\\' && i + 1 < raw.size() &&
                    (raw[i + 1] == '"' || raw[i + 1] == '\\' || raw[i + 1] == '$' || raw[i + 1] == '`'))
                    ++i;
                value += raw[i++];
            }
            // Skips the closing double quote.
            ++i;
        } else if (c == '\\' && i + 1 < raw.size()) {
            value += raw[i + 1];
            i += 2;
        } else {
            value += c;
            ++i;
        }
    }
    return value;
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    // Text made only of whitespace gives an empty string.
    return text.substr(begin, end - begin);
}

}  // namespace

// Reads up to three dot-separated leading numbers and stops at the first character that breaks the
// pattern, leaving the remaining parts at zero. For example, "6.5.0-14-generic" gives 6, 5, 0 and
// "5.15" gives 5, 15, 0.
void parseKernelRelease(const std::string& release, int& major, int& minor, int& patch)
{
    int* parts[] = {&major, &minor, &patch};
    for (int* part : parts)
        *part = 0;
    size_t i = 0;
    for (int index = 0; index < 3; ++index) {
        if (i >= release.size() || !std::isdigit(static_cast<unsigned char>(release[i])))
            return;
        long value = 0;
        while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
            // Digits after the value reaches 100000000 are skipped, so the value stays below
            // 1000000000 and fits in an int.
            if (value < 100000000)
                value = value * 10 + (release[i] - '0');
            ++i;
        }
        *parts[index] = static_cast<int>(value);
        if (i >= release.size() || release[i] != '.')
            return;
        ++i;
    }
}

// Looks for PRETTY_HOSTNAME=value lines and skips blank and # lines. A value such as "Lab Box" in
// quotes gives Lab Box; a later empty value clears an earlier one.
std::optional<std::string> parsePrettyHostname(const std::string& machineInfo)
{
    std::optional<std::string> result;
    std::istringstream lines(machineInfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::string entry = trimmed(line);
        if (entry.empty() || entry[0] == '#')
            continue;
        size_t equals = entry.find('=');
        if (equals == std::string::npos || trimmed(entry.substr(0, equals)) != "PRETTY_HOSTNAME")
            continue;
        std::string value = unquoteShellValue(trimmed(entry.substr(equals + 1)));
        result = value.empty() ? std::nullopt : std::optional<std::string>(value);  // the last one counts
    }
    return result;
}

std::string computerNameFrom(const std::string& machineInfo, const std::string& hostName)
{
    std::optional<std::string> pretty = parsePrettyHostname(machineInfo);
    // When machine-info has no usable pretty name, the host name is used, even if it is empty.
    return pretty ? *pretty : hostName;
}

std::string localeIdentifierFrom(const char* lcAll, const char* lcMessages, const char* lang)
{
    std::string locale;
    // Precedence is LC_ALL, then LC_MESSAGES, then LANG; the first set and non-empty one wins, and
    // the others are never looked at.
    for (const char* candidate : {lcAll, lcMessages, lang}) {
        if (candidate && *candidate) {
            locale = candidate;
            break;
        }
    }
    // Drops the codeset and modifier: "de_DE.UTF-8" gives "de_DE" and "sr_RS@latin" gives "sr_RS".
    size_t cut = locale.find_first_of(".@");
    if (cut != std::string::npos)
        locale.resize(cut);
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return "en_US";
    if (locale.size() > kMaxLocaleBytes) {
        size_t length = kMaxLocaleBytes;
        // Never end inside a UTF-8 sequence: back up over continuation bytes and their lead.
        while (length > 0 && (static_cast<unsigned char>(locale[length]) & 0xC0) == 0x80)
            --length;
        locale.resize(length);
    }
    return locale;
}

// A real uid of 0 is enough on its own. Otherwise the effective user name must appear by name in
// the listed members of sudo, admin or wheel; groups the lookup cannot find are skipped.
bool isAdministrator(unsigned realUid, const std::string& effectiveUserName, const GroupMembersLookup& groupMembers)
{
    if (realUid == 0)
        return true;
    if (effectiveUserName.empty())
        return false;
    for (const char* group : {"sudo", "admin", "wheel"}) {
        std::optional<std::vector<std::string>> members = groupMembers(group);
        if (!members)
            continue;
        for (const std::string& member : *members) {
            if (member == effectiveUserName)
                return true;
        }
    }
    return false;
}

std::optional<std::vector<std::string>> lookupGroupMembers(const std::string& group)
{
    // On ERANGE the buffer grows fourfold for up to six tries (16 KiB up to 16 MiB), after which
    // the group counts as not found.
    std::vector<char> buffer(16384);
    for (int attempt = 0; attempt < 6; ++attempt) {
        struct group record { };
        struct group* result = nullptr;
        int error = ::getgrnam_r(group.c_str(), &record, buffer.data(), buffer.size(), &result);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        // An unknown group gives error 0 with a null result, and so gives nullopt, just as a
        // lookup failure does.
        if (error != 0 || !result)
            return std::nullopt;
        std::vector<std::string> members;
        for (char** member = result->gr_mem; member && *member; ++member)
            members.emplace_back(*member);
        return members;
    }
    return std::nullopt;
}

std::string userName(unsigned uid)
{
    // Uses the same growth scheme as lookupGroupMembers; an unknown uid, a missing name or a
    // failure all give an empty string.
    std::vector<char> buffer(16384);
    for (int attempt = 0; attempt < 6; ++attempt) {
        struct passwd record { };
        struct passwd* result = nullptr;
        int error = ::getpwuid_r(static_cast<uid_t>(uid), &record, buffer.data(), buffer.size(), &result);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || !result || !result->pw_name)
            return {};
        return result->pw_name;
    }
    return {};
}

const SystemInfo& systemInfo()
{
    // A function-local static is built once, on the first call, and the language makes that first
    // initialisation thread-safe; later changes to the environment or the files are not seen.
    static const SystemInfo info = [] {
        SystemInfo filled;
        filled.osName = "Linux";
        struct utsname names { };
        // If uname fails, the version fields keep whatever SystemInfo starts them with.
        if (::uname(&names) == 0)
            parseKernelRelease(names.release, filled.osVersionMajor, filled.osVersionMinor, filled.osVersionPatch);
        filled.computerName = computerNameFrom(readSmallFile("/etc/machine-info"), hostName());
        filled.localeIdentifier = localeIdentifierFrom(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                                       std::getenv("LANG"));
        return filled;
    }();
    return info;
}

}  // namespace Tarvoline::Zelk

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

// Facts about the machine, for the start-up log and the HTTP user agent.
struct SystemInfo {
    std::string osName;  // "Linux"
    int osVersionMajor = 0;  // the kernel release's first three numbers; 0 when missing
    int osVersionMinor = 0;
    int osVersionPatch = 0;
    std::string computerName;  // the pretty host name, else the host name (UTF-8)
    std::string localeIdentifier;  // e.g. "en_US"; at most 31 bytes
};

// The process's facts, filled once on first use.
const SystemInfo& systemInfo();

// The rules behind systemInfo, open for tests:

// The first three numbers of a kernel release ("6.1.0-18-amd64" -> 6, 1, 0); missing ones 0.
void parseKernelRelease(const std::string& release, int& major, int& minor, int& patch);

// The value of PRETTY_HOSTNAME in the text of /etc/machine-info (shell-style: quotes and
// escapes removed); no value when the key is missing or empty.
std::optional<std::string> parsePrettyHostname(const std::string& machineInfo);

// The computer name: the pretty host name of the machine-info text, else the host name.
std::string computerNameFrom(const std::string& machineInfo, const std::string& hostName);

// The first non-empty of LC_ALL, LC_MESSAGES, LANG without ".codeset" and "@modifier";
// "C", "POSIX" or nothing -> "en_US"; cut to 31 bytes without splitting a character.
std::string localeIdentifierFrom(const char* lcAll, const char* lcMessages, const char* lang);

// The explicit members of a group, or no value when the group does not exist.
using GroupMembersLookup = std::function<std::optional<std::vector<std::string>>(const std::string& group)>;

// Real uid 0, or the user name among the explicit members of "sudo", "admin" or "wheel".
bool isAdministrator(unsigned realUid, const std::string& effectiveUserName, const GroupMembersLookup& groupMembers);

// The group database's answer for GroupMembersLookup.
std::optional<std::vector<std::string>> lookupGroupMembers(const std::string& group);

}  // namespace Tarvoline::Zelk

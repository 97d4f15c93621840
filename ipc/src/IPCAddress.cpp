#include "ipc/IPCAddress.h"

#include "ipc/NNSocket.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace Tarvoline::Zelk {

namespace {

constexpr char kScheme[] = "ipc://";
constexpr char kFolder[] = "/tmp/";

bool isNameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// Each byte outside the allowed set becomes '_', so a multibyte character yields one underscore
// per byte: 'é' in UTF-8 gives "__".
std::string sanitized(std::string text)
{
    for (char& c : text)
        if (!isNameByte(c))
            c = '_';
    return text;
}

}  // namespace

std::string makeIPCAddress(const std::string& endpointName, const std::string& suffix)
{
    std::string name = sanitized(endpointName + suffix);
    // This is the room left for the name after "/tmp/". A longer name keeps its last bytes, so the
    // suffix at its end survives the cut.
    const size_t room = kMaxIpcPathLength - (sizeof(kFolder) - 1);
    if (name.size() > room)
        name.erase(0, name.size() - room);
    // A leading dot is replaced so the file is not hidden and the name can never be "." or "..",
    // which ipcAddressPath rejects.
    if (!name.empty() && name[0] == '.')
        name[0] = '_';
    return std::string(kScheme) + kFolder + name;
}

std::string makeClientIPCAddress(std::string name, const std::string& suffix) { return makeIPCAddress(name, suffix); }

std::string makeZelkServiceAddress(const std::string& suffix) { return makeIPCAddress(kZelkServiceEndpoint, suffix); }

std::string makeGuiServiceAddress(const std::string& suffix) { return makeIPCAddress(kGuiServiceEndpoint, suffix); }

std::string makeUpdateHelperAddress(const std::string& suffix) { return makeIPCAddress(kUpdateHelperEndpoint, suffix); }

std::string makeRedirectAddress(const std::string& suffix) { return makeIPCAddress(kRedirectEndpoint, suffix); }

std::string currentProcessIdSuffix() { return processIdSuffix(static_cast<long>(::getpid())); }

std::string processIdSuffix(long pid) { return "_" + std::to_string(pid); }

void sleepMilliseconds(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Returns an empty string for any other scheme or folder, a name with a '/' or any other
// disallowed byte, ".", "..", or a path longer than kMaxIpcPathLength.
std::string ipcAddressPath(const std::string& address)
{
    const std::string prefix = std::string(kScheme) + kFolder;
    if (address.compare(0, prefix.size(), prefix) != 0)
        return {};
    const std::string name = address.substr(prefix.size());
    if (name.empty() || name == "." || name == "..")
        return {};
    for (char c : name)
        if (!isNameByte(c))
            return {};
    std::string path = address.substr(sizeof(kScheme) - 1);
    if (path.size() > kMaxIpcPathLength)
        return {};
    return path;
}

ErrorCode validateListenAddress(const std::string& address)
{
    if (ipcAddressPath(address).empty())
        return ErrorCode(std::error_code(NngResult::AddressInvalid, nngErrorCategory()), "invalid listen address",
                         address);
    return {};
}

}  // namespace Tarvoline::Zelk

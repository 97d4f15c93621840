#pragma once

#include "foundation/ErrorCode.h"

#include <string>

namespace Tarvoline::Zelk {

// Endpoint names of the engine.
inline constexpr char kZelkServiceEndpoint[] = "zelk.service";
inline constexpr char kGuiServiceEndpoint[] = "zelk.gui.service";
inline constexpr char kUpdateHelperEndpoint[] = "zelk.update.helper";
inline constexpr char kRedirectEndpoint[] = "redirect";

// The longest socket path the system takes.
inline constexpr size_t kMaxIpcPathLength = 107;

// "ipc:///tmp/" + name + suffix. Every byte of name and suffix outside letters, digits, ".",
// "_" and "-" (and a leading ".") becomes "_"; when the path would pass 107 bytes, bytes are
// dropped from the start of the name.
std::string makeIPCAddress(const std::string& endpointName, const std::string& suffix);
std::string makeClientIPCAddress(std::string name, const std::string& suffix);

std::string makeZelkServiceAddress(const std::string& suffix);
std::string makeGuiServiceAddress(const std::string& suffix);
std::string makeUpdateHelperAddress(const std::string& suffix);
std::string makeRedirectAddress(const std::string& suffix);

// "_" + the calling process's id / the given id, in decimal.
std::string currentProcessIdSuffix();
std::string processIdSuffix(long pid);

void sleepMilliseconds(int milliseconds);

// Whether an address may be listened on: "ipc:///tmp/" + a name of letters, digits, ".",
// "_" and "-" (not "." or ".."), the path at most 107 bytes. Success, or 15 ("nng error",
// Address invalid) with the address as detail. Logs nothing.
ErrorCode validateListenAddress(const std::string& address);

// The file-system path of a valid "ipc://" address ("" for any other).
std::string ipcAddressPath(const std::string& address);

}  // namespace Tarvoline::Zelk

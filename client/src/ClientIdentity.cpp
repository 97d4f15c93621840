/*
 * Builds the connect request from a client's identity with the calling process's pid, and makes
 * 32-hex-digit client ids from random bytes.
 */
#include "client/ClientIdentity.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace Tarvoline::Zelk {

ConnectMessage ClientIdentity::connectMessage() const
{
    ConnectMessage message;
    message.clientAppID = clientAppID;
    message.senderID = senderID;
    message.applicationName = applicationName;
    message.applicationVersion = applicationVersion;
    message.allowMultipleInstances = allowMultipleInstances;
    message.processID = static_cast<int32_t>(::getpid());
    message.value = static_cast<int32_t>(type);
    return message;
}

std::string randomClientId()
{
    uint64_t words[2] = {0, 0};
    // If getrandom fails or fills fewer than 16 bytes, the pid and steady-clock ticks are used
    // instead; distinct across processes, but not random.
    if (::getrandom(words, sizeof words, 0) != static_cast<ssize_t>(sizeof words)) {
        words[0] = static_cast<uint64_t>(::getpid());
        words[1] = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    // 32 digits plus the terminating null: each word is printed as 16 zero-padded hex digits.
    char hex[33];
    std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(words[0]),
                  static_cast<unsigned long long>(words[1]));
    return hex;
}

}  // namespace Tarvoline::Zelk

#pragma once

#include <algorithm>
#include <cstdint>

namespace Tarvoline::Zelk {

namespace HttpTimeouts {

// Bounds every transfer has.
constexpr long kConnectSeconds = 10;
constexpr long kStallBytesPerSecond = 1;  // slower than this ...
constexpr long kStallSeconds = 60;  // ... for this long ends the transfer

// The overall deadline of a request that names none (seconds): API and discovery answers.
constexpr int32_t kApiDeadline = 60;

// Whole-request timeouts of the requests someone waits on (seconds).
constexpr int32_t kOAuthConfigGet = 10;
constexpr int32_t kTokenPost = 30;
// How long a refresh's token request may still run after kTokenPost has passed: its waiters
// have had their failure, but an answer that comes this late is still stored.
constexpr int32_t kTokenRefreshLateAnswer = 30;
constexpr int32_t kEndSession = 15;
constexpr int32_t kRevocation = 15;

// The internet probe's default whole-request timeout (seconds).
constexpr int32_t kDefaultNetworkCheck = 3;

// How long shutdown waits for transfers still running (milliseconds).
constexpr int kShutdownWaitMilliseconds = 2000;

// An archive download's deadline: its size at the slowest rate still worth waiting for, and
// never less than an API answer's.
constexpr uint64_t kArchiveBytesPerSecond = 64 * 1024;
constexpr int32_t archiveDeadline(uint64_t sizeBytes)
{
    uint64_t seconds = sizeBytes / kArchiveBytesPerSecond + 1;
    return seconds < static_cast<uint64_t>(kApiDeadline) ? kApiDeadline
                                                         : static_cast<int32_t>(std::min<uint64_t>(seconds, INT32_MAX));
}

}  // namespace HttpTimeouts

namespace HttpLimits {

// The largest bodies accepted while receiving (bytes).
constexpr uint64_t kApiBodyBytes = 4u << 20;  // API and discovery answers
constexpr uint64_t kHubImageBytes = 16u << 20;  // each hub image
// Archives: the size their signed product answer announces, exactly.

}  // namespace HttpLimits

}  // namespace Tarvoline::Zelk

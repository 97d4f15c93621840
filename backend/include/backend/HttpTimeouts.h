#pragma once

#include <cstdint>

namespace Tarvoline::Zelk::HttpTimeouts {

// Bounds every transfer has.
constexpr long kConnectSeconds = 10;
constexpr long kStallBytesPerSecond = 1;   // slower than this ...
constexpr long kStallSeconds = 60;         // ... for this long ends the transfer

// Whole-request timeouts of the requests someone waits on (seconds).
constexpr int32_t kOAuthConfigGet = 10;
constexpr int32_t kTokenPost = 30;
constexpr int32_t kEndSession = 15;
constexpr int32_t kRevocation = 15;

// The internet probe's default whole-request timeout (seconds).
constexpr int32_t kDefaultNetworkCheck = 3;

// How long shutdown waits for transfers still running (milliseconds).
constexpr int kShutdownWaitMilliseconds = 2000;

}  // namespace Tarvoline::Zelk::HttpTimeouts

#pragma once

#include <functional>

namespace Tarvoline::Zelk {

// How a runtime service hands its answer back to the runtime-service handler. A service calls
// it exactly once per request, on the engine thread: either before its request operation
// returns or later from a task of the handler's queue. The handler then sends the record on
// the asking client's own channel, or drops it when that client has gone.
template <typename Response>
using ResultNotifier = std::function<void(const Response&)>;

}  // namespace Tarvoline::Zelk

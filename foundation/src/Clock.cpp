/*
 * Reports the current wall-clock time as whole seconds through std::time.
 */
#include "foundation/Clock.h"

#include <ctime>

namespace Tarvoline::Zelk {

int64_t SystemClock::now() const { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace Tarvoline::Zelk

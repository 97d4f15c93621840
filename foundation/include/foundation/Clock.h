#pragma once

#include <cstdint>

namespace Tarvoline::Zelk {

// An injected time source: seconds since the Unix epoch.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t now() const = 0;
};

// The system's wall clock.
class SystemClock : public Clock {
public:
    int64_t now() const override;
};

}  // namespace Tarvoline::Zelk

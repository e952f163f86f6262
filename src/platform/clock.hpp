#pragma once
// Platform interface: the wall clock and the monotonic clock.
#include <cstdint>

namespace zivq::platform {

// A reading of a clock: whole seconds and nanoseconds (0 to 999,999,999).
struct TimePoint {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // CLOCK_REALTIME: time since the Unix epoch (negative before 1970).
    virtual TimePoint wall_now() = 0;
    // CLOCK_MONOTONIC: stands still while the machine sleeps.
    virtual TimePoint monotonic_now() = 0;
};

}  // namespace zivq::platform

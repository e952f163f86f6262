/*
 * Reads the system clocks into TimePoint values: wall time from CLOCK_REALTIME, which jumps when
 * the time is set, and elapsed time from CLOCK_MONOTONIC, which never goes back.
 */
#include <ctime>

#include "platform/linux/linux_services.hpp"

namespace zivq::platform {
namespace {

TimePoint read_clock(clockid_t id) {
    timespec now{};
    clock_gettime(id, &now);
    return TimePoint{now.tv_sec, now.tv_nsec};
}

class SystemClock final : public Clock {
public:
    TimePoint wall_now() override { return read_clock(CLOCK_REALTIME); }
    TimePoint monotonic_now() override { return read_clock(CLOCK_MONOTONIC); }
};

}  // namespace

std::shared_ptr<Clock> make_system_clock() { return std::make_shared<SystemClock>(); }

}  // namespace zivq::platform

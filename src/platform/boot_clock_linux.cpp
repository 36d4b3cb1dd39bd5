#include "platform/boot_clock.h"

#include <time.h>

namespace boot_clock {

std::chrono::milliseconds sinceBoot() {
    // The monotonic clock stops in a suspend; the boot-time clock does not.
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
        return std::chrono::seconds(now.tv_sec) +
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(now.tv_nsec));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

} // namespace boot_clock

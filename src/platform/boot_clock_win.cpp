#include "platform/boot_clock.h"

namespace boot_clock {

// The monotonic clock stands in for one that counts the sleep.
std::chrono::milliseconds sinceBoot() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

} // namespace boot_clock

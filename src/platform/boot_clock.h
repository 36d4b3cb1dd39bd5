#pragma once

#include <chrono>

namespace boot_clock {

// The time since the machine started, going on while it sleeps, where the
// system keeps such a clock; the monotonic clock elsewhere.
std::chrono::milliseconds sinceBoot();

} // namespace boot_clock

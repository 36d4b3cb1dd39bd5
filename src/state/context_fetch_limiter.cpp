#include "state/context_fetch_limiter.h"

#include <utility>

ContextFetchLimiter::ContextFetchLimiter(int limit)
    : _limit(limit) {}

void ContextFetchLimiter::fetchStarted() {
    ++_inFlight;
}

void ContextFetchLimiter::fetchFinished() {
    if (_inFlight > 0) {
        --_inFlight;
    }
}

std::optional<ContextFetchLimiter::WaitingCall> ContextFetchLimiter::wait(WaitingCall call) {
    return std::exchange(_waiting, std::move(call));
}

std::optional<ContextFetchLimiter::WaitingCall> ContextFetchLimiter::takeWaitingCall() {
    if (!_waiting || !hasFreeSlot()) {
        return std::nullopt;
    }
    return std::exchange(_waiting, std::nullopt);
}

/*
 * Counts running fetches against a limit and parks what cannot start: one call and one refresh,
 * each in a place of its own that a newer one overwrites. Asking or taking reserves nothing, so
 * the caller has to report the start before it asks again, or the same slot is given twice.
 */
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

void ContextFetchLimiter::fetchStarted(const QString& phone) {
    fetchStarted();
    ++_fetching[phone];
}

void ContextFetchLimiter::fetchFinished(const QString& phone) {
    fetchFinished();
    // Two fetches of one number count 2: the first finish leaves 1 and the number stays busy.
    if (const auto it = _fetching.find(phone); it != _fetching.end() && --*it <= 0) {
        _fetching.erase(it);
    }
}

bool ContextFetchLimiter::askRefresh(const QString& phone, bool contactChanged) {
    const bool waiting = _waitingRefresh && _waitingRefresh->phone == phone;
    if (hasFreeSlot() && !_fetching.contains(phone) && !waiting) {
        return true;
    }
    // For the same number a true contactChanged survives a later false.
    _waitingRefresh = WaitingRefresh{phone, contactChanged || (waiting && _waitingRefresh->contactChanged)};
    return false;
}

std::optional<ContextFetchLimiter::WaitingRefresh> ContextFetchLimiter::takeWaitingRefresh() {
    if (!_waitingRefresh || !hasFreeSlot() || _fetching.contains(_waitingRefresh->phone)) {
        return std::nullopt;
    }
    return std::exchange(_waitingRefresh, std::nullopt);
}

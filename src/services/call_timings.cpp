/*
 * Keeps a bounded list of calls, newest first, and times the latest from its arrival to its
 * popup's first paint.
 */
#include "services/call_timings.h"

CallTimings::CallTimings(Clock clock)
    : _clock(std::move(clock)) {}

void CallTimings::callArrived(QTime at, QString phone, std::chrono::steady_clock::time_point arrived) {
    _entries.prepend(Entry{at, std::move(phone), arrived, {}});
    if (_entries.size() > maxEntries) {
        _entries.removeLast();
    }
}

std::optional<std::chrono::microseconds> CallTimings::popupPainted(const QString& phone) {
    // A repaint, or a paint for a number other than the newest call's, must not overwrite the time
    // already measured.
    if (_entries.isEmpty() || _entries.front().painted || _entries.front().phone != phone) {
        return std::nullopt;
    }
    Entry& newest = _entries.front();
    newest.painted = std::chrono::duration_cast<std::chrono::microseconds>(_clock() - newest.arrived);
    return newest.painted;
}

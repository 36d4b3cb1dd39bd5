#include "services/reconnect_schedule.h"

#include <algorithm>

ReconnectSchedule::ReconnectSchedule(std::chrono::milliseconds secondLength, SteadyClock now, QObject* parent)
    : QObject(parent)
    , _secondLength(secondLength)
    , _now(std::move(now)) {
    _timer.setSingleShot(true);
    QObject::connect(&_timer, &QTimer::timeout, this, [this] {
        if (_asleep) {
            Q_EMIT wakeUpUnheard();
        } else {
            Q_EMIT attemptDue();
        }
    });
}

qint64 ReconnectSchedule::delaySeconds(qint64 attempt) {
    // Compared before multiplying, so that no count can overflow.
    if (attempt >= maxDelaySeconds / secondsPerAttempt) {
        return maxDelaySeconds;
    }
    return std::max(secondsPerAttempt * attempt, secondsPerAttempt);
}

std::optional<qint64> ReconnectSchedule::secondsToNextAttempt() const {
    if (!_timer.isActive()) {
        return std::nullopt;
    }
    const qint64 second = std::max<qint64>(1, _secondLength.count());
    const qint64 left =
        std::max<qint64>(0, std::chrono::ceil<std::chrono::milliseconds>(_dueAt - _now()).count());
    return (left + second - 1) / second;
}

qint64 ReconnectSchedule::scheduleNext() {
    ++_attempts;
    const qint64 seconds = delaySeconds(_attempts);
    _start(seconds);
    return seconds;
}

void ReconnectSchedule::reset() {
    _asleep = false;
    _timer.stop();
    _attempts = 0;
}

void ReconnectSchedule::sleep() {
    _asleep = true;
    _start(maxDelaySeconds);
}

void ReconnectSchedule::_start(qint64 seconds) {
    const std::chrono::milliseconds delay = _secondLength * seconds;
    _dueAt = _now() + delay;
    _timer.start(delay);
}

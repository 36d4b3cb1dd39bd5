#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

// When the event link tries again: a delay that grows with each failed
// attempt, a fresh count after a success or a wake-up, and while the machine
// sleeps a stand-in for the wake-up that may never be heard. It only keeps
// time; the link decides what an attempt is.
class ReconnectSchedule : public QObject {
    Q_OBJECT

public:
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr qint64 secondsPerAttempt = 2;
    static constexpr qint64 maxDelaySeconds = 60;
    // 2 s per attempt, at least 2 and at most 60.
    static qint64 delaySeconds(qint64 attempt);

    // `secondLength` is the length of a nominal second (tests shorten it);
    // `now` reads the monotonic clock the countdown is told from.
    explicit ReconnectSchedule(std::chrono::milliseconds secondLength = std::chrono::seconds(1),
                               SteadyClock now = &std::chrono::steady_clock::now, QObject* parent = nullptr);

    // Failed attempts since the last success or fresh start.
    qint64 attempts() const { return _attempts; }
    // Closed for sleep, waiting for the wake-up.
    bool asleep() const { return _asleep; }
    // Nominal seconds until the pending attempt (or the stand-in), rounded up.
    std::optional<qint64> secondsToNextAttempt() const;

    // One more failure: counts it and schedules the next attempt. Returns
    // the delay in nominal seconds.
    qint64 scheduleNext();
    // Connected: the next failure counts from 1.
    void succeeded() { _attempts = 0; }
    // No pending attempt; the count stays.
    void cancel() { _timer.stop(); }
    // No pending attempt, the count from zero, awake.
    void reset();
    // The connection is closed for sleep: no back-off, but should the
    // wake-up go unheard, wakeUpUnheard() comes after the longest delay.
    void sleep();

Q_SIGNALS:
    void attemptDue();
    void wakeUpUnheard();

private:
    // Tests put the back-off at its longest without waiting half an hour.
    friend class TestSystemEvents;

    void _start(qint64 seconds);

    std::chrono::milliseconds _secondLength;
    SteadyClock _now;
    QTimer _timer;
    std::chrono::steady_clock::time_point _dueAt{};
    qint64 _attempts = 0;
    bool _asleep = false;
};

#pragma once

#include <QList>
#include <QString>
#include <QTime>
#include <chrono>
#include <functional>
#include <optional>

// How long the last calls from the event link took from the arrival of
// their event to their popup on screen, on the monotonic clock, newest
// first. Only a call's first paint counts: a later repaint of the same
// popup says nothing about how quickly it came.
class CallTimings {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Entry {
        QTime at; // local time of day
        QString phone;
        std::chrono::steady_clock::time_point arrived;
        std::optional<std::chrono::microseconds> painted;
    };
    static constexpr int maxEntries = 5;

    // Tests drive the clock that stamps the paint.
    explicit CallTimings(Clock clock = &std::chrono::steady_clock::now);

    // A call's event arrived at `arrived` (the event link's own stamp of its
    // last message, so that the ring path reads no clock of its own).
    void callArrived(QTime at, QString phone, std::chrono::steady_clock::time_point arrived);
    // The popup of the call from `phone` was just painted: the time from its
    // event, when this is the newest call's first paint; nothing otherwise.
    std::optional<std::chrono::microseconds> popupPainted(const QString& phone);

    const QList<Entry>& entries() const { return _entries; }

private:
    Clock _clock;
    QList<Entry> _entries;
};

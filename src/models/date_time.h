#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <limits>

// A point in time with microsecond precision that remembers whether it is
// local time or UTC. It keeps the calendar fields themselves: QDateTime stops
// at milliseconds, while the server sends microseconds and expects them back,
// and reading or writing a local time then needs no time-zone arithmetic
// (which costs more than the parsing itself).
class DateTime {
public:
    DateTime() = default;

    // From a QDateTime in local time or UTC (any other kind counts as local),
    // with `extraMicroseconds` (0–999) below its millisecond.
    explicit DateTime(const QDateTime& value, int extraMicroseconds = 0);

    static DateTime local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                          int millisecond = 0, int microsecond = 0);
    static DateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        int millisecond = 0, int microsecond = 0);

    // The current local time.
    static DateTime now();
    // The current time in UTC: the same instant as now(), without reading
    // the time zone (enough to measure an age).
    static DateTime utcNow();

    // Reads ISO 8601 text: a date alone, or a date and a time separated by
    // "T" or a blank, with optional seconds and fraction of a second and an
    // optional zone ("Z" or a numeric offset). Text without a zone is local
    // time; text with one gives the instant in UTC. Throws FormatError.
    static DateTime parse(QStringView text);

    // YYYY-MM-DDTHH:MM:SS.mmm, three more digits when the microseconds are
    // not zero, and "Z" for UTC.
    QString toIsoString() const;

    bool isValid() const { return _date.isValid(); }
    bool isUtc() const { return _utc; }
    QDate date() const { return _date; }
    QTime time() const { return _time; }
    int extraMicroseconds() const { return _micro; }

    QDateTime qDateTime() const;
    qint64 microsecondsSinceEpoch() const;

    DateTime toLocal() const;
    DateTime toUtc() const;

    // Same instant and both local or both UTC.
    bool operator==(const DateTime& other) const;

private:
    static constexpr qint64 unknownInstant = std::numeric_limits<qint64>::min();

    // The clock's time as local time or UTC, its instant remembered.
    static DateTime current(Qt::TimeSpec zone);

    QDate _date;
    QTime _time;
    int _micro = 0;
    bool _utc = false;
    // microsecondsSinceEpoch() when already known (read from the clock):
    // for local time it would otherwise take a time-zone lookup.
    qint64 _instant = unknownInstant;
};

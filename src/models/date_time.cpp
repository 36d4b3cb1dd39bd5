#include "models/date_time.h"

#include "models/format_error.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <chrono>

DateTime::DateTime(QDateTime value, int extraMicroseconds)
    : _value(std::move(value))
    , _micro(extraMicroseconds) {}

namespace {

DateTime build(Qt::TimeSpec spec, int year, int month, int day, int hour, int minute, int second,
               int millisecond, int microsecond) {
    return DateTime(QDateTime(QDate(year, month, day), QTime(hour, minute, second, millisecond), spec),
                    microsecond);
}

[[noreturn]] void invalid(QStringView text) {
    throw FormatError("Invalid date format: " + text.toString().toStdString());
}

} // namespace

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         int microsecond) {
    return build(Qt::LocalTime, year, month, day, hour, minute, second, millisecond, microsecond);
}

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       int microsecond) {
    return build(Qt::UTC, year, month, day, hour, minute, second, millisecond, microsecond);
}

DateTime DateTime::now() {
    using namespace std::chrono;
    const qint64 us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return DateTime(QDateTime::fromMSecsSinceEpoch(us / 1000, Qt::LocalTime), static_cast<int>(us % 1000));
}

DateTime DateTime::parse(QStringView text) {
    // Extended or basic form; seconds, fraction and zone optional.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)? ?(?:([Zz])|([+-])(\d\d)(?::?(\d\d))?)?)?$)"));
    const QRegularExpressionMatch m = pattern.match(text.toString());
    if (!m.hasMatch()) {
        invalid(text);
    }
    const auto number = [&m](int group) {
        return m.capturedView(group).isEmpty() ? 0 : m.capturedView(group).toInt();
    };

    const QDate date(number(1), number(2), number(3));
    int micros = 0;
    if (m.hasCaptured(7)) {
        // Digits beyond the microsecond are dropped.
        const QString digits = (m.captured(7) + QStringLiteral("000000")).left(6);
        micros = digits.toInt();
    }
    const QTime time(number(4), number(5), number(6), micros / 1000);
    if (!date.isValid() || !time.isValid()) {
        invalid(text);
    }

    const bool zoned = m.hasCaptured(8) || m.hasCaptured(9);
    QDateTime value(date, time, zoned ? Qt::UTC : Qt::LocalTime);
    if (m.hasCaptured(9)) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59) {
            invalid(text);
        }
        const int offset = (hours * 3600 + minutes * 60) * (m.capturedView(9) == u"-" ? -1 : 1);
        value = value.addSecs(-offset);
    }
    if (!value.isValid()) {
        invalid(text);
    }
    return DateTime(value, micros % 1000);
}

QString DateTime::toIsoString() const {
    QString out = _value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (_micro != 0) {
        out += QStringLiteral("%1").arg(_micro, 3, 10, QLatin1Char('0'));
    }
    if (isUtc()) {
        out += QLatin1Char('Z');
    }
    return out;
}

qint64 DateTime::microsecondsSinceEpoch() const {
    return _value.toMSecsSinceEpoch() * 1000 + _micro;
}

DateTime DateTime::toLocal() const {
    return DateTime(_value.toLocalTime(), _micro);
}

DateTime DateTime::toUtc() const {
    return DateTime(_value.toUTC(), _micro);
}

bool DateTime::operator==(const DateTime& other) const {
    return _micro == other._micro && isUtc() == other.isUtc() && _value == other._value;
}

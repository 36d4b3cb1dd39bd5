#include "models/date_time.h"

#include "models/format_error.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

DateTime::DateTime(const QDateTime& value, int extraMicroseconds)
    : _date(value.date())
    , _time(value.time())
    , _micro(extraMicroseconds)
    , _utc(value.timeSpec() == Qt::UTC) {}

namespace {

[[noreturn]] void invalid(QStringView text) {
    throw FormatError("Invalid date format: " + text.toString().toStdString());
}

// Reads `count` decimal digits at `pos`, advancing it; -1 when they are not
// all there.
int digits(QStringView text, qsizetype& pos, int count) {
    if (pos + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[pos + i].unicode();
        if (c < u'0' || c > u'9') {
            return -1;
        }
        value = value * 10 + (c - u'0');
    }
    pos += count;
    return value;
}

bool skip(QStringView text, qsizetype& pos, char16_t c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         int microsecond) {
    DateTime out;
    out._date = QDate(year, month, day);
    out._time = QTime(hour, minute, second, millisecond);
    out._micro = microsecond;
    return out;
}

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       int microsecond) {
    DateTime out = local(year, month, day, hour, minute, second, millisecond, microsecond);
    out._utc = true;
    return out;
}

DateTime DateTime::current(Qt::TimeSpec zone) {
    using namespace std::chrono;
    const qint64 us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    DateTime out(QDateTime::fromMSecsSinceEpoch(us / 1000, zone), static_cast<int>(us % 1000));
    out._instant = us;
    return out;
}

DateTime DateTime::now() {
    return current(Qt::LocalTime);
}

DateTime DateTime::utcNow() {
    return current(Qt::UTC);
}

DateTime DateTime::parse(QStringView text) {
    // YYYY-MM-DD or YYYYMMDD, then optionally [T ]HH[:MM[:SS[.fraction]]] and
    // a zone: Z, ±HH, ±HHMM or ±HH:MM (a blank may stand before it).
    qsizetype pos = 0;
    const int year = digits(text, pos, 4);
    const bool extended = skip(text, pos, u'-');
    const int month = digits(text, pos, 2);
    if (extended && !skip(text, pos, u'-')) {
        invalid(text);
    }
    const int day = digits(text, pos, 2);
    int hour = 0, minute = 0, second = 0, micros = 0;
    bool zoned = false;
    int offsetSeconds = 0;
    if (pos < text.size()) {
        if (!skip(text, pos, u'T') && !skip(text, pos, u' ')) {
            invalid(text);
        }
        hour = digits(text, pos, 2);
        const bool colons = skip(text, pos, u':');
        if (colons || (pos < text.size() && text[pos].isDigit())) {
            minute = digits(text, pos, 2);
            if ((colons ? skip(text, pos, u':') : true) && pos < text.size() && text[pos].isDigit()) {
                second = digits(text, pos, 2);
                if (skip(text, pos, u'.') || skip(text, pos, u',')) {
                    // Digits beyond the microsecond are dropped.
                    int scale = 100000;
                    const qsizetype start = pos;
                    while (pos < text.size() && text[pos].isDigit()) {
                        micros += (text[pos].unicode() - u'0') * scale;
                        scale /= 10;
                        ++pos;
                    }
                    if (pos == start) {
                        invalid(text);
                    }
                }
            }
        }
        skip(text, pos, u' ');
        if (skip(text, pos, u'Z') || skip(text, pos, u'z')) {
            zoned = true;
        } else if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
            const int sign = text[pos] == u'-' ? -1 : 1;
            ++pos;
            const int offsetHours = digits(text, pos, 2);
            int offsetMinutes = 0;
            if (pos < text.size()) {
                skip(text, pos, u':');
                offsetMinutes = digits(text, pos, 2);
            }
            if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59) {
                invalid(text);
            }
            zoned = true;
            offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
        }
    }
    if (pos != text.size() || year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) {
        invalid(text);
    }

    DateTime out = local(year, month, day, hour, minute, second, micros / 1000, micros % 1000);
    if (!out._date.isValid() || !out._time.isValid()) {
        invalid(text);
    }
    if (zoned) {
        out._utc = true;
        if (offsetSeconds != 0) {
            const QDateTime shifted = QDateTime(out._date, out._time, Qt::UTC).addSecs(-offsetSeconds);
            out._date = shifted.date();
            out._time = shifted.time();
        }
    }
    return out;
}

QString DateTime::toIsoString() const {
    // Written digit by digit: this runs for every date of every record
    // written and every history row keyed.
    const int fields[] = {_date.year(),   _date.month(),  _date.day(), _time.hour(),
                          _time.minute(), _time.second(), _time.msec()};
    const bool plain = std::all_of(std::begin(fields), std::end(fields), [](int v) { return v >= 0; }) &&
                       fields[0] <= 9999 && _micro >= 0 && _micro <= 999;
    if (!plain) {
        char buffer[64];
        const int length =
            std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", fields[0], fields[1],
                          fields[2], fields[3], fields[4], fields[5], fields[6]);
        QString out = QString::fromLatin1(buffer, length);
        if (_micro != 0) {
            out += QStringLiteral("%1").arg(_micro, 3, 10, QLatin1Char('0'));
        }
        if (_utc) {
            out += QLatin1Char('Z');
        }
        return out;
    }
    // yyyy-MM-ddThh:mm:ss.zzz, then the microseconds when there are any:
    // each field's width and the character after it.
    static constexpr struct {
        int width;
        char16_t after;
    } layout[] = {{4, u'-'}, {2, u'-'}, {2, u'T'}, {2, u':'}, {2, u':'}, {2, u'.'}, {3, 0}};
    char16_t text[27];
    qsizetype length = 0;
    const auto put = [&text, &length](int value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            text[length + i] = char16_t(u'0' + value % 10);
            value /= 10;
        }
        length += width;
    };
    for (size_t i = 0; i < std::size(layout); ++i) {
        put(fields[i], layout[i].width);
        if (layout[i].after != 0) {
            text[length++] = layout[i].after;
        }
    }
    if (_micro != 0) {
        put(_micro, 3);
    }
    if (_utc) {
        text[length++] = u'Z';
    }
    return QString(reinterpret_cast<const QChar*>(text), length);
}

QDateTime DateTime::qDateTime() const {
    return QDateTime(_date, _time, _utc ? Qt::UTC : Qt::LocalTime);
}

qint64 DateTime::microsecondsSinceEpoch() const {
    if (_instant != unknownInstant) {
        return _instant;
    }
    return qDateTime().toMSecsSinceEpoch() * 1000 + _micro;
}

DateTime DateTime::toLocal() const {
    return _utc ? DateTime(qDateTime().toLocalTime(), _micro) : *this;
}

DateTime DateTime::toUtc() const {
    return _utc ? *this : DateTime(qDateTime().toUTC(), _micro);
}

bool DateTime::operator==(const DateTime& other) const {
    return _utc == other._utc && _date == other._date && _time == other._time && _micro == other._micro;
}

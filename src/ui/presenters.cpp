/*
 * Turns calls, customers, orders and connection states into the words, colours and icon names the
 * screen shows. The functions keep nothing between calls, and those that word dates take the
 * present time as an argument, so one refresh can use a single "now" throughout. Missing data
 * mostly becomes a fallback text or an empty string, which callers such as MainScreenModel use as
 * the sign that there is nothing to show. Tag colours pass through parseHexColor(), and both
 * hotkey functions end their advice with the same shared phrase.
 */
#include "ui/presenters.h"

#include "models/hex_color.h"

#include <QUrl>
#include <cmath>

namespace presenters {

// The last value says whether a reconnect is offered. A link that is still connecting is shown as
// disconnected, with the offer.
Status connectionStatus(ConnectionStatus status, const QString& extension) {
    switch (status) {
    case ConnectionStatus::connected:
        return {QStringLiteral("Connected to #") + extension, AppTheme::Tone::green, false};
    case ConnectionStatus::reconnecting:
        return {QStringLiteral("Reconnecting..."), AppTheme::Tone::amber, true};
    case ConnectionStatus::disconnected:
    case ConnectionStatus::connecting:
        break;
    }
    return {QStringLiteral("Disconnected"), AppTheme::Tone::red, true};
}

QString groupedPhone(const QString& number) {
    // Wraps the number in a temporary call so that it is grouped by the same code as a ringing
    // call's number.
    return IncomingCall{.phoneNumber = number}.formattedPhone();
}

QString historyAvatarLetter(const CallHistoryEntry& entry) {
    if (!entry.customerName || entry.customerName->isEmpty()) {
        return QString();
    }
    return entry.customerName->left(1).toUpper();
}

QString callerAvatarLetter(const std::optional<CallerContext>& context) {
    if (!context || !context->customer || context->customer->name.isEmpty()) {
        return QStringLiteral("U");
    }
    return context->customer->name.left(1).toUpper();
}

QString callerNameLine(const std::optional<CallerContext>& context) {
    return context ? context->displayName() : QStringLiteral("Unknown Caller");
}

QString callerNameLine(const std::optional<IncomingCall>& call, const std::optional<CallerContext>& context) {
    const bool serverNamed = context && context->customer && !context->customer->name.isEmpty();
    // The server's customer name wins over the one that came with the call. A blank call name is
    // passed over, leaving the context's display name or, without a context, "Unknown Caller".
    if (!serverNamed && call && call->callerName && !call->callerName->trimmed().isEmpty()) {
        return *call->callerName;
    }
    return callerNameLine(context);
}

bool showAddName(const std::optional<IncomingCall>& call, const std::optional<CallerContext>& context) {
    // A context without a customer counts like no context yet; without a call there is no number
    // to save a name under.
    return call && (!context || !context->customer);
}

// Unlike callerNameLine(), this gives no placeholder: an empty result means that no name is known.
// _updateRingNotice() relies on that to keep a ring waiting for its name.
QString callerOwnName(const IncomingCall& call, const std::optional<CallerContext>& context) {
    if (context && context->customer && !context->customer->name.trimmed().isEmpty()) {
        return context->customer->name;
    }
    if (call.callerName && !call.callerName->trimmed().isEmpty()) {
        return *call.callerName;
    }
    return {};
}

QString ringAnnouncement(const IncomingCall& call, const std::optional<CallerContext>& context) {
    const QString name = callerOwnName(call, context);
    const QString phone = call.formattedPhone();
    if (name.isEmpty()) {
        return QStringLiteral("Incoming Call from ") + phone;
    }
    return QStringLiteral("Incoming Call from ") + name +
           (phone.isEmpty() ? QString() : QStringLiteral(", ") + phone);
}

// Six digits get an opaque alpha in front: "#6b7280" becomes "FF6b7280". Other lengths go to
// foldHexDigits() as they are, and text with nothing left after the hash is removed gives no
// colour.
std::optional<QRgb> parseHexColor(const QString& text) {
    QString digits = text;
    const qsizetype hash = digits.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        digits.remove(hash, 1);
    }
    if (digits.size() == 6) {
        digits.prepend(QStringLiteral("FF"));
    }
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    return foldHexDigits(digits);
}

TagBanner tagBanner(const std::optional<IncomingCall>& call) {
    if (!call || !call->tagName) {
        return {};
    }
    // Used when the tag has a colour that cannot be parsed; a tag without one starts from the same
    // value below.
    const QRgb fallback = *parseHexColor(QStringLiteral("#6b7280"));
    return TagBanner{
        .visible = true,
        .text = call->tagName->toUpper(),
        .color = parseHexColor(call->tagColor.value_or(QStringLiteral("#6b7280"))).value_or(fallback),
    };
}

QString formatDate(const DateTime& date, const DateTime& now) {
    // The LL suffix makes the product 64-bit: 86,400,000,000 microseconds do not fit in 32 bits.
    constexpr qint64 day = 24LL * 3600 * 1000 * 1000;
    // Counts whole 24-hour spans, as the division drops the remainder: 30 hours give 1,
    // "Yesterday", and 6 days 23 hours give 6, "6d ago". From 7 on the date is written out as
    // day/month/year.
    const qint64 days = (now.microsecondsSinceEpoch() - date.microsecondsSinceEpoch()) / day;
    if (days == 0) {
        return QStringLiteral("Today");
    }
    if (days == 1) {
        return QStringLiteral("Yesterday");
    }
    if (days < 7) {
        return QStringLiteral("%1d ago").arg(days);
    }
    return QStringLiteral("%1/%2/%3").arg(date.date().day()).arg(date.date().month()).arg(date.date().year());
}

// The date is there for every call, so the line is not empty; a missing type or staff name takes
// its separator with it.
QString formatCallMeta(const CallSummary& call, const DateTime& now) {
    QStringList parts;
    if (call.type && !call.type->isEmpty()) {
        parts << *call.type;
    }
    parts << formatDate(call.date, now);
    if (call.staff && !call.staff->isEmpty()) {
        parts << *call.staff;
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

Sentiment sentiment(double score) {
    // Both limits are exclusive: exactly 0.2 or -0.2 is still neutral.
    if (score > 0.2) {
        return {QStringLiteral("Positive"), AppTheme::Tone::green, QStringLiteral("sentiment_satisfied")};
    }
    if (score < -0.2) {
        return {QStringLiteral("Negative"), AppTheme::Tone::amber, QStringLiteral("sentiment_dissatisfied")};
    }
    return {QStringLiteral("Neutral"), AppTheme::Tone::grey, QStringLiteral("sentiment_neutral")};
}

AppTheme::Tone statusBadge(const QString& status) {
    // Compared in lower case, so "Complete" and "complete" get the same badge. A status not listed
    // here falls to grey.
    const QString s = status.toLower();
    if (s == u"complete" || s == u"completed") {
        return AppTheme::Tone::green;
    }
    if (s == u"shipped" || s == u"delivered") {
        return AppTheme::Tone::blue;
    }
    if (s == u"processing" || s == u"pending") {
        return AppTheme::Tone::amber;
    }
    if (s == u"cancelled" || s == u"canceled") {
        return AppTheme::Tone::red;
    }
    return AppTheme::Tone::grey;
}

QString money(double amount, int decimals) {
    // Whole amounts round halves away from zero; + 0.0 turns -0 into 0.
    const double value = decimals == 0 ? std::round(amount) + 0.0 : amount;
    // With no decimals 2.5 gives "$3" and -0.4 gives "$0"; with two, 3 gives "$3.00".
    return QStringLiteral("$") + QString::number(value, 'f', decimals);
}

QString quantity(qint64 qty) {
    return QString::number(qty) + QStringLiteral("\u00D7");
}

QString moreItems(size_t count) {
    // The comparison comes first because the subtraction is unsigned and would wrap for a smaller
    // count. The limit is the one orderCard() stops at, so the lines shown and this number add up
    // to the whole order.
    return count > size_t(shownOrderLines) ? QStringLiteral("+%1 more").arg(count - shownOrderLines)
                                           : QString();
}

QString setupNotice(const QStringList& missing) {
    // value(0) gives an empty string for an empty list, where indexing would be out of range.
    // Three entries join as "A, B and C".
    QString list = missing.value(0);
    for (qsizetype i = 1; i < missing.size(); ++i) {
        list += (i + 1 == missing.size() ? QStringLiteral(" and ") : QStringLiteral(", ")) + missing[i];
    }
    return QStringLiteral("Tolvane Pindrel is not set up yet: the %1 %2 missing. Paste the config code from "
                          "your Tolvane dashboard in the settings.")
        .arg(list, missing.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
}

QString historyNotSavedNotice(const QString& path, const QString& error) {
    // The writer's errors name the file first; the notice names it once.
    const QString named = QStringLiteral("Cannot write ") + path + QStringLiteral(": ");
    // "Cannot write /a/b: disk full" for the path /a/b leaves "disk full"; an error worded
    // otherwise is kept whole.
    const QString reason = error.startsWith(named) ? error.mid(named.size()) : error;
    // Path and reason are filled in by one arg() call, so a "%2" inside the path is not taken for
    // a marker.
    return QStringLiteral(
               "Calls cannot be saved to %1%2. They are kept while Tolvane Pindrel runs and saved as "
               "soon as the file can be written again.")
        .arg(path, reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + QLatin1Char(')'));
}

QString historyNotSavedToolTip(const QString& path) {
    return QStringLiteral("Calls cannot be saved to ") + path;
}

namespace {

// Starts in lower case and has no full stop because it is set into the middle or the end of longer
// sentences.
const QString toggleWay =
    QStringLiteral("bind the command \"tolvane-pindrel --toggle\" to a key in your desktop's "
                   "keyboard shortcut settings");

} // namespace

// A key held by another program is reported first, whatever the reach says. The second value is
// the advice shown with the key, empty only when the key works everywhere; in that case a
// non-empty trigger is shown in place of the registered key.
Hotkey hotkey(const QString& registered, GlobalHotkey::Reach reach, const QString& trigger, bool taken) {
    if (taken) {
        return {registered, QStringLiteral("Another program holds this key. To show or hide the window with "
                                           "another one, ") +
                                toggleWay + QLatin1Char('.')};
    }
    switch (reach) {
    case GlobalHotkey::Reach::asking:
        return {registered, QStringLiteral("Waiting for the desktop to bind the key.")};
    case GlobalHotkey::Reach::everywhere:
        return {trigger.isEmpty() ? registered : trigger, {}};
    case GlobalHotkey::Reach::x11WindowsOnly:
        return {registered,
                QStringLiteral("Works only while the window of an X11 program has the focus. For a "
                               "key that works everywhere, ") +
                    toggleWay + QLatin1Char('.')};
    case GlobalHotkey::Reach::nowhere:
        break;
    }
    return {registered, QStringLiteral("This desktop does not pass the key to the program. To show or hide "
                                       "the window with a key, ") +
                            toggleWay + QLatin1Char('.')};
}

// Empty while the desktop is still being asked and when the key works everywhere, as there is no
// limit to report then.
QString hotkeyLimitLine(const QString& registered, GlobalHotkey::Reach reach, const QString& why) {
    QString line;
    switch (reach) {
    case GlobalHotkey::Reach::asking:
    case GlobalHotkey::Reach::everywhere:
        return {};
    case GlobalHotkey::Reach::x11WindowsOnly:
        line = QStringLiteral("Hotkey %1 works only while an X11 window has the focus: ").arg(registered);
        break;
    case GlobalHotkey::Reach::nowhere:
        line = QStringLiteral("Hotkey %1 cannot work in this session: ").arg(registered);
        break;
    }
    // The reason is set between a colon and a full stop, so it should come without a full stop of
    // its own.
    return line + why + QStringLiteral(". To show or hide the window with a key, ") + toggleWay;
}

bool isOpenableUrl(const QString& url) {
    // Checked before parsing, so overlong text is turned down without building a QUrl from it.
    if (url.size() > maxOpenableUrlLength) {
        return false;
    }
    // MainScreenModel::openUrl() parses with the same strict mode, so the address opened is read
    // as it was here. Keep the two alike.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // A user part makes "https://shop.example.com@evil.example/" look like
    // the shop while it opens another host.
    const QString authority = parsed.authority(QUrl::FullyEncoded);
    // The host is checked separately because "http:page" has an accepted scheme but names no host.
    // Text without a scheme and schemes such as file or mailto are refused.
    return parsed.isValid() && (scheme == u"http" || scheme == u"https") && !parsed.host().isEmpty() &&
           !authority.contains(QLatin1Char('@'));
}

} // namespace presenters

#pragma once

// Display rules of the main screen: which texts, tones, letters and
// sections it shows. The QML scene only lays these out; the theme gives
// each tone its colour.

#include "models/call_history_entry.h"
#include "models/call_summary.h"
#include "models/caller_context.h"
#include "models/connection_status.h"
#include "models/date_time.h"
#include "models/incoming_call.h"
#include "models/order.h"
#include "platform/global_hotkey.h"
#include "theme/app_theme.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>

namespace presenters {

struct Status {
    QString text;
    AppTheme::Tone dot;
    bool canReconnect; // a click on the status asks for a reconnect
};
Status connectionStatus(ConnectionStatus status, const QString& extension);

// The idle view's first-run line for the connection settings still missing
// (as AppState::missingSettings names them).
QString setupNotice(const QStringList& missing);

// While the calls cannot be saved: the idle view's notice (what, where and
// why, from the failed write's error) and the tray tooltip's line.
QString historyNotSavedNotice(const QString& path, const QString& error);
QString historyNotSavedToolTip(const QString& path);

// The global hotkey as the settings page shows it, and what it says under
// it when the key does not reach the program everywhere.
struct Hotkey {
    QString key;
    QString note;
};
// `registered`: the key as the program asked for it ("Ctrl+Shift+P");
// `trigger`: the desktop's own name for the key it gave (empty: as asked);
// `taken`: another program holds the key.
Hotkey hotkey(const QString& registered, GlobalHotkey::Reach reach, const QString& trigger, bool taken);
// The log line that tells why the key does not reach the program everywhere
// and what to do instead; empty when it does (or the desktop is still asked).
QString hotkeyLimitLine(const QString& registered, GlobalHotkey::Reach reach, const QString& why);

// A number grouped as IncomingCall shows it.
QString groupedPhone(const QString& number);

// The history row's avatar letter; empty for the outline avatar.
QString historyAvatarLetter(const CallHistoryEntry& entry);

// First character of the customer's name in capitals, else "U".
QString callerAvatarLetter(const std::optional<CallerContext>& context);
// The context's display name, or "Unknown Caller" without a context.
QString callerNameLine(const std::optional<CallerContext>& context);
// The popup's name line for a call: the server's customer name; when the
// server has none, the phone system's caller name; else as above.
QString callerNameLine(const std::optional<IncomingCall>& call, const std::optional<CallerContext>& context);
bool showAddName(const std::optional<IncomingCall>& call, const std::optional<CallerContext>& context);
// The caller's own name, when anybody gave one: the server's customer name,
// else the phone system's caller name; empty when neither did (the popup
// then says "Unknown Caller", or "Unknown" for a number the server has no
// customer for).
QString callerOwnName(const IncomingCall& call, const std::optional<CallerContext>& context);
// What a screen reader says when the call rings: "Incoming Call from
// <name>, <number>", or from the number alone when nobody named the caller.
QString ringAnnouncement(const IncomingCall& call, const std::optional<CallerContext>& context);

struct TagBanner {
    bool visible = false;
    QString text;
    QRgb color = 0;
};
TagBanner tagBanner(const std::optional<IncomingCall>& call);

// "#RRGGBB" (opaque), "#AARRGGBB", or any other hex text as it is; a text
// that is not hexadecimal gives nothing.
std::optional<QRgb> parseHexColor(const QString& text);

// "Today", "Yesterday", "3d ago", else day/month/year of the date's own fields.
QString formatDate(const DateTime& date, const DateTime& now);
// Type, date and staff joined with " · ".
QString formatCallMeta(const CallSummary& call, const DateTime& now);

struct Sentiment {
    QString word;
    AppTheme::Tone tone;
    QString icon; // the face's icon name
};
Sentiment sentiment(double score);

AppTheme::Tone statusBadge(const QString& status);

// How much of a context the popup shows: the first orders, the first lines
// of each order, and the first earlier calls.
inline constexpr int shownOrders = 2;
inline constexpr int shownOrderLines = 2;
inline constexpr int shownCalls = 3;

// "$42.00": a fixed "$", a minus after it, two decimals, no separators.
QString money(double amount, int decimals);
// "2×".
QString quantity(qint64 qty);
// "+1 more" for three items, empty for two or fewer (the lines shown).
QString moreItems(size_t count);

// Only web pages are opened: other schemes from outside data could start
// programs. Addresses with a user name or password, and addresses longer
// than any shop's page, are refused too.
inline constexpr qsizetype maxOpenableUrlLength = 4096;
bool isOpenableUrl(const QString& url);

} // namespace presenters

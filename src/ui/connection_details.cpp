/*
 * Builds label and value rows that describe the connection, and joins such rows into plain text.
 * The rows are made from the state, its config and the link at the moment of the call, and nothing
 * is kept between calls. The link may be null: each value read from it then falls back to a text
 * for none, or to 0 attempts.
 */
#include "ui/connection_details.h"

#include <QCoreApplication>

namespace connection_details {

namespace {

// Time of day only: a moment from yesterday reads like one from today.
const QString timeFormat = QStringLiteral("HH:mm:ss");

QString statusText(const AppState& state) {
    // Comes before the status, so an app that is not set up never reads as merely disconnected.
    if (!state.isSetUp()) {
        return QStringLiteral("Not set up");
    }
    switch (state.connectionStatus()) {
    case ConnectionStatus::connected:
        return QStringLiteral("Connected");
    case ConnectionStatus::connecting:
        return QStringLiteral("Connecting...");
    case ConnectionStatus::reconnecting:
        return QStringLiteral("Reconnecting...");
    case ConnectionStatus::disconnected:
        break;
    }
    return QStringLiteral("Disconnected");
}

// The address without the key: no query, any user or password masked.
QString serverText(const QString& wsUrl) {
    if (wsUrl.trimmed().isEmpty()) {
        return QStringLiteral("Not set");
    }
    const std::optional<QString> endpoint = ThreeCXService::endpointUrl(wsUrl, QString(), QString(), true);
    // A text that gives no endpoint is not echoed, since the raw address could still carry the
    // key.
    return endpoint.value_or(QStringLiteral("Not a valid address"));
}

} // namespace

QString millisecondsText(std::chrono::microseconds time) {
    const double ms = double(time.count()) / 1000.0;
    // One decimal below 10 ms, whole numbers from there: 9940 microseconds give "9.9 ms" and 12345
    // give "12 ms". The choice is made before rounding, so 9960 gives "10.0 ms".
    return ms < 10 ? QStringLiteral("%1 ms").arg(ms, 0, 'f', 1) : QStringLiteral("%1 ms").arg(qRound64(ms));
}

QList<DetailRowView> rows(const AppState& state, const QDateTime& now) {
    const AppConfig& config = state.config();
    const ThreeCXService* link = state.threecxService();
    QList<DetailRowView> out;
    out.append({QStringLiteral("Status"), statusText(state)});
    out.append({QStringLiteral("Server"), serverText(config.threecxWsUrl)});
    // Which proxy the link went through, as the system's settings named it.
    const QString proxy = link ? link->proxyDescription() : QString();
    out.append({QStringLiteral("Proxy"), proxy.isEmpty() ? QStringLiteral("None") : proxy});
    out.append({QStringLiteral("Extension"),
                config.myExtension.isEmpty() ? QStringLiteral("Not set") : config.myExtension});

    // The length is measured up to the time passed in, not the clock, so the caller decides which
    // moment the rows describe.
    const std::optional<QDateTime> since = link ? link->connectedSince() : std::nullopt;
    out.append({QStringLiteral("Connected since"),
                since ? QStringLiteral("%1 (%2)").arg(
                            since->toString(timeFormat),
                            ThreeCXService::durationText(std::chrono::milliseconds(since->msecsTo(now))))
                      : QStringLiteral("Not connected")});

    const auto ping = link ? link->lastPingRoundTrip() : std::nullopt;
    out.append({QStringLiteral("Last ping"), ping ? millisecondsText(*ping) : QStringLiteral("None yet")});

    QString attempts = QString::number(link ? link->reconnectAttempts() : 0);
    // The countdown is added only when there is a next attempt: 3 attempts with 5 seconds left
    // read "3, next in 5s".
    if (const auto next = link ? link->secondsToNextAttempt() : std::nullopt) {
        attempts += QStringLiteral(", next in %1s").arg(*next);
    }
    out.append({QStringLiteral("Attempts since last connect"), attempts});

    const auto outage = link ? link->lastOutage() : std::nullopt;
    out.append({QStringLiteral("Last outage"), outage ? QStringLiteral("Down for %1, back at %2")
                                                            .arg(ThreeCXService::durationText(outage->length),
                                                                 outage->backAt.toString(timeFormat))
                                                      : QStringLiteral("None")});

    if (state.callTimings().isEmpty()) {
        out.append({QStringLiteral("Recent calls"), QStringLiteral("None yet")});
    }
    for (const AppState::CallTiming& call : state.callTimings()) {
        // An empty painted means that no time on screen was recorded; testing it first is what
        // makes reading its value valid.
        out.append({QStringLiteral("Call at %1").arg(call.at.toString(timeFormat)),
                    call.painted ? QStringLiteral("On screen in %1").arg(millisecondsText(*call.painted))
                                 : QStringLiteral("Not on screen")});
    }
    // Without a version the row is left out rather than shown blank.
    if (const QString version = QCoreApplication::applicationVersion(); !version.isEmpty()) {
        out.append({QStringLiteral("Version"), version});
    }
    return out;
}

QString text(const QList<DetailRowView>& rows) {
    QString out = QStringLiteral("Tolvane Pindrel connection details\n");
    for (const DetailRowView& row : rows) {
        // Each row ends its own line, the last one too, as in "Status: Connected".
        out += row.label + QStringLiteral(": ") + row.value + QLatin1Char('\n');
    }
    return out;
}

} // namespace connection_details

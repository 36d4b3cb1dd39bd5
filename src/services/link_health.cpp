#include "services/link_health.h"

#include "platform/boot_clock.h"

#include <algorithm>

LinkHealth::LinkHealth()
    : LinkHealth(Clock{}) {}

LinkHealth::LinkHealth(Clock clock)
    : _clock(std::move(clock)) {}

std::chrono::milliseconds LinkHealth::sinceBoot() {
    return boot_clock::sinceBoot();
}

std::optional<LinkHealth::Outage> LinkHealth::statusChanged(ConnectionStatus before, ConnectionStatus after) {
    if (after == ConnectionStatus::connected) {
        _connectedSince = _clock.wallTime();
        if (!_downSince) {
            return std::nullopt;
        }
        const std::chrono::milliseconds length = _clock.sinceBoot() - *_downSince;
        _downSince.reset();
        if (length < shortestOutage) {
            return std::nullopt;
        }
        _lastOutage = Outage{*_connectedSince, length};
        return _lastOutage;
    }
    _connectedSince.reset();
    _pingSentAt.reset();
    if (after == ConnectionStatus::disconnected) {
        _downSince.reset(); // asked for: not an outage
    } else if (before == ConnectionStatus::connected && !_downSince) {
        _downSince = _clock.sinceBoot();
    }
    return std::nullopt;
}

void LinkHealth::pingSent() {
    _pingSentAt = _clock.steady();
}

void LinkHealth::messageArrived() {
    _lastMessageAt = _clock.steady();
}

void LinkHealth::pongArrived() {
    if (_pingSentAt) {
        _lastPingRoundTrip =
            std::chrono::duration_cast<std::chrono::microseconds>(_lastMessageAt - *_pingSentAt);
        _pingSentAt.reset();
    }
}

QString LinkHealth::durationText(std::chrono::milliseconds length) {
    const qint64 seconds = std::max<qint64>(0, length.count() / 1000);
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    const qint64 days = hours / 24;
    if (days > 0) {
        return QStringLiteral("%1d %2h").arg(days).arg(hours % 24);
    }
    if (hours > 0) {
        return QStringLiteral("%1h %2m").arg(hours).arg(minutes % 60);
    }
    if (minutes > 0) {
        return QStringLiteral("%1m %2s").arg(minutes).arg(seconds % 60);
    }
    return QStringLiteral("%1s").arg(seconds);
}

#pragma once

#include "models/connection_status.h"

#include <QDateTime>
#include <chrono>
#include <functional>
#include <optional>

// What the connection details tell about the event link: since when it has
// been up, how long the last ping took, the last outage and when the last
// message came. It follows the link's status changes and the pings and
// messages the link reports; it never talks to the network itself.
class LinkHealth {
public:
    // The clocks the record reads; tests put in their own.
    struct Clock {
        // The wall clock, for the times shown to the user.
        std::function<QDateTime()> wallTime = &QDateTime::currentDateTime;
        // A clock that goes on while the machine sleeps, so that an outage
        // over a night is a night long.
        std::function<std::chrono::milliseconds()> sinceBoot = &LinkHealth::sinceBoot;
        // The monotonic clock, for round trips and the last message.
        std::function<std::chrono::steady_clock::time_point()> steady = &std::chrono::steady_clock::now;
    };

    struct Outage {
        QDateTime backAt;
        std::chrono::milliseconds length{0};
    };
    // Shorter gaps (a reconnect on purpose) are not outages.
    static constexpr std::chrono::milliseconds shortestOutage{1000};

    LinkHealth();
    explicit LinkHealth(Clock clock);

    // The link went from `before` to `after`. Returns the outage that has
    // just ended, when this change ends one.
    std::optional<Outage> statusChanged(ConnectionStatus before, ConnectionStatus after);
    void pingSent();
    // Any message from the server.
    void messageArrived();
    // The message just reported was a pong: it ends the round trip of the
    // ping before it.
    void pongArrived();

    std::optional<QDateTime> connectedSince() const { return _connectedSince; }
    std::optional<std::chrono::microseconds> lastPingRoundTrip() const { return _lastPingRoundTrip; }
    std::optional<Outage> lastOutage() const { return _lastOutage; }
    std::chrono::steady_clock::time_point lastMessageAt() const { return _lastMessageAt; }

    // "45s", "1m 23s", "2h 5m", "3d 4h".
    static QString durationText(std::chrono::milliseconds length);
    // The boot-time clock (the monotonic clock where there is none).
    static std::chrono::milliseconds sinceBoot();

private:
    Clock _clock;
    std::optional<QDateTime> _connectedSince;
    // Since when the connection has been down, on the clock that counts sleep.
    std::optional<std::chrono::milliseconds> _downSince;
    std::optional<Outage> _lastOutage;
    std::optional<std::chrono::steady_clock::time_point> _pingSentAt;
    std::optional<std::chrono::microseconds> _lastPingRoundTrip;
    std::chrono::steady_clock::time_point _lastMessageAt{};
};

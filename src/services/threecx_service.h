#pragma once

#include "models/connection_status.h"
#include "models/incoming_call.h"
#include "models/json_fields.h"
#include "services/link_health.h"
#include "services/reconnect_schedule.h"

#include <QAbstractSocket>
#include <QFutureWatcher>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class QWebSocket;
class QNetworkRequest;

// The event link: one WebSocket to the server's call-event endpoint, kept
// alive with pings, watched for silence, and reopened after failures with a
// delay that grows per attempt.
class ThreeCXService : public QObject {
    Q_OBJECT

public:
    // The link's clock. Tests shorten the second; log lines always speak in
    // nominal seconds (a delay of "6s" lasts 6 × secondLength).
    struct Timing {
        std::chrono::milliseconds secondLength{1000};
    };
    static constexpr qint64 pingIntervalSeconds = 30;
    // No message at all within this time after a ping: the link is dead.
    static constexpr qint64 pongTimeoutSeconds = 10;
    static constexpr qint64 reconnectSecondsPerAttempt = ReconnectSchedule::secondsPerAttempt;
    static constexpr qint64 maxReconnectSeconds = ReconnectSchedule::maxDelaySeconds;

    // 2 s per attempt, at least 2 and at most 60.
    static qint64 reconnectDelaySeconds(qint64 attempt) { return ReconnectSchedule::delaySeconds(attempt); }
    // Larger messages close the connection instead of filling memory.
    static constexpr qint64 maxMessageSize = qint64(8) * 1024 * 1024;
    // A caller's number longer than this is not a telephone number: the
    // call is ignored.
    static constexpr qsizetype maxPhoneNumberLength = 64;
    // The opening handshake must be over within this time.
    static constexpr qint64 handshakeTimeoutSeconds = 30;
    // Closing sends our close frame and ends the TCP connection right
    // after it: Qt's client does not wait for the server's close frame. Only
    // a connection whose last bytes cannot be written (a server that reads
    // nothing) lingers, and is dropped after this long.
    static constexpr qint64 closeTimeoutSeconds = 5;

    ThreeCXService(QString wsUrl, QString extension, QString apiKey, QObject* parent = nullptr);
    ThreeCXService(QString wsUrl, QString extension, QString apiKey, Timing timing,
                   QObject* parent = nullptr);
    ~ThreeCXService() override;

    const QString wsUrl;
    const QString extension;
    const QString apiKey;

    std::function<void(const IncomingCall&)> onIncomingCall;
    std::function<void(const Json&)> onCallProcessed;
    std::function<void(const QString& phone, const QString& name, const QString& company)> onContactUpdated;
    std::function<void(ConnectionStatus)> onStatusChanged;

    ConnectionStatus status() const { return _status; }
    qint64 reconnectAttempts() const { return _reconnect.attempts(); }

    void connect();
    void disconnect();
    void reconnect();
    // The machine woke up or its network changed: a connection that was up
    // may be dead without knowing it, and a pending back-off waits for
    // nothing. Closes and reopens now, counting attempts from the start;
    // `why` goes to the log. A disconnected link stays so.
    void reconnectNow(const QString& why);
    // The machine is going to sleep: the connection is closed cleanly and
    // reopened on reconnectNow() (or a minute after, should the wake-up go
    // unheard).
    void sleep();

    // The link's health, for the connection details.
    using Outage = LinkHealth::Outage;
    static constexpr std::chrono::milliseconds shortestOutage = LinkHealth::shortestOutage;
    std::optional<QDateTime> connectedSince() const { return _health.connectedSince(); }
    std::optional<std::chrono::microseconds> lastPingRoundTrip() const { return _health.lastPingRoundTrip(); }
    std::optional<Outage> lastOutage() const { return _health.lastOutage(); }
    // Nominal seconds until the next automatic attempt, when one is pending.
    std::optional<qint64> secondsToNextAttempt() const { return _reconnect.secondsToNextAttempt(); }
    // When the last message arrived (the monotonic clock).
    std::chrono::steady_clock::time_point lastMessageAt() const { return _health.lastMessageAt(); }
    // The proxy the last connection went through, its user name and
    // password masked ("http://***:***@proxy:3128"); empty when direct.
    QString proxyDescription() const { return _proxyDescription; }
    // "45s", "1m 23s", "2h 5m", "3d 4h".
    static QString durationText(std::chrono::milliseconds length) { return LinkHealth::durationText(length); }

    // The endpoint for a configured URL: scheme ws or wss, "/ws/calls" on the
    // path, and a query of extension and api_key only. `masked` puts "***"
    // in place of the key. Empty when the URL cannot be parsed.
    static std::optional<QString> endpointUrl(const QString& wsUrl, const QString& extension,
                                              const QString& apiKey, bool masked = false);

    // Decoding and dispatch of one frame: what the socket delivers goes
    // here, and frames can be fed straight in (tests, fuzzing).
    void handleTextMessage(const QString& message);
    void handleBinaryMessage(const QByteArray& message);

private:
    // Tests put the back-off at its longest without waiting half an hour.
    friend class TestSystemEvents;

    void _doConnect();
    // Opens the connection once the proxy for it is known.
    void _open(const QNetworkRequest& request, const QNetworkProxy& proxy);
    // A fresh start: no pending attempt, the count from zero, a new connection.
    void _reopen();
    void _scheduleReconnect();
    void _setStatus(ConnectionStatus status);
    void _cleanup();
    void _unsubscribe();
    void _handleCallEvent(const Json& event);

    void _onOpened();
    void _onError(QAbstractSocket::SocketError error);
    void _onHandshakeOverdue();
    void _onClosed();
    void _onPongOverdue();
    void _onAttemptDue();
    void _sendPing();
    void _connectionLost();

    Timing _timing;
    QPointer<QWebSocket> _channel;
    QPointer<QFutureWatcher<QNetworkProxy>> _proxyLookup;
    // The connection wrote its handshake: through a proxy, the tunnel was up.
    bool _handshakeSent = false;
    QList<QMetaObject::Connection> _subscription;
    ConnectionStatus _status = ConnectionStatus::disconnected;
    ReconnectSchedule _reconnect;
    QTimer _pingTimer;
    QTimer _pongTimer;
    QTimer _handshakeTimer;
    LinkHealth _health;
    QString _proxyDescription;
};

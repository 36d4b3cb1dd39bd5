#include "services/threecx_service.h"

#include "common/logging.h"
#include "services/network_proxy.h"

#include <QFutureWatcher>
#include <QNetworkRequest>
#include <QWebSocket>
#include <limits>

using json_fields::memberText;

namespace {

// Unreserved characters stay, a blank becomes "+", everything else is
// percent-encoded.
QString encodeQueryComponent(const QString& value) {
    QString out = QString::fromLatin1(value.toUtf8().toPercentEncoding(" "));
    out.replace(QLatin1Char(' '), QLatin1Char('+'));
    return out;
}

// For members that only a log line quotes, or that are measured: the log
// cuts them itself, and says how long they were.
constexpr qsizetype whole = std::numeric_limits<qsizetype>::max();

// A member of an event as a log line quotes it.
QString printed(const Json& event, const char* key) {
    return logging::cut(memberText(event, key, whole).value_or(QStringLiteral("null")));
}

} // namespace

ThreeCXService::ThreeCXService(QString wsUrl, QString extension, QString apiKey, QObject* parent)
    : ThreeCXService(std::move(wsUrl), std::move(extension), std::move(apiKey), Timing{}, parent) {}

ThreeCXService::ThreeCXService(QString wsUrl_, QString extension_, QString apiKey_, Timing timing,
                               QObject* parent)
    : QObject(parent)
    , wsUrl(std::move(wsUrl_))
    , extension(std::move(extension_))
    , apiKey(std::move(apiKey_))
    , _timing(timing)
    , _reconnect(timing.secondLength) {
    _pongTimer.setSingleShot(true);
    _handshakeTimer.setSingleShot(true);
    _handshakeTimer.setInterval(_timing.secondLength * handshakeTimeoutSeconds);
    _pingTimer.setInterval(_timing.secondLength * pingIntervalSeconds);
    _pongTimer.setInterval(_timing.secondLength * pongTimeoutSeconds);
    QObject::connect(&_reconnect, &ReconnectSchedule::attemptDue, this, &ThreeCXService::_onAttemptDue);
    QObject::connect(&_reconnect, &ReconnectSchedule::wakeUpUnheard, this, [this] {
        reconnectNow(
            QStringLiteral("no wake-up was heard within %1s of going to sleep").arg(maxReconnectSeconds));
    });
    QObject::connect(&_pingTimer, &QTimer::timeout, this, &ThreeCXService::_sendPing);
    QObject::connect(&_pongTimer, &QTimer::timeout, this, &ThreeCXService::_onPongOverdue);
    QObject::connect(&_handshakeTimer, &QTimer::timeout, this, &ThreeCXService::_onHandshakeOverdue);
}

ThreeCXService::~ThreeCXService() {
    _cleanup();
}

void ThreeCXService::connect() {
    if (_status == ConnectionStatus::connecting || _status == ConnectionStatus::connected) {
        return;
    }
    _setStatus(ConnectionStatus::connecting);
    _doConnect();
}

void ThreeCXService::disconnect() {
    _reconnect.reset();
    _cleanup();
    _setStatus(ConnectionStatus::disconnected);
}

void ThreeCXService::reconnect() {
    TLOG(lcWs) << "Manual reconnect requested";
    _reopen();
}

void ThreeCXService::reconnectNow(const QString& why) {
    if (_status == ConnectionStatus::disconnected) {
        return;
    }
    TLOG(lcWs) << "Reconnecting at once: " << why;
    _reopen();
}

void ThreeCXService::_reopen() {
    _reconnect.reset();
    _cleanup();
    _setStatus(ConnectionStatus::connecting);
    _doConnect();
}

void ThreeCXService::sleep() {
    if (_status == ConnectionStatus::disconnected || _reconnect.asleep()) {
        return;
    }
    TLOG(lcWs) << "The system is going to sleep: closing the connection";
    _reconnect.cancel();
    _cleanup();
    _setStatus(ConnectionStatus::reconnecting);
    _reconnect.sleep();
}

std::optional<QString> ThreeCXService::endpointUrl(const QString& wsUrl, const QString& extension,
                                                   const QString& apiKey, bool masked) {
    const QUrl url(wsUrl, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    const QString secure =
        scheme == u"https" || scheme == u"wss" ? QStringLiteral("wss") : QStringLiteral("ws");

    QString path = url.path(QUrl::FullyEncoded);
    if (!path.contains(u"/ws/calls")) {
        path += path.endsWith(QLatin1Char('/')) ? QStringLiteral("ws/calls") : QStringLiteral("/ws/calls");
    }

    QStringList query;
    if (!extension.isEmpty()) {
        query << QStringLiteral("extension=") + encodeQueryComponent(extension);
    }
    if (!apiKey.isEmpty()) {
        query << QStringLiteral("api_key=") + (masked ? QStringLiteral("***") : encodeQueryComponent(apiKey));
    }

    QUrl authority = url;
    if (masked) {
        // A user name or password in the address is as private as the key.
        if (!authority.userName().isEmpty()) {
            authority.setUserName(QStringLiteral("***"));
        }
        if (!authority.password().isEmpty()) {
            authority.setPassword(QStringLiteral("***"));
        }
    }
    QString out = secure + QStringLiteral("://") + authority.authority(QUrl::FullyEncoded) + path;
    if (!query.isEmpty()) {
        out += QLatin1Char('?') + query.join(QLatin1Char('&'));
    }
    if (url.hasFragment()) {
        out += QLatin1Char('#') + url.fragment(QUrl::FullyEncoded);
    }
    return out;
}

void ThreeCXService::_doConnect() {
    if (wsUrl.isEmpty()) {
        TLOG(lcWs) << "No WebSocket URL configured, skipping connection";
        _setStatus(ConnectionStatus::disconnected);
        return;
    }
    const std::optional<QString> endpoint = endpointUrl(wsUrl, extension, apiKey);
    const QUrl target(endpoint.value_or(QString()), QUrl::StrictMode);
    if (!endpoint || !target.isValid()) {
        // Retrying cannot mend a broken setting: wait for a new one.
        TLOG(lcWs) << "Connection error: Invalid WebSocket URL: "
                   << logging::cut(logging::withoutCredentials(wsUrl));
        _setStatus(ConnectionStatus::disconnected);
        return;
    }
    TLOG(lcWs) << "Connecting to: " << *endpointUrl(wsUrl, extension, apiKey, true);

    // A user name and password in the address go as Basic credentials with
    // the handshake; the address itself is sent without them.
    QNetworkRequest request(target.adjusted(QUrl::RemoveUserInfo));
    if (!target.userName().isEmpty() || !target.password().isEmpty()) {
        const QByteArray credentials =
            (target.userName(QUrl::FullyDecoded) + QLatin1Char(':') + target.password(QUrl::FullyDecoded))
                .toUtf8()
                .toBase64();
        request.setRawHeader("Authorization", "Basic " + credentials);
    }
    // The handshake's time counts from here: a proxy look-up that hangs
    // fails the attempt as a silent server would.
    _handshakeTimer.start();
    _pongTimer.stop();
    // The proxy is asked for off the UI thread (a PAC script may take its
    // time); the connection opens when the answer is back, unless this
    // attempt has been given up meanwhile (the watcher is gone then).
    auto* lookup = new QFutureWatcher<QNetworkProxy>(this);
    _proxyLookup = lookup;
    QObject::connect(lookup, &QFutureWatcher<QNetworkProxy>::finished, this, [this, lookup, request] {
        lookup->deleteLater();
        if (_proxyLookup != lookup) {
            return;
        }
        _proxyLookup = nullptr;
        _open(request, lookup->result());
    });
    lookup->setFuture(network_proxy::lookUp(target));
}

void ThreeCXService::_open(const QNetworkRequest& request, const QNetworkProxy& proxy) {
    _proxyDescription = network_proxy::describe(proxy);
    if (!_proxyDescription.isEmpty()) {
        TLOG(lcWs) << "Through the proxy " << _proxyDescription;
    }

    auto* channel = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    channel->setMaxAllowedIncomingMessageSize(quint64(maxMessageSize));
    channel->setMaxAllowedIncomingFrameSize(quint64(maxMessageSize));
    channel->setProxy(proxy);
    _channel = channel;
    _handshakeSent = false;
    _subscription = {
        QObject::connect(channel, &QWebSocket::connected, this, &ThreeCXService::_onOpened),
        QObject::connect(channel, &QWebSocket::textMessageReceived, this, &ThreeCXService::handleTextMessage),
        QObject::connect(channel, &QWebSocket::binaryMessageReceived, this,
                         &ThreeCXService::handleBinaryMessage),
        QObject::connect(channel, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                         &ThreeCXService::_onError),
        // The first bytes written are the handshake's: the connection (and
        // through a proxy, its tunnel) was up.
        QObject::connect(channel, &QWebSocket::bytesWritten, this, [this] { _handshakeSent = true; }),
        // A failed handshake reports the end before the error; the end is
        // handled one turn later so that the error comes first and counts
        // once.
        QObject::connect(channel, &QWebSocket::disconnected, this,
                         [this, channel] {
                             QTimer::singleShot(0, this, [this, channel] {
                                 if (_channel == channel && !_subscription.isEmpty()) {
                                     _onClosed();
                                 }
                             });
                         }),
    };
    channel->open(request);
    // The status turns to connected when the handshake completes.
    _pingTimer.start();
}

void ThreeCXService::_onAttemptDue() {
    if (_status == ConnectionStatus::disconnected) {
        return;
    }
    TLOG(lcWs) << "Auto-reconnecting (attempt " << _reconnect.attempts() << ")...";
    _cleanup();
    _doConnect();
}

void ThreeCXService::_onOpened() {
    _handshakeTimer.stop();
    _setStatus(ConnectionStatus::connected);
}

void ThreeCXService::_onError(QAbstractSocket::SocketError error) {
    // Qt's words for a proxy's refusal do not always name the proxy.
    const bool proxy = error == QAbstractSocket::ProxyAuthenticationRequiredError ||
                       error == QAbstractSocket::ProxyConnectionRefusedError ||
                       error == QAbstractSocket::ProxyConnectionClosedError ||
                       error == QAbstractSocket::ProxyConnectionTimeoutError ||
                       error == QAbstractSocket::ProxyNotFoundError ||
                       error == QAbstractSocket::ProxyProtocolError;
    TLOG(lcWs) << "Stream error: " << (proxy ? "Proxy error: " : "")
               << logging::cut(_channel ? _channel->errorString() : QString());
    // One loss per connection, whatever else it reports.
    _unsubscribe();
    _connectionLost();
}

void ThreeCXService::_onHandshakeOverdue() {
    const qint64 seconds = handshakeTimeoutSeconds;
    if (_proxyLookup) {
        TLOG(lcWs) << "Stream error: The system's proxy settings gave no answer within " << seconds << "s";
    } else if (_proxyDescription.isEmpty()) {
        TLOG(lcWs) << "Stream error: No answer to the WebSocket handshake within " << seconds << "s";
    } else if (!_handshakeSent) {
        // Accepted by the proxy, then nothing: the tunnel never opened.
        TLOG(lcWs) << "Stream error: Proxy error: No answer from the proxy within " << seconds << "s ("
                   << _proxyDescription << ")";
    } else {
        TLOG(lcWs) << "Stream error: No answer to the WebSocket handshake within " << seconds
                   << "s (through the proxy " << _proxyDescription << ")";
    }
    _unsubscribe();
    _connectionLost();
}

void ThreeCXService::_onClosed() {
    TLOG(lcWs) << "Connection closed";
    _connectionLost();
}

void ThreeCXService::_onPongOverdue() {
    TLOG(lcWs) << "No answer to ping within " << pongTimeoutSeconds << "s, connection lost";
    // Nothing more will come from this connection: stop listening to it so
    // that a late error or close does not schedule a second attempt.
    _unsubscribe();
    _connectionLost();
}

void ThreeCXService::_connectionLost() {
    _pingTimer.stop();
    _pongTimer.stop();
    _handshakeTimer.stop();
    if (_status != ConnectionStatus::disconnected) {
        _setStatus(ConnectionStatus::reconnecting);
        _scheduleReconnect();
    }
}

void ThreeCXService::_sendPing() {
    if (!_channel || _channel->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    if (_channel->sendTextMessage(QStringLiteral(R"({"type":"ping"})")) <= 0) {
        TLOG(lcWs) << "Ping failed: " << _channel->errorString();
        return;
    }
    _health.pingSent();
    if (!_pongTimer.isActive()) {
        _pongTimer.start();
    }
}

void ThreeCXService::_scheduleReconnect() {
    _reconnect.cancel();
    if (_status == ConnectionStatus::disconnected) {
        return;
    }
    const qint64 seconds = _reconnect.scheduleNext();
    TLOG(lcWs) << "Scheduling reconnect attempt " << _reconnect.attempts() << " in " << seconds << "s";
}

void ThreeCXService::_setStatus(ConnectionStatus status) {
    if (status == _status) {
        return;
    }
    const ConnectionStatus before = _status;
    _status = status;
    if (status == ConnectionStatus::connected) {
        _reconnect.succeeded();
    }
    TLOG(lcWs) << "Status changed: " << toString(status);
    if (const auto outage = _health.statusChanged(before, status)) {
        TLOG(lcWs) << "Connection restored after being down for " << durationText(outage->length)
                   << "; calls in that time may have been missed";
    }
    if (onStatusChanged) {
        onStatusChanged(status);
    }
}

void ThreeCXService::_cleanup() {
    _pingTimer.stop();
    _pongTimer.stop();
    _handshakeTimer.stop();
    _unsubscribe();
    if (_channel) {
        QWebSocket* channel = _channel;
        _channel = nullptr;
        if (channel->state() != QAbstractSocket::ConnectedState) {
            // A handshake under way or a connection already lost: nothing
            // to say goodbye on.
            channel->abort();
            channel->deleteLater();
            return;
        }
        // Our close frame, then Qt closes the TCP connection at once, within
        // close(): it does not wait for the server's close frame (the server
        // sees the connection end right after ours), and a service deleted
        // just after disconnect() loses nothing. Only bytes the server does
        // not take keep it open, for closeTimeoutSeconds at most.
        QObject::connect(channel, &QWebSocket::disconnected, channel, &QObject::deleteLater);
        QTimer::singleShot(_timing.secondLength * closeTimeoutSeconds, channel, [channel] {
            channel->abort();
            channel->deleteLater();
        });
        channel->close();
    }
}

void ThreeCXService::_unsubscribe() {
    // A proxy look-up under way belongs to the attempt given up.
    delete _proxyLookup;
    for (const auto& connection : std::as_const(_subscription)) {
        QObject::disconnect(connection);
    }
    _subscription.clear();
}

void ThreeCXService::handleBinaryMessage(const QByteArray&) {
    _pongTimer.stop();
    TLOG(lcWs) << "Error parsing message: binary message, expected a JSON text";
}

void ThreeCXService::handleTextMessage(const QString& message) {
    _health.messageArrived();
    // Anything at all from the server shows the connection is alive.
    _pongTimer.stop();
    try {
        const QByteArray utf8 = message.toUtf8();
        const Json event =
            json_fields::parse(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
        if (!event.is_object()) {
            throw FormatError("expected a JSON object, got " + std::string(event.type_name()));
        }
        const QString type = memberText(event, "type", whole).value_or(QString());
        TLOG(lcWs) << "Received event: type=" << logging::cut(type);

        if (type == u"incoming_call" || type == u"call_enriched") {
            _handleCallEvent(event);
        } else if (type == u"call_processed") {
            TLOG(lcWs) << "Call processed: " << printed(event, "call_id")
                       << " caller=" << printed(event, "caller_number");
            if (onCallProcessed) {
                onCallProcessed(event);
            }
        } else if (type == u"contact_updated") {
            const QString number = memberText(event, "caller_number").value_or(QString());
            const QString name = memberText(event, "caller_name").value_or(QString());
            const QString company = memberText(event, "company").value_or(QString());
            TLOG(lcWs) << "Contact updated: " << logging::cut(number) << " -> " << logging::cut(name);
            if (!number.isEmpty() && onContactUpdated) {
                onContactUpdated(number, name, company);
            }
        } else if (type == u"call_ended") {
            TLOG(lcWs) << "Call ended: " << printed(event, "call_id")
                       << " status=" << printed(event, "status");
        } else if (type == u"pong") {
            _health.pongArrived();
        } else {
            TLOG(lcWs) << "Unknown event type: " << logging::cut(type);
        }
    } catch (const std::exception& e) {
        TLOG(lcWs) << "Error parsing message: " << e.what();
    }
}

void ThreeCXService::_handleCallEvent(const Json& event) {
    const QString eventExtension = memberText(event, "extension").value_or(QString());
    if (!eventExtension.isEmpty() && !extension.isEmpty() && eventExtension != extension) {
        TLOG(lcWs) << "Ignoring call for extension " << logging::cut(eventExtension) << " (we are "
                   << extension << ")";
        return;
    }

    // An empty caller_number does not fall back to phone: only an absent one.
    // Read whole, to be measured: a longer one is no number at all.
    const QString number = memberText(event, "caller_number", whole)
                               .value_or(memberText(event, "phone", whole).value_or(QString()));
    if (number.isEmpty()) {
        TLOG(lcWs) << "No phone number in event, ignoring";
        return;
    }
    if (number.size() > maxPhoneNumberLength) {
        // No telephone number is that long; it would only fill the log, the
        // history and the request's path.
        TLOG(lcWs) << "Ignoring a call whose number is " << number.size() << " characters long";
        return;
    }
    std::optional<QString> name = memberText(event, "caller_name");
    if (!name) {
        name = memberText(event, "name");
    }
    const std::optional<QString> tagName = memberText(event, "tag_name");
    const std::optional<QString> tagColor = memberText(event, "tag_color");
    const std::optional<QString> tagBehavior = memberText(event, "tag_behavior");

    if (tagBehavior == u"suppress") {
        TLOG(lcWs) << "Call from " << number << " suppressed by tag \""
                   << logging::cut(tagName.value_or(QStringLiteral("null"))) << "\"";
        return;
    }

    std::optional<IncomingCall::CustomerData> customerData;
    if (name && !name->isEmpty()) {
        IncomingCall::CustomerData data{{QStringLiteral("name"), Json(name->toStdString())}};
        const auto copy = [&](const char* from, const QString& to) {
            const auto it = event.find(from);
            if (it == event.end() || it->is_null()) {
                return;
            }
            // Any JSON value is taken, with the text in it bounded like the
            // rest of the event; an address too long to open is left out.
            Json value = json_fields::boundedJson(*it, to == u"url");
            if (!value.is_null()) {
                data[to] = std::move(value);
            }
        };
        copy("company", QStringLiteral("company"));
        copy("crm_url", QStringLiteral("url"));
        copy("total_spend", QStringLiteral("total_spend"));
        copy("order_count", QStringLiteral("order_count"));
        customerData = std::move(data);
    }

    const IncomingCall call{
        .phoneNumber = number,
        .callerName = name,
        .timestamp = DateTime::now(),
        .customerData = std::move(customerData),
        .tagName = tagName,
        .tagColor = tagColor,
        .tagBehavior = tagBehavior,
    };
    TLOG(lcWs) << "Triggering incoming call: " << number
               << " (tag: " << logging::cut(tagName.value_or(QStringLiteral("null")))
               << ", has customer data: " << (call.customerData ? "true" : "false") << ")";
    if (onIncomingCall) {
        onIncomingCall(call);
    }
}

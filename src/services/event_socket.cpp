#include "services/event_socket.h"

#include "services/http_request.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QtEndian>

namespace {

// The close codes this end sends when the server breaks the rules.
constexpr quint16 protocolError = 1002;
constexpr quint16 invalidText = 1007;
constexpr quint16 messageTooLarge = 1009;

QByteArray randomBytes(qsizetype count) {
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), count / 4);
    return bytes;
}

// The value the server must answer a handshake key with.
QByteArray acceptFor(const QByteArray& key) {
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
        .toBase64();
}

bool hasToken(QByteArrayView list, QByteArrayView token) {
    for (const QByteArrayView item : list.toByteArray().split(',')) {
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

EventSocket::EventSocket(qint64 maxMessageSize, QObject* parent)
    : QObject(parent)
    , _maxMessageSize(maxMessageSize) {
    _handshakeTimer.setSingleShot(true);
    _handshakeTimer.setInterval(handshakeTimeout);
    connect(&_handshakeTimer, &QTimer::timeout, this,
            [this] { _fail(QStringLiteral("No answer to the WebSocket handshake")); });
}

EventSocket::~EventSocket() {
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
}

void EventSocket::open(const QUrl& url) {
    if (_state != State::unconnected) {
        return;
    }
    _url = url;
    _error.clear();
    _buffer.clear();
    _taken = 0;
    _message.clear();
    _messageOpcode = 0;
    _closeSent = false;
    _state = State::connecting;

    const QString scheme = url.scheme();
    const bool tls = scheme == u"wss";
    if ((!tls && scheme != u"ws") || url.host().isEmpty()) {
        // Told after the caller has had the chance to connect to the signals.
        QTimer::singleShot(0, this, [this, url] {
            _fail(QStringLiteral("Unsupported URL: %1").arg(url.toString(QUrl::RemoveUserInfo)));
        });
        return;
    }
    if (tls && !QSslSocket::supportsSsl()) {
        QTimer::singleShot(0, this, [this] { _fail(QStringLiteral("TLS is not available")); });
        return;
    }
    QAbstractSocket* socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
    _socket = socket;
    connect(socket, &QIODevice::readyRead, this, &EventSocket::_read);
    // The socket's error and end are handled one turn later (in the order
    // they came): it may report them from inside a write made while a frame
    // is being read.
    connect(socket, &QAbstractSocket::errorOccurred, this, &EventSocket::_socketError, Qt::QueuedConnection);
    connect(
        socket, &QAbstractSocket::disconnected, this,
        [this] {
            _read();
            if (_state == State::connecting) {
                _fail(QStringLiteral("The server closed the connection during the WebSocket handshake"));
            } else {
                _end();
            }
        },
        Qt::QueuedConnection);
    _handshakeTimer.start();
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(socket);
        connect(ssl, &QSslSocket::encrypted, this, &EventSocket::_sendHandshake);
        ssl->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    } else {
        connect(socket, &QAbstractSocket::connected, this, &EventSocket::_sendHandshake);
        socket->connectToHost(url.host(), quint16(url.port(80)));
    }
}

void EventSocket::_sendHandshake() {
    if (!_socket || _state != State::connecting) {
        return;
    }
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    _key = randomBytes(16).toBase64();
    QByteArray request = "GET " + http_request::target(_url) + " HTTP/1.1\r\nHost: " +
                         http_request::hostHeader(_url) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + _key +
                         "\r\nSec-WebSocket-Version: 13\r\n";
    request += http_request::credentialsLine(_url);
    request += "\r\n";
    _socket->write(request);
    _socket->flush();
}

bool EventSocket::sendTextMessage(const QString& message) {
    if (_state != State::connected || !_socket) {
        _error = QStringLiteral("The connection is not open");
        return false;
    }
    _sendFrame(text, message.toUtf8());
    return true;
}

void EventSocket::close() {
    if (_state == State::connected) {
        _sendFrame(closing, {});
        _closeSent = true;
        _state = State::closing;
        _socket->flush();
        _socket->disconnectFromHost();
        return;
    }
    abort();
}

void EventSocket::abort() {
    if (_state == State::unconnected) {
        return;
    }
    if (_socket) {
        _socket->abort();
    }
    _end();
}

void EventSocket::_sendFrame(quint8 opcode, QByteArrayView payload) {
    if (!_socket) {
        return;
    }
    // Every frame from a client is masked (RFC 6455, 5.3).
    const qsizetype size = payload.size();
    QByteArray frame;
    frame.reserve(14 + size);
    frame += char(0x80 | opcode);
    if (size < 126) {
        frame += char(0x80 | size);
    } else if (size <= 0xFFFF) {
        frame += char(0x80 | 126);
        frame += char(size >> 8);
        frame += char(size & 0xFF);
    } else {
        frame += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += char((quint64(size) >> shift) & 0xFF);
        }
    }
    const QByteArray mask = randomBytes(4);
    frame += mask;
    for (qsizetype i = 0; i < size; ++i) {
        frame += char(payload[i] ^ mask[i % 4]);
    }
    _socket->write(frame);
    _socket->flush();
}

void EventSocket::_read() {
    if (!_socket || _state == State::unconnected) {
        return;
    }
    if (_state == State::closing) {
        _socket->skip(_socket->bytesAvailable()); // nothing more is read after a close
        return;
    }
    _buffer += _socket->readAll();
    const QPointer<EventSocket> alive(this);
    if (_state == State::connecting && !_readHandshake()) {
        return;
    }
    // A message handler may end the connection, or this object.
    while (alive && _state == State::connected && _readFrame()) {
    }
    if (alive && _taken > 0) {
        _buffer.remove(0, _taken);
        _taken = 0;
    }
}

bool EventSocket::_readHandshake() {
    const qsizetype end = _buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (_buffer.size() > maxHandshakeSize) {
            _fail(QStringLiteral("WebSocket handshake failed: the answer's header is too large"));
        }
        return false;
    }
    const QList<QByteArray> lines = _buffer.left(end).split('\n');
    _taken = end + 4;
    const QList<QByteArray> status = lines.first().trimmed().split(' ');
    if (status.size() < 2 || !status[0].startsWith("HTTP/1.")) {
        _fail(QStringLiteral("WebSocket handshake failed: not an HTTP answer"));
        return false;
    }
    if (status[1] != "101") {
        const QByteArray statusText = lines.first().trimmed().mid(status[0].size() + 1);
        _fail(QStringLiteral("WebSocket handshake failed: %1").arg(QString::fromLatin1(statusText)));
        return false;
    }
    QByteArray upgrade, connection, accept, extensions, protocol;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade") {
            upgrade = value;
        } else if (name == "connection") {
            connection = value;
        } else if (name == "sec-websocket-accept") {
            accept = value;
        } else if (name == "sec-websocket-extensions") {
            extensions = value;
        } else if (name == "sec-websocket-protocol") {
            protocol = value;
        }
    }
    if (upgrade.compare("websocket", Qt::CaseInsensitive) != 0 || !hasToken(connection, "upgrade")) {
        _fail(QStringLiteral("WebSocket handshake failed: the server did not switch to WebSocket"));
        return false;
    }
    if (accept != acceptFor(_key)) {
        _fail(QStringLiteral("WebSocket handshake failed: the server's accept key is wrong"));
        return false;
    }
    if (!extensions.isEmpty() || !protocol.isEmpty()) {
        // Neither was asked for: the frames that follow could not be read.
        _fail(QStringLiteral("WebSocket handshake failed: the server chose an extension or protocol"));
        return false;
    }
    _handshakeTimer.stop();
    _state = State::connected;
    const QPointer<EventSocket> alive(this);
    Q_EMIT connected();
    return alive && _state == State::connected;
}

bool EventSocket::_readFrame() {
    const auto* data = reinterpret_cast<const uchar*>(_buffer.constData()) + _taken;
    const qsizetype available = _buffer.size() - _taken;
    if (available < 2) {
        return false;
    }
    const bool final = data[0] & 0x80;
    const quint8 opcode = data[0] & 0x0F;
    if (data[0] & 0x70) {
        _fail(QStringLiteral("WebSocket protocol error: reserved bits set"), protocolError);
        return false;
    }
    if (data[1] & 0x80) {
        _fail(QStringLiteral("WebSocket protocol error: a masked frame from the server"), protocolError);
        return false;
    }
    qsizetype header = 2;
    quint64 length = data[1] & 0x7F;
    if (length == 126) {
        if (available < 4) {
            return false;
        }
        length = qFromBigEndian<quint16>(data + 2);
        header = 4;
    } else if (length == 127) {
        if (available < 10) {
            return false;
        }
        length = qFromBigEndian<quint64>(data + 2);
        header = 10;
    }
    const bool control = opcode & 0x8;
    if (control) {
        if (opcode != closing && opcode != ping && opcode != pong) {
            _fail(QStringLiteral("WebSocket protocol error: unknown opcode %1").arg(opcode), protocolError);
            return false;
        }
        if (!final || length > 125) {
            _fail(QStringLiteral("WebSocket protocol error: a control frame fragmented or too long"),
                  protocolError);
            return false;
        }
    } else if (opcode != continuation && opcode != text && opcode != binary) {
        _fail(QStringLiteral("WebSocket protocol error: unknown opcode %1").arg(opcode), protocolError);
        return false;
    } else if ((opcode == continuation) != (_messageOpcode != 0)) {
        _fail(QStringLiteral("WebSocket protocol error: fragments out of order"), protocolError);
        return false;
    } else if (length > quint64(_maxMessageSize) || quint64(_message.size()) + length > quint64(_maxMessageSize)) {
        // Refused before it is read: a message may not fill the memory.
        _fail(QStringLiteral("WebSocket message larger than %1 bytes").arg(_maxMessageSize), messageTooLarge);
        return false;
    }
    if (quint64(available - header) < length) {
        return false;
    }
    QByteArray payload(reinterpret_cast<const char*>(data + header), qsizetype(length));
    _taken += header + qsizetype(length);
    _takeFrame(opcode, final, std::move(payload));
    return true;
}

void EventSocket::_takeFrame(quint8 opcode, bool final, QByteArray payload) {
    switch (opcode) {
    case ping:
        if (!_closeSent) {
            _sendFrame(pong, payload);
        }
        return;
    case pong:
        return;
    case closing:
        // Answered with the server's own code, then the connection ends.
        if (!_closeSent) {
            _sendFrame(closing, payload.left(2));
            _closeSent = true;
        }
        _state = State::closing;
        _socket->flush();
        _socket->disconnectFromHost();
        return;
    default:
        break;
    }
    if (_state != State::connected) {
        return; // closing: what still comes is not read
    }
    if (opcode != continuation) {
        _messageOpcode = opcode;
    }
    _message += payload;
    if (!final) {
        return;
    }
    const QByteArray message = std::exchange(_message, QByteArray());
    const quint8 kind = std::exchange(_messageOpcode, quint8(0));
    if (kind == binary) {
        Q_EMIT binaryMessageReceived(message);
        return;
    }
    QStringDecoder decode(QStringConverter::Utf8,
                          QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString textMessage = decode(message);
    if (decode.hasError()) {
        _fail(QStringLiteral("WebSocket text message not in UTF-8"), invalidText);
        return;
    }
    Q_EMIT textMessageReceived(textMessage);
}

void EventSocket::_closeWith(quint16 code) {
    if (!_socket || _closeSent || _state != State::connected) {
        return;
    }
    char payload[2];
    qToBigEndian(code, payload);
    _sendFrame(closing, QByteArrayView(payload, 2));
    _closeSent = true;
}

void EventSocket::_socketError() {
    if (!_socket || _state == State::unconnected) {
        return;
    }
    if (_socket->error() == QAbstractSocket::RemoteHostClosedError && _state != State::connecting) {
        return; // the end, told by `disconnected`
    }
    _fail(_socket->errorString());
}

void EventSocket::_fail(const QString& reason, quint16 closeCode) {
    if (_state == State::unconnected) {
        return;
    }
    if (closeCode != 0) {
        _closeWith(closeCode);
    }
    _error = reason;
    const QPointer<EventSocket> alive(this);
    Q_EMIT errorOccurred();
    if (alive) {
        _end();
    }
}

void EventSocket::_end() {
    if (_state == State::unconnected) {
        return;
    }
    _state = State::unconnected;
    _handshakeTimer.stop();
    if (QAbstractSocket* socket = _socket) {
        _socket = nullptr;
        socket->disconnect(this);
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            // A close frame still on its way goes out before the end.
            socket->disconnectFromHost();
        }
        socket->deleteLater();
    }
    _buffer.clear();
    _taken = 0;
    _message.clear();
    _messageOpcode = 0;
    Q_EMIT disconnected();
}

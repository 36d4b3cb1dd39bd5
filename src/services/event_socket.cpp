/*
 * Runs the client side of a WebSocket connection over a plain or TLS socket: an HTTP upgrade
 * request, then masked frames out and decoded messages in. open() starts the connection and the
 * callback it passes on sends the request; after that, arriving bytes drive _read(), which
 * collects the server's answer first and then feeds the frame reader, whose messages go to
 * _take(). One state, from unconnected through connecting, connected and possibly closing back to
 * unconnected, decides what each method may do. Failures pass through _fail(), which reports the
 * error before _end() releases the socket and announces the end.
 */
#include "services/event_socket.h"

#include "services/http_request.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtEndian>

namespace {

// The generator fills whole 32-bit words, so the count must be a multiple of 4: the handshake
// key's 16 bytes take four words, a frame mask one. With 6, the last two bytes would stay
// uninitialised.
QByteArray randomBytes(qsizetype count) {
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), count / 4);
    return bytes;
}

// The value the server must answer a handshake key with.
QByteArray acceptFor(const QByteArray& key) {
    // The key is hashed as the base64 text that was sent, not as its 16 raw bytes, followed by the
    // GUID that RFC 6455 fixes.
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
        .toBase64();
}

// A Connection header may list several values, as in "keep-alive, Upgrade", so each item is
// trimmed and compared whole, ignoring case.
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
    , _maxMessageSize(maxMessageSize)
    , _reader(maxMessageSize) {
    _handshakeTimer.setSingleShot(true);
    _handshakeTimer.setInterval(handshakeTimeout);
    connect(&_handshakeTimer, &QTimer::timeout, this,
            [this] { _fail(QStringLiteral("No answer to the WebSocket handshake")); });
}

EventSocket::~EventSocket() {
    // Aborting can make the socket emit signals; cutting the connections first keeps them from
    // reaching an object that is being destroyed.
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
}

void EventSocket::open(const QUrl& url) {
    // A connection in progress is left alone: to open another one, the caller must first wait for
    // its end or abort it.
    if (_state != State::unconnected) {
        return;
    }
    _url = url;
    _error.clear();
    _answer.clear();
    // A fresh reader, so that a frame cut short on the last connection is not joined to the first
    // bytes of this one.
    _reader = WebSocketReader(_maxMessageSize);
    _closeSent = false;
    // Set before the URL is checked, because _fail() does nothing while the state is unconnected
    // and the delayed reports below would be lost.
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
            // Bytes that came just before the end may still be buffered, so they are read first.
            // That can change the state, which is why it is looked at afterwards.
            _read();
            if (_state == State::connecting) {
                _fail(QStringLiteral("The server closed the connection during the WebSocket handshake"));
            } else {
                _end();
            }
        },
        Qt::QueuedConnection);
    // One time limit covers connecting, the TLS handshake and the server's answer; it stops once
    // the answer is accepted or the connection ends.
    _handshakeTimer.start();
    http_request::connectToServer(socket, url, tls, this, [this] { _sendHandshake(); });
}

void EventSocket::_sendHandshake() {
    // The attempt may have timed out or been aborted before the socket was ready.
    if (!_socket || _state != State::connecting) {
        return;
    }
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Kept until the answer comes, whose accept value is computed from it.
    _key = randomBytes(16).toBase64();
    QByteArray request = "GET " + http_request::target(_url) +
                         " HTTP/1.1\r\nHost: " + http_request::hostHeader(_url) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + _key +
                         "\r\nSec-WebSocket-Version: 13\r\n";
    // The line after this adds the blank line that ends the header, so what is added here must be
    // empty or bring its own line end.
    request += http_request::credentialsLine(_url);
    request += "\r\n";
    _socket->write(request);
    _socket->flush();
}

// True means the frame was handed to the socket, not that the server has it. A refusal sets the
// error text but emits no signal.
bool EventSocket::sendTextMessage(const QString& message) {
    if (_state != State::connected || !_socket) {
        _error = QStringLiteral("The connection is not open");
        return false;
    }
    _sendFrame(text, message.toUtf8());
    return true;
}

// An open connection says goodbye with an empty close frame, and its end is announced later, when
// the socket has disconnected. In other states, including a close already under way, it ends at
// once.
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
    // The longest header is 14 bytes: 2 fixed, 8 of extended length and 4 of mask.
    frame.reserve(14 + size);
    frame += char(0x80 | opcode);
    // The high bit marks the payload as masked; the rest is the length, or 126 or 127 when 2 or 8
    // length bytes follow, high byte first. A size of 5 gives 0x85; 300 gives 0xFE 0x01 0x2C.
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
    QByteArray data = _socket->readAll();
    if (_state == State::connecting) {
        _answer += data;
        // _readHandshake() passes on whatever follows the header itself, so these bytes must not
        // be fed a second time below.
        data.clear();
        if (!_readHandshake()) {
            return;
        }
    }
    _reader.feed(data);
    // A message handler may end the connection, or this object.
    const QPointer<EventSocket> alive(this);
    while (alive && _state == State::connected) {
        const WebSocketReader::Message message = _reader.next();
        // No message means either that the rest of a frame has yet to arrive or that the reader
        // has given up on the stream.
        if (message.kind == WebSocketReader::Kind::none) {
            if (_reader.hasFailed()) {
                _fail(_reader.error(), _reader.closeCode());
            }
            return;
        }
        _take(message);
    }
}

// Returns true when frames may be read now. False means that more of the header is needed, that
// the handshake failed, or that a handler of connected() ended things.
bool EventSocket::_readHandshake() {
    const qsizetype end = _answer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (_answer.size() > maxHandshakeSize) {
            _fail(QStringLiteral("WebSocket handshake failed: the answer's header is too large"));
        }
        return false;
    }
    // Splitting at the line feed leaves a carriage return on the lines, which the trimming below
    // removes.
    const QList<QByteArray> lines = _answer.left(end).split('\n');
    // What follows the answer is the first frames.
    _reader.feed(QByteArrayView(_answer).sliced(end + 4));
    // Cleared after the feed, which reads this buffer through a view.
    _answer.clear();
    const QList<QByteArray> status = lines.first().trimmed().split(' ');
    if (status.size() < 2 || !status[0].startsWith("HTTP/1.")) {
        _fail(QStringLiteral("WebSocket handshake failed: not an HTTP answer"));
        return false;
    }
    if (status[1] != "101") {
        // "HTTP/1.1 403 Forbidden" is reported as "403 Forbidden": the 8 characters of the version
        // and one space are skipped.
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
    // The timer and state are settled before the signal, so that a handler can send its first
    // message straight away.
    _handshakeTimer.stop();
    _state = State::connected;
    const QPointer<EventSocket> alive(this);
    Q_EMIT connected();
    return alive && _state == State::connected;
}

void EventSocket::_take(const WebSocketReader::Message& message) {
    switch (message.kind) {
    case WebSocketReader::Kind::ping:
        _sendFrame(pong, message.payload);
        return;
    case WebSocketReader::Kind::pong:
    case WebSocketReader::Kind::none:
        return;
    // A payload of code 1000 and the text "bye" is answered with its first two bytes, an empty one
    // with an empty frame.
    case WebSocketReader::Kind::close:
        // Answered with the server's own code, then the connection ends.
        _sendFrame(closing,
                   QByteArrayView(message.payload).first(qMin(message.payload.size(), qsizetype(2))));
        _closeSent = true;
        _state = State::closing;
        _socket->flush();
        _socket->disconnectFromHost();
        return;
    case WebSocketReader::Kind::binary:
        Q_EMIT binaryMessageReceived(message.payload);
        return;
    case WebSocketReader::Kind::text:
        Q_EMIT textMessageReceived(message.text);
        return;
    }
}

void EventSocket::_closeWith(quint16 code) {
    if (!_socket || _closeSent || _state != State::connected) {
        return;
    }
    char payload[2];
    // The code travels high byte first: 1002 becomes 0x03 0xEA.
    qToBigEndian(code, payload);
    _sendFrame(closing, QByteArrayView(payload, 2));
    _closeSent = true;
}

void EventSocket::_socketError() {
    if (!_socket || _state == State::unconnected) {
        return;
    }
    // Qt reports the server's closing as an error too, but once the handshake is done that is an
    // ordinary end.
    if (_socket->error() != QAbstractSocket::RemoteHostClosedError) {
        _fail(_socket->errorString());
    } else if (_state == State::connecting) {
        _fail(QStringLiteral("The server closed the connection during the WebSocket handshake"));
    }
    // Otherwise the end, told by `disconnected`.
}

void EventSocket::_fail(const QString& reason, quint16 closeCode) {
    if (_state == State::unconnected) {
        return;
    }
    // The close frame needs the socket, which _end() gives up; a code of 0 means that none is
    // sent.
    if (closeCode != 0) {
        _closeWith(closeCode);
    }
    _error = reason;
    const QPointer<EventSocket> alive(this);
    // The state is not yet unconnected here, so a handler that calls open() is ignored;
    // reconnecting has to wait for disconnected().
    Q_EMIT errorOccurred();
    if (alive) {
        _end();
    }
}

void EventSocket::_end() {
    if (_state == State::unconnected) {
        return;
    }
    // State and socket are reset before the signal at the end, so its handler can open a new
    // connection, and a second call for the same end returns early.
    _state = State::unconnected;
    _handshakeTimer.stop();
    if (QAbstractSocket* socket = _socket) {
        _socket = nullptr;
        socket->disconnect(this);
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            // A close frame still on its way goes out before the end.
            socket->disconnectFromHost();
        }
        // Deleted later because this may be running inside one of the socket's own signals.
        socket->deleteLater();
    }
    _answer.clear();
    Q_EMIT disconnected();
}

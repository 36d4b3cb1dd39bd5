#include "services/http_client.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <charconv>

namespace {

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// True when a comma-separated header value lists the token (any case).
bool listsToken(const QByteArray& value, QByteArrayView token) {
    for (const QByteArray& part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

std::optional<qint64> parseNumber(QByteArrayView text, int base) {
    qint64 value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value, base);
    if (text.isEmpty() || error != std::errc() || at != end || value < 0) {
        return std::nullopt;
    }
    return value;
}

// The Host header: the port only when it is not the scheme's own.
QByteArray hostHeader(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    const int defaultPort = url.scheme() == u"https" ? 443 : 80;
    if (url.port(defaultPort) != defaultPort) {
        host += ':' + QByteArray::number(url.port());
    }
    return host;
}

} // namespace

HttpReply::HttpReply(HttpClient* client, QByteArray method, QUrl url,
                     QList<QPair<QByteArray, QByteArray>> headers, QByteArray body, qint64 maxBodySize)
    : _client(client)
    , _method(std::move(method))
    , _url(std::move(url))
    , _requestHeaders(std::move(headers))
    , _requestBody(std::move(body))
    , _maxBodySize(maxBodySize) {}

HttpReply::~HttpReply() {
    abort();
}

QByteArray HttpReply::header(QByteArrayView name) const {
    for (const auto& [key, value] : _headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

void HttpReply::abort() {
    if (_state != State::finished) {
        _releaseSocket(false);
        _state = State::finished;
    }
}

void HttpReply::_start() {
    const QString scheme = _url.scheme();
    if ((scheme != u"http" && scheme != u"https") || _url.host().isEmpty()) {
        _fail(QStringLiteral("Unsupported URL: %1").arg(_url.toString(QUrl::RemoveUserInfo)));
        return;
    }
    for (const auto& [name, value] : _requestHeaders) {
        if (value.contains('\r') || value.contains('\n') || name.contains('\r') || name.contains('\n') ||
            name.contains(':')) {
            _fail(QStringLiteral("Invalid header: %1").arg(QString::fromLatin1(name)));
            return;
        }
    }
    _state = State::connecting;
    _answerStarted = false;
    if (QAbstractSocket* idle = _client ? _client->takeIdle(HttpClient::originOf(_url)) : nullptr) {
        _useSocket(idle, true);
        _send();
        return;
    }
    const bool tls = scheme == u"https";
    if (tls && !QSslSocket::supportsSsl()) {
        _fail(QStringLiteral("TLS is not available"));
        return;
    }
    QAbstractSocket* socket = tls ? new QSslSocket(_client.data()) : new QTcpSocket(_client.data());
    _useSocket(socket, false);
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(socket);
        connect(ssl, &QSslSocket::encrypted, this, &HttpReply::_send);
        ssl->connectToHostEncrypted(_url.host(), quint16(_url.port(443)));
    } else {
        connect(socket, &QAbstractSocket::connected, this, &HttpReply::_send);
        socket->connectToHost(_url.host(), quint16(_url.port(80)));
    }
}

void HttpReply::_useSocket(QAbstractSocket* socket, bool reused) {
    _socket = socket;
    _reusedSocket = reused;
    connect(socket, &QIODevice::readyRead, this, &HttpReply::_read);
    connect(socket, &QAbstractSocket::disconnected, this, &HttpReply::_socketClosed);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            _socketClosed();
        } else if (_socket) {
            if (_reusedSocket && !_answerStarted) {
                _releaseSocket(false);
                _start(); // a kept connection that had gone stale: once more on a new one
            } else {
                _fail(_socket->errorString());
            }
        }
    });
}

void HttpReply::_send() {
    if (!_socket || _state != State::connecting) {
        return;
    }
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QByteArray target = _url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) {
        target = "/";
    }
    if (_url.hasQuery()) {
        target += '?' + _url.query(QUrl::FullyEncoded).toLatin1();
    }
    QByteArray request = _method + ' ' + target + " HTTP/1.1\r\nHost: " + hostHeader(_url) + "\r\n";
    for (const auto& [name, value] : _requestHeaders) {
        request += name + ": " + value + "\r\n";
    }
    if (!_url.userName().isEmpty()) {
        // A user name and password in the URL are the server's (or its
        // proxy's) Basic credentials, as other HTTP clients take them.
        const QByteArray credentials =
            (_url.userName(QUrl::FullyDecoded) + u':' + _url.password(QUrl::FullyDecoded)).toUtf8();
        request += "Authorization: Basic " + credentials.toBase64() + "\r\n";
    }
    if (!_requestBody.isEmpty() || _method == "POST") {
        request += "Content-Length: " + QByteArray::number(_requestBody.size()) + "\r\n";
    }
    request += "\r\n";
    request += _requestBody;
    _state = State::statusLine;
    _socket->write(request);
    if (_socket->bytesAvailable() > 0) {
        _read();
    }
}

void HttpReply::_read() {
    if (!_socket || _state == State::finished || _state == State::connecting) {
        return;
    }
    const QByteArray data = _socket->readAll();
    if (data.isEmpty()) {
        return;
    }
    _answerStarted = true;
    if (_bufferStart == _buffer.size()) {
        _buffer = data;
        _bufferStart = 0;
    } else {
        _buffer.append(data);
    }
    if (_parse()) {
        _buffer.remove(0, _bufferStart);
        _bufferStart = 0;
    }
}

bool HttpReply::_takeLine(QByteArray& line) {
    const qsizetype end = _buffer.indexOf('\n', _bufferStart);
    if (end < 0) {
        if (_buffer.size() - _bufferStart > HttpClient::maxHeaderSize) {
            _fail(QStringLiteral("Answer headers too large"));
        }
        return false;
    }
    qsizetype length = end - _bufferStart;
    if (length > 0 && _buffer.at(end - 1) == '\r') {
        --length;
    }
    line = _buffer.mid(_bufferStart, length);
    _bufferStart = end + 1;
    return true;
}

bool HttpReply::_parse() {
    QByteArray line;
    while (_state != State::finished) {
        const qint64 available = _buffer.size() - _bufferStart;
        switch (_state) {
        case State::statusLine:
            if (!_takeLine(line)) {
                return _state != State::finished;
            }
            if (!_readStatusLine(line)) {
                return false;
            }
            break;
        case State::headers:
            if (!_takeLine(line)) {
                return _state != State::finished;
            }
            if (line.isEmpty()) {
                if (!_endOfHeaders()) {
                    return false;
                }
            } else {
                _readHeaderLine(line);
            }
            break;
        case State::body:
        case State::chunkData: {
            if (available == 0) {
                return true;
            }
            const qint64 taken =
                _bodyLength == BodyLength::untilClose ? available : qMin(available, _remaining);
            _appendBody(_buffer.constData() + _bufferStart, taken);
            _bufferStart += taken;
            if (_state == State::finished) {
                return false;
            }
            if (_bodyLength != BodyLength::untilClose) {
                _remaining -= taken;
                if (_remaining == 0) {
                    if (_state == State::chunkData) {
                        _state = State::chunkEnd;
                    } else {
                        _complete();
                    }
                }
            }
            break;
        }
        case State::chunkSize: {
            if (!_takeLine(line)) {
                return _state != State::finished;
            }
            const qsizetype extension = line.indexOf(';');
            const std::optional<qint64> size = parseNumber(
                QByteArrayView(line).first(extension < 0 ? line.size() : extension).trimmed(), 16);
            if (!size) {
                _fail(QStringLiteral("Malformed chunked answer"));
                return false;
            }
            if (*size > _maxBodySize - _body.size()) {
                _tooLarge = true;
                _fail(QStringLiteral("Answer too large"));
                return false;
            }
            _remaining = *size;
            _state = *size == 0 ? State::trailers : State::chunkData;
            break;
        }
        case State::chunkEnd:
            if (!_takeLine(line)) {
                return _state != State::finished;
            }
            if (!line.isEmpty()) {
                _fail(QStringLiteral("Malformed chunked answer"));
                return false;
            }
            _state = State::chunkSize;
            break;
        case State::trailers:
            if (!_takeLine(line)) {
                return _state != State::finished;
            }
            if (line.isEmpty()) {
                _complete();
            }
            break;
        case State::connecting:
        case State::finished:
            return false;
        }
    }
    return false;
}

bool HttpReply::_readStatusLine(const QByteArray& line) {
    // "HTTP/1.1 200 OK"; the reason may be empty.
    const QList<QByteArray> parts = line.split(' ');
    const qint64 status =
        parts.size() >= 2 && parts[1].size() == 3 ? parseNumber(parts[1], 10).value_or(0) : 0;
    if (!line.startsWith("HTTP/1.") || status < 100) {
        _fail(QStringLiteral("Malformed answer"));
        return false;
    }
    _status = int(status);
    _http10 = line.startsWith("HTTP/1.0");
    const qsizetype reasonAt = line.indexOf(' ', line.indexOf(' ') + 1);
    _reason = reasonAt < 0 ? QByteArray() : line.mid(reasonAt + 1);
    _headers.clear();
    _state = State::headers;
    return true;
}

void HttpReply::_readHeaderLine(const QByteArray& line) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
        _headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
}

bool HttpReply::_endOfHeaders() {
    if (_status < 200) {
        _state = State::statusLine; // an interim answer: the real one follows
        return true;
    }
    const QByteArray location = header("Location");
    if (isRedirect(_status) && !location.isEmpty() && _redirectsLeft > 0) {
        const QUrl target = _url.resolved(QUrl::fromEncoded(location));
        if (target.isValid() && HttpClient::originOf(target) == HttpClient::originOf(_url)) {
            --_redirectsLeft;
            _releaseSocket(false);
            if (_status == 303 || ((_status == 301 || _status == 302) && _method == "POST")) {
                _method = "GET";
                _requestBody.clear();
            }
            _url = target;
            _buffer.clear();
            _bufferStart = 0;
            _start();
            return false;
        }
        // Anywhere else: the redirect itself is the answer.
    }
    const QByteArray length = header("Content-Length");
    if (_method == "HEAD" || _status == 204 || _status == 304) {
        _bodyLength = BodyLength::none;
    } else if (listsToken(header("Transfer-Encoding"), "chunked")) {
        _bodyLength = BodyLength::chunked;
    } else if (!length.isEmpty()) {
        _bodyLength = BodyLength::fixed;
        const std::optional<qint64> size = parseNumber(length, 10);
        if (!size) {
            _fail(QStringLiteral("Malformed answer"));
            return false;
        }
        if (*size > _maxBodySize) {
            _tooLarge = true;
            _fail(QStringLiteral("Answer too large"));
            return false;
        }
        _remaining = *size;
    } else {
        _bodyLength = BodyLength::untilClose;
    }
    switch (_bodyLength) {
    case BodyLength::none:
        _complete();
        return false;
    case BodyLength::fixed:
        if (_remaining == 0) {
            _complete();
            return false;
        }
        _body.reserve(_remaining);
        _state = State::body;
        return true;
    case BodyLength::chunked:
        _state = State::chunkSize;
        return true;
    case BodyLength::untilClose:
        _state = State::body;
        return true;
    }
    return true;
}

void HttpReply::_appendBody(const char* data, qint64 size) {
    if (size > _maxBodySize - _body.size()) {
        _tooLarge = true;
        _fail(QStringLiteral("Answer too large"));
        return;
    }
    _body.append(data, size);
}

void HttpReply::_complete() {
    const bool reusable = !_http10 && !listsToken(header("Connection"), "close") &&
                          _bodyLength != BodyLength::untilClose && _bufferStart == _buffer.size();
    _releaseSocket(reusable);
    _state = State::finished;
    Q_EMIT finished();
}

void HttpReply::_socketClosed() {
    if (!_socket || _state == State::finished) {
        return;
    }
    _read();
    if (_state == State::finished) {
        return;
    }
    if (_state == State::body && _bodyLength == BodyLength::untilClose) {
        _complete();
    } else if (_reusedSocket && !_answerStarted) {
        _releaseSocket(false);
        _start();
    } else {
        _fail(QStringLiteral("Connection closed before the answer was complete"));
    }
}

void HttpReply::_fail(const QString& error) {
    _error = error;
    _releaseSocket(false);
    _state = State::finished;
    Q_EMIT finished();
}

void HttpReply::_releaseSocket(bool reusable) {
    QAbstractSocket* socket = _socket;
    if (!socket) {
        return;
    }
    _socket = nullptr;
    socket->disconnect(this);
    if (reusable && _client) {
        _client->keepIdle(HttpClient::originOf(_url), socket);
    } else {
        socket->abort();
        socket->deleteLater();
    }
}

HttpClient::HttpClient(QObject* parent)
    : QObject(parent) {}

HttpClient::~HttpClient() {
    closeIdleConnections();
}

QString HttpClient::originOf(const QUrl& url) {
    const int port = url.port(url.scheme() == u"https" ? 443 : 80);
    return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') + QString::number(port);
}

HttpReply* HttpClient::get(const QUrl& url, const Headers& headers, qint64 maxBodySize) {
    auto* reply = new HttpReply(this, "GET", url, headers, {}, maxBodySize);
    reply->_start();
    return reply;
}

HttpReply* HttpClient::post(const QUrl& url, const Headers& headers, const QByteArray& body,
                            qint64 maxBodySize) {
    auto* reply = new HttpReply(this, "POST", url, headers, body, maxBodySize);
    reply->_start();
    return reply;
}

QAbstractSocket* HttpClient::takeIdle(const QString& origin) {
    while (QAbstractSocket* socket = _idle.take(origin)) {
        socket->disconnect(this);
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) {
            return socket;
        }
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

void HttpClient::keepIdle(const QString& origin, QAbstractSocket* socket) {
    // Two kept per server are plenty: a call's fetch and a quick-add.
    if (_idle.count(origin) >= 2) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    _idle.insert(origin, socket);
    // Closed by the server while idle, or sent something unasked: gone.
    const auto drop = [this, origin, socket] {
        _idle.remove(origin, socket);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    };
    connect(socket, &QAbstractSocket::disconnected, this, drop);
    connect(socket, &QIODevice::readyRead, this, drop);
    connect(socket, &QAbstractSocket::errorOccurred, this, drop);
}

void HttpClient::closeIdleConnections() {
    for (QAbstractSocket* socket : std::as_const(_idle)) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    _idle.clear();
}

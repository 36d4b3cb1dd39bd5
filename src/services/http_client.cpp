/*
 * Carries a request from URL to answer over sockets that can be used again. HttpReply::_start()
 * takes an idle socket from the client or opens a new one, _send() writes the request, and _read()
 * feeds the bytes to the parser until _answered() or _finish() ends the attempt. A redirect, or a
 * kept connection that ends before answering, runs _start() again on the same reply. HttpClient
 * holds the idle sockets in _idle by origin; a socket belongs either to one reply or to that
 * store, and its signal connections are changed at each handover.
 */
#include "services/http_client.h"

#include "services/http_request.h"

#include <QSslSocket>
#include <QTcpSocket>

namespace {

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

HttpReply::HttpReply(HttpClient* client, QByteArray method, QUrl url,
                     QList<QPair<QByteArray, QByteArray>> headers, QByteArray body, qint64 maxBodySize)
    : _client(client)
    , _method(std::move(method))
    , _url(std::move(url))
    , _requestHeaders(std::move(headers))
    , _requestBody(std::move(body))
    , _maxBodySize(maxBodySize)
    , _answer(maxBodySize) {}

HttpReply::~HttpReply() {
    abort();
}

// Marks the reply finished without the signal, so later calls into _read() or the socket handlers
// return at once. The destructor relies on this to drop a request still under way.
void HttpReply::abort() {
    if (!_finished) {
        _releaseSocket(false);
        _finished = true;
    }
}

void HttpReply::_start() {
    const QString scheme = _url.scheme();
    if ((scheme != u"http" && scheme != u"https") || _url.host().isEmpty()) {
        // The user name and password are removed, since this text may be shown or logged.
        _finish(QStringLiteral("Unsupported URL: %1").arg(_url.toString(QUrl::RemoveUserInfo)));
        return;
    }
    // A line break would split one header into two lines of the request, and a colon in a name
    // would move the start of its value. Such a request ends before a socket is touched.
    for (const auto& [name, value] : _requestHeaders) {
        if (value.contains('\r') || value.contains('\n') || name.contains('\r') || name.contains('\n') ||
            name.contains(':')) {
            _finish(QStringLiteral("Invalid header: %1").arg(QString::fromLatin1(name)));
            return;
        }
    }
    // Each attempt needs a fresh parser: after a redirect the old one is complete and would take
    // the new answer for left-over bytes.
    _answer = HttpAnswerParser(_maxBodySize, _method == "HEAD");
    _sent = false;
    if (QAbstractSocket* idle = _client ? _client->takeIdle(HttpClient::originOf(_url)) : nullptr) {
        // An idle socket is already connected, so the request goes out without waiting for a
        // callback.
        _useSocket(idle, true);
        _send();
        return;
    }
    const bool tls = scheme == u"https";
    if (tls && !QSslSocket::supportsSsl()) {
        _finish(QStringLiteral("TLS is not available"));
        return;
    }
    // The client is the parent, not the reply, because a kept socket outlives the reply that
    // opened it.
    QAbstractSocket* socket = tls ? new QSslSocket(_client.data()) : new QTcpSocket(_client.data());
    _useSocket(socket, false);
    http_request::connectToServer(socket, _url, tls, this, [this] { _send(); });
}

void HttpReply::_useSocket(QAbstractSocket* socket, bool reused) {
    _socket = socket;
    _reusedSocket = reused;
    connect(socket, &QIODevice::readyRead, this, &HttpReply::_read);
    connect(socket, &QAbstractSocket::disconnected, this, &HttpReply::_socketClosed);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The server closing is a regular end for a body without a length, so it goes to
        // _socketClosed(), where the parser judges it. One close can arrive both here and through
        // disconnected; the checks at the top of the handlers make the second harmless.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            _socketClosed();
        } else {
            _socketFailed();
        }
    });
}

void HttpReply::_send() {
    if (!_socket || _sent) {
        return;
    }
    _sent = true;
    // A reused socket had this option set when its first request was sent.
    if (!_reusedSocket) {
        _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    QByteArray request = _method + ' ' + http_request::target(_url) +
                         " HTTP/1.1\r\nHost: " + http_request::hostHeader(_url) + "\r\n";
    for (const auto& [name, value] : _requestHeaders) {
        request += name + ": " + value + "\r\n";
    }
    request += http_request::credentialsLine(_url);
    // A POST with an empty body still states a length of 0, while a GET without a body sends no
    // length.
    if (!_requestBody.isEmpty() || _method == "POST") {
        request += "Content-Length: " + QByteArray::number(_requestBody.size()) + "\r\n";
    }
    request += "\r\n";
    request += _requestBody;
    _socket->write(request);
    // Out now rather than at the next turn of the event loop.
    _socket->flush();
    if (_socket->bytesAvailable() > 0) {
        _read();
    }
}

void HttpReply::_read() {
    if (!_socket || !_sent || _finished) {
        return;
    }
    switch (_answer.feed(_socket->readAll())) {
    case HttpAnswerParser::Progress::reading:
        break;
    case HttpAnswerParser::Progress::complete:
        _answered();
        break;
    case HttpAnswerParser::Progress::failed:
        _finish(_answer.error());
        break;
    }
}

void HttpReply::_socketClosed() {
    if (!_socket || _finished) {
        return;
    }
    // The last bytes may still be in the socket's buffer and may complete the answer, so they are
    // read before the close is judged.
    _read();
    if (_finished || !_socket) {
        return;
    }
    // A single byte of an answer rules the repeat out. A newly opened connection has _reusedSocket
    // false, so its failure is reported and the repeats come to an end.
    if (_reusedSocket && !_answer.hasStarted()) {
        // A kept connection the server had given up: once more on a new one.
        _releaseSocket(false);
        _start();
        return;
    }
    if (_answer.connectionClosed() == HttpAnswerParser::Progress::complete) {
        _answered();
    } else {
        _finish(_answer.error());
    }
}

void HttpReply::_socketFailed() {
    if (!_socket || _finished) {
        return;
    }
    if (_reusedSocket && !_answer.hasStarted()) {
        _releaseSocket(false);
        _start();
        return;
    }
    _finish(_socket->errorString());
}

void HttpReply::_answered() {
    const int status = _answer.status();
    const QByteArray location = _answer.header("Location");
    // Released before a redirect is followed, so that _start() can pick the same connection from
    // the idle ones again.
    _releaseSocket(_answer.leavesConnectionReusable());
    // Five redirects are followed; a sixth is handed to the caller as the answer, with its 3xx
    // status and no error.
    if (isRedirect(status) && !location.isEmpty() && _redirectsLeft > 0) {
        const QUrl target = _url.resolved(QUrl::fromEncoded(location));
        // Anywhere else than the same server, the redirect itself is the
        // answer: the key travels in a header.
        if (target.isValid() && HttpClient::originOf(target) == HttpClient::originOf(_url)) {
            --_redirectsLeft;
            // 307 and 308 repeat the method and body unchanged; the others turn a POST into a GET
            // without a body.
            if (status == 303 || ((status == 301 || status == 302) && _method == "POST")) {
                _method = "GET";
                _requestBody.clear();
            }
            _url = target;
            _start();
            return;
        }
    }
    // An empty error means an answer arrived, even one with status 404 or 500.
    _finish(QString());
}

void HttpReply::_finish(const QString& error) {
    _error = error;
    _releaseSocket(false);
    // Set before the signal, so that a slot asking isFinished() gets true.
    _finished = true;
    Q_EMIT finished();
}

void HttpReply::_releaseSocket(bool reusable) {
    QAbstractSocket* socket = _socket;
    if (!socket) {
        return;
    }
    _socket = nullptr;
    // Disconnecting comes before abort(), which can emit disconnected and would lead back into
    // _socketClosed(). deleteLater() is needed because this often runs inside one of the socket's
    // own signals.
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
    // take() removes the socket from the store and gives null once none is left for this origin,
    // which ends the loop.
    while (QAbstractSocket* socket = _idle.take(origin)) {
        socket->disconnect(this);
        // Bytes already waiting would be read as the beginning of the next answer, so such a
        // socket is dropped like a closed one.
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
        // Removes this one pair; another socket kept for the same origin stays.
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
        // Without this, abort() could run the drop handler from keepIdle(), which would change
        // _idle while the loop walks through it.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    _idle.clear();
}

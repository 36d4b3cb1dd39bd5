#include "services/http_request.h"

#include <QSslSocket>
#include <QTcpSocket>

namespace http_request {

void connectToServer(QAbstractSocket* socket, const QUrl& url, bool tls, QObject* context,
                     std::function<void()> ready) {
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(socket);
        QObject::connect(ssl, &QSslSocket::encrypted, context, std::move(ready));
        ssl->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    } else {
        QObject::connect(socket, &QAbstractSocket::connected, context, std::move(ready));
        socket->connectToHost(url.host(), quint16(url.port(80)));
    }
}

QByteArray hostHeader(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    const QString scheme = url.scheme();
    const int defaultPort = scheme == u"https" || scheme == u"wss" ? 443 : 80;
    if (url.port(defaultPort) != defaultPort) {
        host += ':' + QByteArray::number(url.port());
    }
    return host;
}

QByteArray target(const QUrl& url) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    return target;
}

QByteArray credentialsLine(const QUrl& url) {
    if (url.userName().isEmpty()) {
        return {};
    }
    const QByteArray credentials =
        (url.userName(QUrl::FullyDecoded) + u':' + url.password(QUrl::FullyDecoded)).toUtf8();
    return "Authorization: Basic " + credentials.toBase64() + "\r\n";
}

} // namespace http_request

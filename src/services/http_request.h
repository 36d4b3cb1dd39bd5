#pragma once

#include <QByteArray>
#include <QUrl>
#include <functional>

class QAbstractSocket;
class QObject;

// Pieces of an HTTP/1.1 request, shared by the API's requests and the event
// socket's opening handshake: the connection and the request head.
namespace http_request {

// Connects a socket made for the URL (a QSslSocket when `tls`, a QTcpSocket
// otherwise) to its host, on the scheme's own port (443 with TLS, 80
// without) when the URL names none. `ready` runs, with `context`, once the
// connection stands and, with TLS, its handshake is done.
void connectToServer(QAbstractSocket* socket, const QUrl& url, bool tls, QObject* context,
                     std::function<void()> ready);

// The Host header's value: the port only when it is not the scheme's own
// (443 for https and wss, 80 for http and ws).
QByteArray hostHeader(const QUrl& url);

// The request line's target: the path ("/" when there is none) and the query.
QByteArray target(const QUrl& url);

// A user name and password in the URL are the server's (or its proxy's)
// Basic credentials, as other HTTP clients take them: the header line for
// them, "\r\n" included, or nothing when the URL has none.
QByteArray credentialsLine(const QUrl& url);

} // namespace http_request

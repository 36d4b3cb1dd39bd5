#pragma once

#include <QByteArray>
#include <QUrl>

// Pieces of an HTTP/1.1 request head, shared by the API's requests and the
// event socket's opening handshake.
namespace http_request {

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

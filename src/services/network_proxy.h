#pragma once

#include <QFuture>
#include <QNetworkProxy>
#include <QString>
#include <QUrl>

// Which proxy the system's settings (environment variables, the desktop's
// settings or a PAC file through libproxy; WinHTTP on Windows) give for a
// connection to `url`, as Qt's own sockets would pick it: the first entry
// that can carry a TCP tunnel, or no proxy.
namespace network_proxy {

// Asks at once, on the calling thread. A PAC script runs here, for as long
// as it takes: not for the UI thread.
QNetworkProxy forUrl(const QUrl& url);
// forUrl on a thread kept for these questions; the future's continuation
// (a QFutureWatcher, a co_await) brings the answer back to the asking
// thread.
QFuture<QNetworkProxy> lookUp(const QUrl& url);
// "http://***:***@proxy.example:3128", or empty for a direct connection.
QString describe(const QNetworkProxy& proxy);

} // namespace network_proxy

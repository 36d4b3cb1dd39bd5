#include "services/network_proxy.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace network_proxy {

QNetworkProxy forUrl(const QUrl& url) {
    // Asked as for a web address: a WebSocket's proxy is its HTTP(S) one, and
    // the address's own user name and password are not the proxy's business.
    QUrl asked = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (asked.scheme() == u"ws") {
        asked.setScheme(QStringLiteral("http"));
    } else if (asked.scheme() == u"wss") {
        asked.setScheme(QStringLiteral("https"));
    }
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(asked));
    for (const QNetworkProxy& proxy : proxies) {
        if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy) {
            return QNetworkProxy(QNetworkProxy::NoProxy);
        }
        if (proxy.capabilities().testFlag(QNetworkProxy::TunnelingCapability)) {
            return proxy;
        }
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

QFuture<QNetworkProxy> lookUp(const QUrl& url) {
    // One thread of their own: Qt hands libproxy one question at a time
    // anyway, and a slow PAC script must not hold up the threads other work
    // (the history's writes) runs on. Never destroyed: at the end a question
    // still under way is not waited for.
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(1);
        return threads;
    }();
    return QtConcurrent::run(pool, [url] { return forUrl(url); });
}

QString describe(const QNetworkProxy& proxy) {
    QString scheme;
    switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
        scheme = QStringLiteral("http");
        break;
    case QNetworkProxy::Socks5Proxy:
        scheme = QStringLiteral("socks5");
        break;
    default:
        return {};
    }
    QUrl shown;
    shown.setScheme(scheme);
    shown.setHost(proxy.hostName());
    shown.setPort(proxy.port());
    if (!proxy.user().isEmpty()) {
        shown.setUserName(QStringLiteral("***"));
    }
    if (!proxy.password().isEmpty()) {
        shown.setPassword(QStringLiteral("***"));
    }
    return shown.toString();
}

} // namespace network_proxy

// Both links behind a real HTTP proxy (tinyproxy), found the way the program
// finds it: the system configuration, here the environment's http_proxy,
// https_proxy and no_proxy (on Windows, the user's Internet settings). The simulator is reached by a name
// only the proxy can resolve, so an answer at all shows the request went through it. One nominal second of
// the link lasts 20 ms here.
#include "services/context_api_service.h"
#include "services/threecx_service.h"
#include "support/log_capture.h"
#include "support/simulator.h"
#include "support/tinyproxy.h"

#include <QNetworkProxyFactory>
#include <QTest>
#include <QtEndian>
#ifdef Q_OS_WIN
#include <optional>
#include <windows.h>
#endif

using namespace std::chrono_literals;
using test_support::runTask;

namespace {

constexpr ThreeCXService::Timing fast{.secondLength = 20ms};

const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("s3cret-Pr0xy");
const QString wrongPassword = QStringLiteral("Wr0ng-Pr0xy");

struct Link {
    explicit Link(const QString& url)
        : service(url, QStringLiteral("201"), Simulator::defaultKey, fast) {
        service.onIncomingCall = [this](const IncomingCall& c) { calls.push_back(c); };
        service.onStatusChanged = [this](ConnectionStatus s) { statuses.push_back(s); };
    }
    ~Link() { service.disconnect(); }
    bool waitFor(ConnectionStatus status, int ms = 5000) {
        return QTest::qWaitFor([&] { return service.status() == status; }, ms);
    }

    ThreeCXService service;
    std::vector<IncomingCall> calls;
    std::vector<ConnectionStatus> statuses;
};

const Json call{{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0412345678"}};

#ifdef Q_OS_WIN
// Windows keeps the proxy in the user's Internet settings, as Settings >
// Network > Proxy writes them: one binary value holding the flags, the
// server and the exceptions, and no user name or password. Qt reads them
// through WinHTTP and watches them for changes.
const wchar_t* const connectionsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t* const connectionsValue = L"DefaultConnectionSettings";

std::optional<QByteArray> readConnectionSettings() {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, connectionsKey, connectionsValue, RRF_RT_REG_BINARY, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    QByteArray bytes(qsizetype(size), '\0');
    if (RegGetValueW(HKEY_CURRENT_USER, connectionsKey, connectionsValue, RRF_RT_REG_BINARY, nullptr,
                     bytes.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return bytes.left(qsizetype(size));
}

void writeConnectionSettings(const std::optional<QByteArray>& bytes) {
    HKEY key = nullptr;
    QVERIFY(RegCreateKeyExW(HKEY_CURRENT_USER, connectionsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr) == ERROR_SUCCESS);
    if (bytes) {
        QVERIFY(RegSetValueExW(key, connectionsValue, 0, REG_BINARY,
                               reinterpret_cast<const BYTE*>(bytes->constData()),
                               DWORD(bytes->size())) == ERROR_SUCCESS);
    } else {
        RegDeleteValueW(key, connectionsValue);
    }
    RegCloseKey(key);
}

// The server as "host:port" (for every scheme), the exceptions as Windows
// writes them: "*.domain", separated by semicolons.
QByteArray connectionSettings(const QString& server, const QString& exceptions) {
    static quint32 changes = 0;
    QByteArray bytes;
    const auto number = [&bytes](quint32 value) {
        char little[4];
        qToLittleEndian(value, little);
        bytes.append(little, 4);
    };
    const auto text = [&](const QByteArray& value) {
        number(quint32(value.size()));
        bytes += value;
    };
    constexpr quint32 direct = 0x1;
    constexpr quint32 throughProxy = 0x2;
    number(0x46); // the layout's version
    number(++changes);
    number(server.isEmpty() ? direct : direct | throughProxy);
    text(server.toLatin1());
    text(exceptions.toLatin1());
    text({});                      // no automatic configuration script
    bytes += QByteArray(28, '\0'); // nor automatic detection results
    return bytes;
}
#endif

// The proxy for every scheme, as a desktop's settings or a login script set
// it; read by Qt at each connection.
void useProxy(const QString& proxy, const QString& noProxy = {}) {
#ifdef Q_OS_WIN
    const QUrl url(proxy);
    QStringList exceptions;
    for (const QString& host : noProxy.split(u',', Qt::SkipEmptyParts)) {
        exceptions << (host.startsWith(u'.') ? u'*' + host : host);
    }
    writeConnectionSettings(
        connectionSettings(QStringLiteral("%1:%2").arg(url.host()).arg(url.port()), exceptions.join(u';')));
#else
    for (const char* name : {"http_proxy", "https_proxy"}) {
        qputenv(name, proxy.toUtf8());
    }
    if (noProxy.isEmpty()) {
        qunsetenv("no_proxy");
    } else {
        qputenv("no_proxy", noProxy.toUtf8());
    }
#endif
}

void verifyNoSecretLogged(const LogCapture& log) {
    for (const QString& line : log.lines()) {
        QVERIFY2(!line.contains(password) && !line.contains(wrongPassword), qPrintable(line));
        QVERIFY2(!line.contains(user + u':'), qPrintable(line));
    }
}

} // namespace

class TestProxy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void throughTheProxy_data();
    void throughTheProxy();
    void proxyRefuses_data();
    void proxyRefuses();
    void bypass_data();
    void bypass();

private:
    QString serverUrl(const QString& scheme, const QString& host = TinyProxy::serverName) const {
        return QStringLiteral("%1://%2:%3").arg(scheme, host).arg(_sim.port());
    }

    Simulator _sim;
    TinyProxy _open;
    TinyProxy _guarded;
#ifdef Q_OS_WIN
    // The user's own settings, put back at the end.
    std::optional<QByteArray> _userSettings;
#endif
};

void TestProxy::initTestCase() {
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
                             "all_proxy", "ALL_PROXY"}) {
        qunsetenv(name);
    }
    QNetworkProxyFactory::setUseSystemConfiguration(true);
#ifdef Q_OS_WIN
    _userSettings = readConnectionSettings();
#endif
    if (const auto why = TinyProxy::unavailable()) {
        QSKIP(qPrintable(*why));
    }
    QVERIFY(_sim.start());
    QVERIFY(_open.start(_sim.port()));
    QVERIFY(_guarded.start(_sim.port(), user, password));
}

void TestProxy::init() {
    _sim.control(QStringLiteral("reset"));
}

void TestProxy::cleanup() {
    qunsetenv("http_proxy");
    qunsetenv("https_proxy");
    qunsetenv("no_proxy");
}

void TestProxy::cleanupTestCase() {
#ifdef Q_OS_WIN
    writeConnectionSettings(_userSettings);
#endif
}

void TestProxy::throughTheProxy_data() {
    QTest::addColumn<bool>("withCredentials");
    QTest::newRow("open proxy") << false;
    QTest::newRow("proxy asking for credentials") << true;
}

void TestProxy::throughTheProxy() {
    QFETCH(bool, withCredentials);
#ifdef Q_OS_WIN
    if (withCredentials) {
        QSKIP("Windows' proxy settings hold no user name or password");
    }
#endif
    TinyProxy& proxy = withCredentials ? _guarded : _open;
    useProxy(withCredentials ? proxy.url(user, password) : proxy.url());
    const qsizetype before = proxy.requests().size();
    LogCapture log;

    Link link(serverUrl(QStringLiteral("ws")));
    link.service.connect();
    QVERIFY2(link.waitFor(ConnectionStatus::connected), qPrintable(proxy.log().right(2000)));
    _sim.push(call);
    QVERIFY(QTest::qWaitFor([&] { return link.calls.size() == 1; }));

    const QString authority = QStringLiteral("%1:%2").arg(TinyProxy::serverName).arg(_sim.port());
    const QStringList tunnels = proxy.requests().mid(before);
    QVERIFY2(tunnels.contains(QStringLiteral("CONNECT %1 HTTP/1.1").arg(authority)),
             qPrintable(tunnels.join(u'\n')));

    // A plain request to the proxy (GET http://…) or one more tunnel: either
    // way the proxy carried it.
    const qsizetype beforeApi = proxy.requests().size();
    ContextApiService api(serverUrl(QStringLiteral("http")), Simulator::defaultKey, 3s,
                          &std::chrono::steady_clock::now);
    QCOMPARE(runTask(api.getContext(QStringLiteral("0412345678"))).displayName(),
             QStringLiteral("Margaret Chen"));
    const QStringList requests = proxy.requests().mid(beforeApi);
    QVERIFY2(requests.contains(
                 QStringLiteral("GET http://%1/api/v1/context/0412345678 HTTP/1.1").arg(authority)) ||
                 requests.contains(QStringLiteral("CONNECT %1 HTTP/1.1").arg(authority)),
             qPrintable(requests.join(u'\n')));
    verifyNoSecretLogged(log);
    // The connection details and the log name the proxy, its credentials
    // masked.
    const QString described = withCredentials
                                  ? QStringLiteral("http://***:***@127.0.0.1:%1").arg(proxy.port())
                                  : QStringLiteral("http://127.0.0.1:%1").arg(proxy.port());
    QCOMPARE(link.service.proxyDescription(), described);
    QVERIFY(log.lines().contains(QStringLiteral("[WS] Through the proxy ") + described));
}

void TestProxy::proxyRefuses_data() {
    QTest::addColumn<QString>("proxyUrl");
    // What the link's stream error and the context error must say
    // (case-insensitive patterns).
    QTest::addColumn<QString>("linkError");
    QTest::addColumn<QString>("apiError");

    const QString authentication = QStringLiteral("proxy.*authenticat");
    QTest::newRow("no credentials") << _guarded.url() << authentication
                                    << "^Network error: .*" + authentication;
    // tinyproxy 1.11 answers wrong credentials with "401 Unauthorized" and a
    // WWW-Authenticate header instead of 407 (fixed in later releases), so
    // Qt cannot tell it from the server's own refusal: the tunnel fails as
    // "Error communicating with HTTP proxy", a plain request as a 401.
    QTest::newRow("wrong password") << _guarded.url(user, wrongPassword) << "proxy"
                                    << "";
    QTest::newRow("proxy down")
        << QStringLiteral("http://%1:%2@127.0.0.1:%3").arg(user, password).arg(TinyProxy::freePort())
        << "proxy.*refused"
        << "^Network error: .*proxy";
}

// The failure names the proxy, the link keeps trying with growing delays,
// and neither password reaches the log.
void TestProxy::proxyRefuses() {
    QFETCH(QString, proxyUrl);
    QFETCH(QString, linkError);
    QFETCH(QString, apiError);
#ifdef Q_OS_WIN
    if (!QUrl(proxyUrl).password().isEmpty() && QUrl(proxyUrl).port() == _guarded.port()) {
        QSKIP("Windows' proxy settings hold no user name or password");
    }
#endif
    useProxy(proxyUrl);
    LogCapture log;

    ContextApiService api(serverUrl(QStringLiteral("http")), Simulator::defaultKey, 3s,
                          &std::chrono::steady_clock::now);
    try {
        runTask(api.getContext(QStringLiteral("0412345678")));
        QFAIL("no error");
    } catch (const ContextApiException& e) {
        const QRegularExpression apiPattern(apiError, QRegularExpression::CaseInsensitiveOption);
        QVERIFY2(apiPattern.match(e.message).hasMatch(), qPrintable(e.toString()));
    }

    Link link(serverUrl(QStringLiteral("ws")));
    link.service.connect();
    QVERIFY(link.waitFor(ConnectionStatus::reconnecting));
    QVERIFY(QTest::qWaitFor([&] { return link.service.reconnectAttempts() >= 3; }, 5000));
    QVERIFY(std::find(link.statuses.begin(), link.statuses.end(), ConnectionStatus::connected) ==
            link.statuses.end());
    const QStringList errors = log.linesStartingWith(QStringLiteral("[WS] Stream error: "));
    QVERIFY(!errors.isEmpty());
    const QRegularExpression linkPattern(linkError, QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(linkPattern.match(errors.first()).hasMatch(), qPrintable(errors.first()));
    QVERIFY(log.lines().contains(QStringLiteral("[WS] Scheduling reconnect attempt 3 in 6s")));
    QVERIFY2(link.service.proxyDescription().startsWith(u"http://"),
             qPrintable(link.service.proxyDescription()));

    QCOMPARE(_sim.state()["requests"].size(), size_t(0));
    verifyNoSecretLogged(log);
}

void TestProxy::bypass_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("noProxy");
    // Whether the proxy carries the connections; otherwise the program goes
    // straight to the host.
    QTest::addColumn<bool>("viaProxy");

    QTest::newRow("loopback address") << "127.0.0.1" << QString() << false;
    QTest::newRow("localhost") << "localhost" << QString() << false;
    QTest::newRow("another host in no_proxy") << TinyProxy::serverName << "other.example" << true;
    // Straight to a name only the proxy knows: it cannot be resolved, and
    // the proxy sees nothing.
    QTest::newRow("the server in no_proxy")
        << TinyProxy::serverName << "other.example," + TinyProxy::serverName << false;
    QTest::newRow("its domain in no_proxy") << TinyProxy::serverName << ".test" << false;
}

void TestProxy::bypass() {
    QFETCH(QString, host);
    QFETCH(QString, noProxy);
    QFETCH(bool, viaProxy);
    useProxy(_open.url(), noProxy);
    const qsizetype before = _open.connections();
    const bool reachable = viaProxy || host != TinyProxy::serverName;
    LogCapture log;

    Link link(serverUrl(QStringLiteral("ws"), host));
    link.service.connect();
    ContextApiService api(serverUrl(QStringLiteral("http"), host), Simulator::defaultKey, 3s,
                          &std::chrono::steady_clock::now);
    if (reachable) {
        QVERIFY(link.waitFor(ConnectionStatus::connected));
        QCOMPARE(runTask(api.getContext(QStringLiteral("0412345678"))).displayName(),
                 QStringLiteral("Margaret Chen"));
    } else {
        QVERIFY(link.waitFor(ConnectionStatus::reconnecting));
        const QStringList errors = log.linesStartingWith(QStringLiteral("[WS] Stream error: "));
        QVERIFY(!errors.isEmpty());
        QVERIFY2(!errors.first().contains(QStringLiteral("proxy"), Qt::CaseInsensitive),
                 qPrintable(errors.first()));
        try {
            runTask(api.getContext(QStringLiteral("0412345678")));
            QFAIL("no error");
        } catch (const ContextApiException& e) {
            QVERIFY2(e.message.startsWith(QStringLiteral("Network error: ")), qPrintable(e.toString()));
            QVERIFY2(!e.message.contains(QStringLiteral("proxy"), Qt::CaseInsensitive),
                     qPrintable(e.toString()));
        }
    }
    QCOMPARE(link.service.proxyDescription(), viaProxy ? _open.url() : QString());
    link.service.disconnect();
    QCOMPARE(_open.connections() > before, viaProxy);
}

QTEST_GUILESS_MAIN(TestProxy)
#include "tst_proxy.moc"

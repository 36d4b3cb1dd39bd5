// The UI thread keeps turning while an answer it needs is slow in coming:
// the session bus at a start at login (the tray looks for the desktop's
// panel), and a PAC script that libproxy runs for the proxy of each link
// attempt and each context request. A 10 ms timer counts its ticks during
// the wait; a thread that waited in place would count none. (How long the
// waits last is written down in the README, not asserted here.)
#include "platform/tray_icon.h"
#include "services/context_api_service.h"
#include "services/threecx_service.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>

using test_support::runTask;

namespace {

// Counts the turns of the event loop, and the longest time between two.
class Ticker {
public:
    Ticker() {
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            ++ticks;
            longestGap = std::max(longestGap, _sinceLast.restart());
        });
        _sinceLast.start();
        _timer.start(10);
    }

    int ticks = 0;
    qint64 longestGap = 0;

private:
    QTimer _timer;
    QElapsedTimer _sinceLast;
};

// About a second of work per question, then a proxy on a closed port of
// 127.0.0.1 (so that whatever goes through it is refused at once).
const QByteArray slowPac = R"(function FindProxyForURL(url, host) {
  var end = Date.now() + 1000;
  while (Date.now() < end) {}
  return "PROXY 127.0.0.1:9";
})";

} // namespace

class TestUiThreadWaits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void trayAtLoginWithASilentBus();
    void proxyLookUp_data();
    void proxyLookUp();

private:
    QTemporaryDir _dir;
};

void TestUiThreadWaits::initTestCase() {
    QVERIFY(_dir.isValid());
    QFile pac(_dir.filePath(QStringLiteral("slow.pac")));
    QVERIFY(pac.open(QIODevice::WriteOnly));
    pac.write(slowPac);
    pac.close();
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
                             "all_proxy", "ALL_PROXY"}) {
        qunsetenv(name);
    }
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

// Started at login, the tray asks the session bus whether the panel's
// StatusNotifierItem watcher is there. The bus, our own here, is stopped
// for a second while it asks; the icon is still placed once the few seconds
// given to the panel are over.
void TestUiThreadWaits::trayAtLoginWithASilentBus() {
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    QVERIFY(daemon.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return daemon.canReadLine(); }, 5000));
    const QByteArray address = daemon.readLine().trimmed();
    const auto stopDaemon = qScopeGuard([&] {
        ::kill(pid_t(daemon.processId()), SIGCONT);
        daemon.terminate();
        daemon.waitForFinished(5000);
    });
    // This process's session bus is that one: nothing has used the session
    // bus before (a name registered there is seen through it).
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QDBusConnection probe =
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("probe"));
    QVERIFY(probe.registerService(QStringLiteral("com.tolvane.Pindrel.TestProbe")));
    QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("com.tolvane.Pindrel.TestProbe")));

    QVERIFY(::kill(pid_t(daemon.processId()), SIGSTOP) == 0);
    QProcess resume;
    resume.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 1; kill -CONT \"$1\""),
                                        QStringLiteral("sh"), QString::number(daemon.processId())});
    QVERIFY(resume.waitForStarted());
    Ticker ticker;
    const std::unique_ptr<TrayIcon> tray = createTrayIcon(true);
    QSignalSpy placed(tray.get(), &TrayIcon::placed);
    tray->create(QString(), QStringLiteral("Tolvane Pindrel - Disconnected"));
    QVERIFY(QTest::qWaitFor([&] { return resume.state() == QProcess::NotRunning; }, 60000));
    const int ticksWhileSilent = ticker.ticks;
    qInfo("while the bus was stopped: %d ticks, the longest gap %lld ms", ticksWhileSilent,
          ticker.longestGap);
    QVERIFY2(ticksWhileSilent >= 20, qPrintable(QString::number(ticksWhileSilent)));

    QVERIFY(placed.wait(10000) || tray->isPlaced());
    QVERIFY(tray->isPlaced());
}

void TestUiThreadWaits::proxyLookUp_data() {
    QTest::addColumn<bool>("link");
    QTest::newRow("a link attempt") << true;
    QTest::newRow("a context request") << false;
}

// The proxy comes from a PAC script that takes a second; the server's name
// is not a loopback one, which Qt would never send through a proxy.
void TestUiThreadWaits::proxyLookUp() {
    QFETCH(bool, link);
    const QByteArray pac = "pac+file://" + _dir.filePath(QStringLiteral("slow.pac")).toUtf8();
    qputenv("http_proxy", pac);
    qputenv("https_proxy", pac);
    const auto unset = qScopeGuard([] {
        qunsetenv("http_proxy");
        qunsetenv("https_proxy");
    });
    LogCapture log;
    const Ticker ticker;
    QString outcome;
    if (link) {
        ThreeCXService service(QStringLiteral("ws://tolvane-sim.test:9"), QStringLiteral("201"),
                               QStringLiteral("key"));
        service.connect();
        const QString through = QStringLiteral("[WS] Through the proxy http://127.0.0.1:9");
        QVERIFY(QTest::qWaitFor([&] { return log.lines().contains(through); }, 30000));
        outcome = through;
        service.disconnect();
    } else {
        ContextApiService api(QStringLiteral("http://tolvane-sim.test:9"), QStringLiteral("key"));
        try {
            runTask(api.getContext(QStringLiteral("0412345678")));
        } catch (const ContextApiException& e) {
            outcome = e.message;
        }
        // The proxy the script named, refused.
        QVERIFY2(outcome.contains(QStringLiteral("(http://127.0.0.1:9)")), qPrintable(outcome));
    }
    qInfo("%s: %d ticks, the longest gap %lld ms", qPrintable(outcome), ticker.ticks, ticker.longestGap);
    QVERIFY2(ticker.ticks >= 20, qPrintable(QString::number(ticker.ticks)));
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestUiThreadWaits test;
    const int status = QTest::qExec(&test, argc, argv);
    // Debian 12's libproxy (0.4.18) with its WebKit PAC runner may crash
    // in its own thread's teardown at exit, once a script has run; the
    // results are in by now.
    std::fflush(nullptr);
    std::_Exit(status);
}

#include "tst_ui_thread_waits.moc"

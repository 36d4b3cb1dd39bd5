// Whether the window keeps answering through a burst of calls: the
// simulator rings N calls (1,000 by default) within one second on the
// program's extension while the real main screen is shown (offscreen) and
// every call is announced by notification and window. Meanwhile a D-Bus
// round trip to the session bus is started every 10 ms from the UI thread;
// its time from sending to the answer being handled is the figure
// (target: p95 within 100 ms). Run inside scripts/test-env.sh (make bench).
#include "support/notification_daemon.h"
#include "support/screen_fixture.h"
#include "support/simulator.h"

#include <QGuiApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
    Simulator sim;
    NotificationDaemon daemon;
    if (!sim.start() || !daemon.start()) {
        std::fprintf(stderr, "simulator or notification server did not start\n");
        return 1;
    }
    FixedColorScheme scheme;
    ScreenFixture screen({{"threecx_ws_url", sim.wsUrl().toStdString()},
                          {"my_extension", "201"},
                          {"api_base_url", sim.baseUrl().toStdString()},
                          {"api_key", Simulator::defaultKey.toStdString()},
                          {"call_alert_mode", "both"},
                          {"popup_duration_seconds", 30}},
                         scheme);
    if (!QTest::qWaitFor([&] { return screen.state->connectionStatus() == ConnectionStatus::connected; },
                         10000)) {
        std::fprintf(stderr, "the event link did not connect\n");
        return 1;
    }
    int rang = 0;
    QObject::connect(screen.state.get(), &AppState::changed, [&] {
        if (screen.state->currentCall()) {
            ++rang;
        }
    });
    qInstallMessageHandler(quiet);

    std::vector<double> roundTrips;
    int outstanding = 0;
    QTimer probe;
    probe.setInterval(10ms);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        auto* clock = new QElapsedTimer;
        clock->start();
        ++outstanding;
        const QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&, clock, watcher] {
            roundTrips.push_back(static_cast<double>(clock->nsecsElapsed()) / 1e6);
            --outstanding;
            delete clock;
            watcher->deleteLater();
        });
    });

    QElapsedTimer total;
    total.start();
    probe.start();
    sim.control(QStringLiteral("burst"), {{"count", calls}, {"seconds", 1.0}, {"extension", "201"}});
    QTest::qWait(4000);
    probe.stop();
    (void)QTest::qWaitFor([&] { return outstanding == 0; }, 10000);

    const size_t requests = sim.state()["requests"].size();
    std::printf("burst of %d calls in 1 s, main screen shown, alert mode \"both\"\n", calls);
    std::printf("  D-Bus round trips from the UI thread: %zu, p50 %.1f ms, p95 %.1f ms, max %.1f ms "
                "(target p95 <= 100 ms)\n",
                roundTrips.size(), percentile(roundTrips, 0.5), percentile(roundTrips, 0.95),
                percentile(roundTrips, 1.0));
    std::printf("  context requests sent: %zu; history entries: %lld\n", requests,
                static_cast<long long>(screen.state->callHistory().size()));
    return 0;
}

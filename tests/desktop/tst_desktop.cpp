// The program on a real X server with a window manager (openbox under Xvfb,
// 1600 × 900), its tray icon on a StatusNotifierWatcher, its calls from the
// simulator and its notifications on python3-dbusmock's notification server.
#include "desktop/desktop_support.h"
#include "support/notification_daemon.h"
#include "support/simulator.h"

#include <QTest>

using namespace desktop;

namespace {

const QPoint rightEdge(1600 - 380 - 20, 60);

// Another program the user is typing in.
class OtherProgram {
public:
    OtherProgram() {
        _process.start(
            QStringLiteral("xmessage"),
            {QStringLiteral("-geometry"), QStringLiteral("400x200+100+100"), QStringLiteral("typing here")});
        QTest::qWaitFor(
            [&] {
                _window = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"),
                                                          QStringLiteral("xmessage")})
                              .section(QLatin1Char('\n'), 0, 0);
                return !_window.isEmpty();
            },
            5000);
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), _window});
    }
    ~OtherProgram() {
        _process.terminate();
        _process.waitForFinished(3000);
    }
    QString window() const { return _window; }

private:
    QProcess _process;
    QString _window;
};

bool isAbove(const QString& window) {
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")})
        .contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void shownAtStartWithoutTrayHost();
    void trayHotkeyAndSlides();
    void callSlidesInWithoutTakingFocus();
    void notificationClickFocuses();
    void hotkeyHeldByAnotherProgram();

private:
    QByteArray config(const Json& extra = Json::object()) const {
        Json config{{"threecx_ws_url", _sim.wsUrl().toStdString()},
                    {"my_extension", "201"},
                    {"api_base_url", _sim.baseUrl().toStdString()},
                    {"api_key", Simulator::defaultKey.toStdString()},
                    {"call_alert_mode", "window"},
                    {"popup_duration_seconds", 0}};
        config.update(extra);
        return QByteArray::fromStdString(config.dump());
    }

    Simulator _sim;
};

void TestDesktop::initTestCase() {
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(_sim.start());
}

void TestDesktop::shownAtStartWithoutTrayHost() {
    Program program(config({{"start_minimized", false}}));
    QVERIFY(program.waitForLine(QStringLiteral("[Window] Showing window at position: Offset(1200.0, 60.0)")));
    QVERIFY(program.lines().contains(QStringLiteral("[Window] Screen size: 1600.0 x 900.0")));
    QVERIFY(program.lines().contains(
        QStringLiteral("[TrayManager] No system tray available on this desktop yet")));
    QVERIFY(program.waitMapped(true));
    const WindowInfo info = windowInfo(program.window());
    QCOMPARE(info.position, rightEdge);
    QCOMPARE(info.size, QSize(380, 640));
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == program.window(); }, 3000));
}

void TestDesktop::trayHotkeyAndSlides() {
    TrayHost tray;
    QVERIFY(tray.start());
    Program program(config());
    QVERIFY(program.waitForLine(QStringLiteral("[Window] Starting minimized to tray")));
    QVERIFY(!windowInfo(program.window()).mapped);

    // The tooltip follows the link; the menu is in order.
    QVERIFY(QTest::qWaitFor(
        [&] { return tray.toolTip().contains(QStringLiteral("'Tolvane Pindrel - Connected'")); }, 5000));
    QCOMPARE(tray.menu(), QStringList({QStringLiteral("Show Window"), QStringLiteral("Reconnect"),
                                       QStringLiteral("-"), QStringLiteral("Settings..."),
                                       QStringLiteral("-"), QStringLiteral("Test: Simulate Call"),
                                       QStringLiteral("-"), QStringLiteral("Quit")}));

    // A left click on the icon slides the window in, with focus.
    tray.click();
    QVERIFY(program.waitMapped(true));
    QVERIFY(program.waitForLine(
        QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)")));
    QCOMPARE(windowInfo(program.window()).position, rightEdge);
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == program.window(); }, 3000));

    // The hotkey slides it out.
    key(QStringLiteral("ctrl+shift+p"));
    QVERIFY(program.waitMapped(false));

    // Pressed twice in quick succession: one slide, the second press ignored.
    const int slidesIn =
        program.count(QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)"));
    key(QStringLiteral("ctrl+shift+p ctrl+shift+p"));
    QVERIFY(program.waitMapped(true));
    QTest::qWait(600);
    QVERIFY(windowInfo(program.window()).mapped);
    QCOMPARE(program.count(QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)")),
             slidesIn + 1);

    // A window the user moved comes back where it was left.
    run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"), program.window(),
                                    QStringLiteral("300"), QStringLiteral("200")});
    QVERIFY(QTest::qWaitFor([&] { return windowInfo(program.window()).position == QPoint(300, 200); }, 3000));
    key(QStringLiteral("ctrl+shift+p"));
    QVERIFY(program.waitMapped(false));
    QVERIFY(program.lines().contains(
        QStringLiteral("[Window] Saved position before hiding: Offset(300.0, 200.0)")));
    const QString backAtDraggedPlace =
        QStringLiteral("[Window] slideWindowIn complete, position=Offset(300.0, 200.0)");
    QVERIFY(program.waitForNext(backAtDraggedPlace, [] { key(QStringLiteral("ctrl+shift+p")); }));
    QCOMPARE(windowInfo(program.window()).position, QPoint(300, 200));

    // The window manager's close (Alt+F4) slides it out; the program stays.
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == program.window(); }, 3000));
    key(QStringLiteral("alt+F4"));
    QVERIFY(program.waitForLine(QStringLiteral("[Window] Close requested - hiding to tray")));
    QVERIFY(program.waitMapped(false));
    QCOMPARE(program.process().state(), QProcess::Running);

    // The menu: "Show Window" toggles, "Settings..." brings the window up,
    // "Test: Simulate Call" rings, "Quit" ends with 0.
    QVERIFY(program.waitForNext(backAtDraggedPlace,
                                [&] { QVERIFY(tray.choose(QStringLiteral("Show Window"))); }));
    QVERIFY(tray.choose(QStringLiteral("Show Window")));
    QVERIFY(program.waitMapped(false));
    QVERIFY(tray.choose(QStringLiteral("Settings...")));
    QVERIFY(program.waitMapped(true));
    QVERIFY(tray.choose(QStringLiteral("Test: Simulate Call")));
    QVERIFY(program.waitForLine(QStringLiteral("[AppState] Simulating call from: 0412345678")));
    QVERIFY(tray.choose(QStringLiteral("Quit")));
    QVERIFY(program.process().waitForFinished(5000));
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process().exitCode(), 0);
}

void TestDesktop::callSlidesInWithoutTakingFocus() {
    Program program(config());
    QVERIFY(program.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));
    OtherProgram other;
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == other.window(); }, 3000));

    _sim.push({{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0412345678"}});
    QVERIFY(program.waitMapped(true));
    QVERIFY(program.waitForLine(
        QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)")));
    QCOMPARE(windowInfo(program.window()).position, rightEdge);
    QVERIFY(isAbove(program.window()));
    // The user goes on typing where they were.
    QTest::qWait(300);
    QCOMPARE(focusedWindow(), other.window());
}

void TestDesktop::notificationClickFocuses() {
    NotificationDaemon daemon;
    QVERIFY(daemon.start());
    Program program(config({{"call_alert_mode", "both"}}));
    QVERIFY(program.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));
    OtherProgram other;
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == other.window(); }, 3000));

    _sim.push({{"type", "incoming_call"},
               {"extension", "201"},
               {"caller_number", "0298765432"},
               {"caller_name", "Daniel"}});
    QVERIFY(program.waitForLine(QStringLiteral("[Notification] show() completed successfully")));
    QVERIFY(program.waitForLine(
        QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)")));
    QCOMPARE(focusedWindow(), other.window());

    NotificationDaemon::invokeAction(uint(daemon.notifyCalls().size()), QStringLiteral("default"));
    QVERIFY(program.waitForLine(QStringLiteral("[Window] Already visible, just focusing")));
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == program.window(); }, 3000));
    QCOMPARE(windowInfo(program.window()).position, rightEdge);
}

void TestDesktop::hotkeyHeldByAnotherProgram() {
    Program first(config());
    QVERIFY(first.waitForLine(QStringLiteral("[Window] Starting minimized to tray")));
    Program second(config({{"start_minimized", false}}));
    QVERIFY(second.waitForLine(
        QStringLiteral("[Window] Hotkey Ctrl+Shift+P not registered: the key is held by another program")));
    // Start-up goes on.
    QVERIFY(second.waitForLine(QStringLiteral("[Window] Showing window at position: Offset(1200.0, 60.0)")));
    QVERIFY(!first.lines().contains(
        QStringLiteral("[Window] Hotkey Ctrl+Shift+P not registered: the key is held by another program")));
}

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"

// The program on a real X server with a window manager (openbox under Xvfb,
// 1600 × 900), its tray icon on a StatusNotifierWatcher, its calls from the
// simulator and its notifications on python3-dbusmock's notification server.
#include "desktop/desktop_support.h"
#include "platform/keychain_credential_store.h"
#include "support/notification_daemon.h"
#include "support/run_task.h"
#include "support/simulator.h"

#include <QScopeGuard>
#include <QTest>
#include <optional>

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
        (void)QTest::qWaitFor(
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

// The colour at the centre of the badge in the icon's lower right quarter.
QColor badgeColour(const QImage& icon) {
    return icon.isNull() ? QColor() : icon.pixelColor(icon.width() * 3 / 4, icon.height() * 3 / 4);
}

QString xProperty(const QString& window, const QString& name) {
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, name});
}

// The workspace the user is on (openbox's desktops, counted from 0).
void goToWorkspace(int index) {
    run(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QString::number(index)});
    (void)QTest::qWaitFor(
        [&] {
            return run(QStringLiteral("xdotool"), {QStringLiteral("get_desktop")}) == QString::number(index);
        },
        3000);
}

// The workspace a window is on: a number, or 4294967295 for all of them.
QString workspaceOf(const QString& window) {
    return xProperty(window, QStringLiteral("_NET_WM_DESKTOP")).section(QLatin1Char(' '), -1);
}

// Two workspaces for one test, the user on the first.
struct TwoWorkspaces {
    TwoWorkspaces() {
        run(QStringLiteral("xdotool"), {QStringLiteral("set_num_desktops"), QStringLiteral("2")});
        ready = QTest::qWaitFor(
            [] { return run(QStringLiteral("xdotool"), {QStringLiteral("get_num_desktops")}) == u"2"; },
            3000);
    }
    ~TwoWorkspaces() {
        goToWorkspace(0);
        run(QStringLiteral("xdotool"), {QStringLiteral("set_num_desktops"), QStringLiteral("1")});
    }
    bool ready = false;
};

// A panel along one edge of the screen (tests/desktop/dock_panel.py): the
// window manager leaves the rest of the screen as its usable area.
class Panel {
public:
    Panel(const QString& edge, int thickness) {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(TOLVANE_DOCK_PANEL), edge, QString::number(thickness)});
        _ready = _process.waitForReadyRead(5000) && _process.readLine().trimmed() == "ready";
    }
    ~Panel() { end(); }
    void end() {
        if (_process.state() != QProcess::NotRunning) {
            _process.closeWriteChannel();
            _process.waitForFinished(3000);
        }
    }
    bool ready() const { return _ready; }

private:
    QProcess _process;
    bool _ready = false;
};

// The window manager's usable area of the first workspace: "x, y, w, h".
QString workArea() {
    return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")})
        .section(QStringLiteral(" = "), 1)
        .section(QStringLiteral(", "), 0, 3);
}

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
    void callOnAnotherWorkspace();
    void sentToAnotherWorkspace_data();
    void sentToAnotherWorkspace();
    void besideAPanel_data();
    void besideAPanel();
    void trayAsksForAttention();
    void trayHostRestarted();
    void xembedOnlyTray_data();
    void xembedOnlyTray();
    void trayHotkeyAndSlides();
    void minimizedByTheDesktop();
    void callSlidesInWithoutTakingFocus();
    void notificationClickFocuses();
    void hotkeyHeldByAnotherProgram();
    void settingsFromTheTray();
    void windowStaysOnTheScreen();
    void clickAfterCallTakesTheKeyboard();
    void firstRun();
    void oneInstancePerSession();
    void commandLine_data();
    void commandLine();
    void displayLostWithinTheSaveDelay();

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

// With no tray to start minimized to, or to put the window away to, the
// window stays reachable: shown at start, minimised where it stands by a
// close, and the program ends from the window itself.
void TestDesktop::shownAtStartWithoutTrayHost() {
    Program program(config());
    QVERIFY(
        program.waitForLine(QStringLiteral("[Window] No tray to start minimized to: showing the window")));
    QVERIFY(program.lines().contains(
        QStringLiteral("[Window] Showing window at position: Offset(1200.0, 60.0)")));
    QVERIFY(program.lines().contains(QStringLiteral("[Window] Screen size: 1600.0 x 900.0")));
    QVERIFY(program.lines().contains(
        QStringLiteral("[TrayManager] No system tray available on this desktop yet")));
    QVERIFY(program.waitMapped(true));
    const WindowInfo info = windowInfo(program.window());
    QCOMPARE(info.position, rightEdge);
    QCOMPARE(info.size, QSize(380, 640));
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == program.window(); }, 3000));
    // The program's own icon for the taskbar and the window switcher.
    QVERIFY(xProperty(program.window(), QStringLiteral("_NET_WM_ICON"))
                .contains(QStringLiteral("Icon (32 x 32)")));

    key(QStringLiteral("alt+F4"));
    QVERIFY(program.waitForLine(QStringLiteral("[Window] No tray to hide to: minimizing the window")));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return xProperty(program.window(), QStringLiteral("WM_STATE")).contains(QStringLiteral("Iconic"));
        },
        3000));
    QCOMPARE(program.process().state(), QProcess::Running);
    // The hotkey brings it back; Ctrl+Q in the window ends the program.
    key(QStringLiteral("ctrl+shift+p"));
    QVERIFY(program.waitMapped(true));
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == program.window(); }, 3000));
    key(QStringLiteral("ctrl+q"));
    QCOMPARE(program.exitCode(5000), 0);
}

// The window left open on one workspace, the user on another: a call comes
// to the workspace the user is on, as do the tray and the hotkey.
void TestDesktop::callOnAnotherWorkspace() {
    run(QStringLiteral("xdotool"), {QStringLiteral("set_num_desktops"), QStringLiteral("2")});
    const auto oneWorkspace = qScopeGuard([] {
        goToWorkspace(0);
        run(QStringLiteral("xdotool"), {QStringLiteral("set_num_desktops"), QStringLiteral("1")});
    });
    QVERIFY(QTest::qWaitFor(
        [] { return run(QStringLiteral("xdotool"), {QStringLiteral("get_num_desktops")}) == u"2"; }, 3000));
    TrayHost tray;
    QVERIFY(tray.start());
    Program program(config());
    QVERIFY(program.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));

    // Opened on the first workspace and left open; the user moves on.
    tray.click();
    QVERIFY(program.waitForLine(
        QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)")));
    goToWorkspace(1);
    QVERIFY(program.waitMapped(true));
    QVERIFY(xProperty(program.window(), QStringLiteral("_NET_WM_DESKTOP"))
                .endsWith(QStringLiteral("4294967295")));
    _sim.push({{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0412345678"}});
    QVERIFY(program.waitForLineStartingWith(QStringLiteral("[AppState] Popup on screen ")));
    QCOMPARE(windowInfo(program.window()).position, rightEdge);

    // Put away there, and brought by the hotkey and by a call on the other.
    key(QStringLiteral("ctrl+shift+p"));
    QVERIFY(program.waitMapped(false));
    goToWorkspace(0);
    QVERIFY(
        program.waitForNext(QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)"),
                            [] { key(QStringLiteral("ctrl+shift+p")); }));
    QVERIFY(windowInfo(program.window()).mapped);
    key(QStringLiteral("ctrl+shift+p"));
    QVERIFY(program.waitMapped(false));
    goToWorkspace(1);
    QVERIFY(program.waitForNext(
        QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)"), [&] {
            _sim.push({{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0298765432"}});
        }));
    QVERIFY(windowInfo(program.window()).mapped);
    QCOMPARE(windowInfo(program.window()).position, rightEdge);
}

void TestDesktop::sentToAnotherWorkspace_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("focused");
    QTest::newRow("a call") << "call" << false;
    QTest::newRow("the hotkey") << "hotkey" << true;
    QTest::newRow("the tray's icon") << "tray" << true;
    QTest::newRow("the tray's settings") << "settings" << true;
}

// The user sent the shown window to another workspace (the window
// manager's menu, a pager) and stayed on this one: a call brings it here,
// above the user's work, without the keyboard focus; the hotkey and the
// tray bring it here with the focus, instead of putting it away unseen or
// opening a page in it there.
void TestDesktop::sentToAnotherWorkspace() {
    QFETCH(QString, how);
    QFETCH(bool, focused);
    TwoWorkspaces workspaces;
    QVERIFY(workspaces.ready);
    TrayHost tray;
    QVERIFY(tray.start());
    Program program(config());
    QVERIFY(program.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));
    tray.click();
    QVERIFY(program.waitForLine(
        QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)")));

    run(QStringLiteral("xdotool"),
        {QStringLiteral("set_desktop_for_window"), program.window(), QStringLiteral("1")});
    QVERIFY(QTest::qWaitFor([&] { return workspaceOf(program.window()) == u"1"; }, 3000));
    QVERIFY(program.waitMapped(false)); // out of sight
    OtherProgram other;
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == other.window(); }, 3000));

    if (how == u"call") {
        _sim.push({{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0412345678"}});
    } else if (how == u"hotkey") {
        key(QStringLiteral("ctrl+shift+p"));
    } else if (how == u"tray") {
        tray.click();
    } else {
        QVERIFY(tray.choose(QStringLiteral("Settings...")));
    }
    QVERIFY(program.waitMapped(true));
    QVERIFY(program.waitForLine(
        QStringLiteral("[Window] Visible on another workspace: bringing it to this one")));
    QCOMPARE(run(QStringLiteral("xdotool"), {QStringLiteral("get_desktop")}), QStringLiteral("0"));
    QVERIFY(QTest::qWaitFor([&] { return workspaceOf(program.window()) == u"4294967295"; }, 3000));
    QCOMPARE(windowInfo(program.window()).position, rightEdge);
    if (focused) {
        QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == program.window(); }, 3000));
    } else {
        QVERIFY(QTest::qWaitFor([&] { return isAbove(program.window()); }, 3000));
        QTest::qWait(300);
        QCOMPARE(focusedWindow(), other.window());
    }
    // On every workspace again, as whenever it is shown.
    goToWorkspace(1);
    QVERIFY(program.waitMapped(true));
}

void TestDesktop::besideAPanel_data() {
    QTest::addColumn<QString>("edge");
    QTest::addColumn<int>("thickness");
    QTest::addColumn<QRect>("frame");
    QTest::newRow("a panel at the right") << "right" << 100 << QRect(1100, 60, 380, 640);
    // 600 rows left below it: the window is made smaller to end inside them.
    QTest::newRow("a tall panel at the top") << "top" << 300 << QRect(1200, 360, 380, 540);
}

// A panel (a taskbar) takes part of the screen: the window stands beside
// it, not under it, whether the panel was there at start or came later,
// and returns when the panel goes; shown or not at the time.
void TestDesktop::besideAPanel() {
    QFETCH(QString, edge);
    QFETCH(int, thickness);
    QFETCH(QRect, frame);
    const QRect whole(rightEdge, QSize(380, 640));
    const auto frameOf = [](const QString& window) {
        const WindowInfo info = windowInfo(window);
        return QRect(info.position, info.size);
    };
    TrayHost tray;
    QVERIFY(tray.start());
    const QString wholeScreen = workArea();
    {
        // There at start.
        Panel panel(edge, thickness);
        QVERIFY(panel.ready());
        QVERIFY(QTest::qWaitFor([&] { return workArea() != wholeScreen; }, 3000));
        Program program(config({{"start_minimized", false}}));
        QVERIFY(program.waitMapped(true));
        QVERIFY(QTest::qWaitFor([&] { return frameOf(program.window()) == frame; }, 3000));
        // The panel goes while the window is shown.
        panel.end();
        QVERIFY(QTest::qWaitFor([&] { return frameOf(program.window()) == whole; }, 3000));
        QVERIFY(program.waitForLine(QStringLiteral("[Window] Usable screen area changed: moving the window "
                                                   "to 380.0 x 640.0 at Offset(1200.0, 60.0)")));
    }
    QVERIFY(QTest::qWaitFor([&] { return workArea() == wholeScreen; }, 3000));
    Program program(config());
    QVERIFY(program.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));
    tray.click();
    QVERIFY(program.waitForLine(
        QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)")));
    QCOMPARE(frameOf(program.window()), whole);
    // A panel comes while the window is shown, and goes while it is hidden.
    Panel panel(edge, thickness);
    QVERIFY(panel.ready());
    QVERIFY(QTest::qWaitFor([&] { return frameOf(program.window()) == frame; }, 3000));
    key(QStringLiteral("ctrl+shift+p"));
    QVERIFY(program.waitMapped(false));
    QVERIFY(
        program.lines().contains(QStringLiteral("[Window] Saved position before hiding: Offset(%1.0, %2.0)")
                                     .arg(frame.x())
                                     .arg(frame.y())));
    panel.end();
    QVERIFY(QTest::qWaitFor([&] { return workArea() == wholeScreen; }, 3000));
    QVERIFY(
        program.waitForNext(QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)"),
                            [] { key(QStringLiteral("ctrl+shift+p")); }));
    QCOMPARE(frameOf(program.window()), whole);
}

// While a call waits to be seen the tray icon says so, until the user
// comes to the window.
void TestDesktop::trayAsksForAttention() {
    TrayHost tray;
    QVERIFY(tray.start());
    Program program(config());
    QVERIFY(program.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));
    QVERIFY(
        QTest::qWaitFor([&] { return badgeColour(tray.iconPixmap()) == QColor(0x2E, 0x9E, 0x44); }, 5000));
    OtherProgram other;
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == other.window(); }, 3000));

    _sim.push({{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0412345678"}});
    QVERIFY(
        program.waitForLine(QStringLiteral("[TrayManager] Asking for attention: a call waits to be seen")));
    QVERIFY(QTest::qWaitFor(
        [&] { return tray.toolTip().contains(QStringLiteral("'Tolvane Pindrel - Incoming call'")); }, 5000));
    QVERIFY(
        QTest::qWaitFor([&] { return badgeColour(tray.iconPixmap()) == QColor(0x25, 0x63, 0xEB); }, 5000));

    // A click into the window: seen.
    QVERIFY(program.waitForLine(
        QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)")));
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--window"), program.window(), QStringLiteral("190"),
         QStringLiteral("600"), QStringLiteral("click"), QStringLiteral("1")});
    QVERIFY(program.waitForLine(QStringLiteral("[TrayManager] Attention no longer needed")));
    QVERIFY(QTest::qWaitFor(
        [&] { return tray.toolTip().contains(QStringLiteral("'Tolvane Pindrel - Connected'")); }, 5000));
    QVERIFY(
        QTest::qWaitFor([&] { return badgeColour(tray.iconPixmap()) == QColor(0x2E, 0x9E, 0x44); }, 5000));
}

// A tray host that restarts (a panel that crashed, a desktop shell reloaded)
// gets the icon and its menu again.
void TestDesktop::trayHostRestarted() {
    std::optional<TrayHost> tray;
    tray.emplace();
    QVERIFY(tray->start());
    Program program(config());
    QVERIFY(program.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));
    QVERIFY(!tray->item().isEmpty());
    tray.reset();
    tray.emplace();
    QVERIFY(tray->start());
    QVERIFY(QTest::qWaitFor(
        [&] { return tray->toolTip().contains(QStringLiteral("'Tolvane Pindrel - Connected'")); }, 5000));
    QVERIFY(tray->menu().contains(QStringLiteral("Show Window")));
    tray->click();
    QVERIFY(program.waitForLine(
        QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)")));
}

// A desktop whose only tray is an XEmbed one (trayer) gets Qt's XEmbed icon,
// docked in it, and a click on it brings the window in: a tray running when
// the program starts, and one that comes a moment after a start at login.
void TestDesktop::xembedOnlyTray_data() {
    QTest::addColumn<bool>("atLogin");
    QTest::newRow("tray already there") << false;
    QTest::newRow("tray after a start at login") << true;
}

void TestDesktop::xembedOnlyTray() {
    QFETCH(bool, atLogin);
    std::optional<Program> program;
    if (atLogin) {
        program.emplace(config({{"launch_at_login", true}}), QStringList{QStringLiteral("--autostart")});
        QTest::qWait(1000);
    }
    QProcess trayer;
    trayer.start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                  QStringLiteral("left"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                  QStringLiteral("--width"), QStringLiteral("100"), QStringLiteral("--height"),
                  QStringLiteral("24")});
    QVERIFY(trayer.waitForStarted());
    const auto stopTrayer = qScopeGuard([&] {
        program.reset();
        trayer.terminate();
        trayer.waitForFinished(5000);
    });
    // trayer's panel, up and owning the tray.
    QVERIFY(QTest::qWaitFor(
        [] {
            return !run(QStringLiteral("xdotool"),
                        {QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("^panel$")})
                        .isEmpty();
        },
        5000));

    if (!program) {
        program.emplace(config());
    }
    QVERIFY(program->waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));
    // The icon: the program's 22-pixel window, inside trayer's panel.
    QString icon;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QStringList ids =
                run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--classname"),
                                                QStringLiteral("^tolvane-pindrel$")})
                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            for (const QString& id : ids) {
                if (windowInfo(id).size == QSize(22, 22)) {
                    icon = id;
                }
            }
            return !icon.isEmpty();
        },
        10000)); // at login, after the few seconds given to a StatusNotifierItem host
    // Reparented by the tray, not a window of its own on the desktop.
    const QString tree =
        run(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), icon});
    QVERIFY(tree.contains(QStringLiteral("Parent window id")));
    QVERIFY2(!QRegularExpression(QStringLiteral("Parent window id: \\S+ \\(the root window\\)"))
                  .match(tree)
                  .hasMatch(),
             qPrintable(tree));
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--window"), icon, QStringLiteral("11"),
         QStringLiteral("11"), QStringLiteral("click"), QStringLiteral("1")});
    QVERIFY(program->waitForLine(
        QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)")));
}

void TestDesktop::trayHotkeyAndSlides() {
    TrayHost tray;
    QVERIFY(tray.start());
    // The desktop's opener of files and folders: a stand-in xdg-open first
    // on the path notes what it is given (no file manager runs here).
    QTemporaryDir opener;
    const QString opened = opener.filePath(QStringLiteral("opened"));
    {
        QFile script(opener.filePath(QStringLiteral("xdg-open")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + QFile::encodeName(opened) + "'\n");
        script.close();
        QVERIFY(
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    QProcessEnvironment path;
    path.insert(QStringLiteral("PATH"), opener.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    Program program(config(), {}, {}, path);
    QVERIFY(program.waitForLine(QStringLiteral("[Window] Starting minimized to tray")));
    QVERIFY(!windowInfo(program.window()).mapped);

    // The tooltip and the icon's badge follow the link; the menu is in order.
    QVERIFY(QTest::qWaitFor(
        [&] { return tray.toolTip().contains(QStringLiteral("'Tolvane Pindrel - Connected'")); }, 5000));
    QVERIFY(
        QTest::qWaitFor([&] { return badgeColour(tray.iconPixmap()) == QColor(0x2E, 0x9E, 0x44); }, 5000));
    QCOMPARE(
        tray.menu(),
        QStringList({QStringLiteral("Show Window"), QStringLiteral("Reconnect"),
                     QStringLiteral("Connection details..."), QStringLiteral("Open log folder"),
                     QStringLiteral("-"), QStringLiteral("Settings..."), QStringLiteral("-"),
                     QStringLiteral("Test: Simulate Call"), QStringLiteral("-"), QStringLiteral("Quit")}));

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
    // "Connection details..." brings the window in with the details open
    // (chosen the way hosts that send events in groups do).
    QVERIFY(tray.choose(QStringLiteral("Connection details..."), true));
    QVERIFY(program.waitMapped(true));
    // "Open log folder" hands the desktop the folder of the log, which has
    // the program's lines in it.
    QVERIFY(tray.choose(QStringLiteral("Open log folder")));
    QVERIFY(program.waitForLine(QStringLiteral("[TrayManager] Opening the log folder: ") +
                                program.logDirectory()));
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(opened).size() > 0; }, 5000));
    QFile openedFile(opened);
    QVERIFY(openedFile.open(QIODevice::ReadOnly));
    QCOMPARE(openedFile.readAll().trimmed(), QUrl::fromLocalFile(program.logDirectory()).toEncoded());
    QFile log(program.logDirectory() + QStringLiteral("/tolvane-pindrel.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("[WS] Status changed: ConnectionStatus.connected\n"));
    QVERIFY(tray.choose(QStringLiteral("Settings...")));
    QVERIFY(program.waitMapped(true));
    QVERIFY(tray.choose(QStringLiteral("Test: Simulate Call")));
    QVERIFY(program.waitForLine(QStringLiteral("[AppState] Simulating call from: 0412345678")));
    QVERIFY(tray.choose(QStringLiteral("Quit")));
    QVERIFY(program.process().waitForFinished(5000));
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process().exitCode(), 0);
}

// Minimised by the desktop (the window manager's key or button, not the
// program's own), the window is known to be away: the hotkey brings it
// back, and so does a call.
void TestDesktop::minimizedByTheDesktop() {
    TrayHost tray;
    QVERIFY(tray.start());
    Program program(config());
    QVERIFY(program.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));
    const auto iconic = [&] {
        return xProperty(program.window(), QStringLiteral("WM_STATE")).contains(QStringLiteral("Iconic"));
    };
    const auto slidIn = [&] {
        return program.waitMapped(true) &&
               QTest::qWaitFor([&] { return windowInfo(program.window()).position == rightEdge; }, 3000) &&
               (QTest::qWait(300), true); // the slide's end
    };
    for (const bool byCall : {false, true}) {
        key(QStringLiteral("ctrl+shift+p"));
        QVERIFY(slidIn());
        run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), program.window()});
        QVERIFY(QTest::qWaitFor(iconic, 3000));
        if (byCall) {
            _sim.push({{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0412345678"}});
        } else {
            key(QStringLiteral("ctrl+shift+p"));
        }
        QVERIFY(QTest::qWaitFor([&] { return !iconic(); }, 3000));
        QVERIFY(slidIn());
        key(QStringLiteral("ctrl+shift+p"));
        QVERIFY(program.waitMapped(false));
    }
}

void TestDesktop::callSlidesInWithoutTakingFocus() {
    TrayHost tray;
    QVERIFY(tray.start());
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
    // The time from the event to the popup on screen is measured.
    QVERIFY(program.waitForLineStartingWith(QStringLiteral("[AppState] Popup on screen ")));
    // The user goes on typing where they were.
    QTest::qWait(300);
    QCOMPARE(focusedWindow(), other.window());

    // Put away and rung again: the same X window comes back (no new native
    // window per call), above the others again.
    const QString firstWindow = program.window();
    key(QStringLiteral("ctrl+shift+p"));
    QVERIFY(program.waitMapped(false));
    QVERIFY(!isAbove(firstWindow));
    QVERIFY(program.waitForNext(
        QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)"), [&] {
            _sim.push({{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0298765432"}});
        }));
    QVERIFY(windowInfo(firstWindow).mapped);
    QVERIFY(isAbove(firstWindow));
    QCOMPARE(focusedWindow(), other.window());
}

void TestDesktop::notificationClickFocuses() {
    TrayHost tray;
    QVERIFY(tray.start());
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
    TrayHost tray;
    QVERIFY(tray.start());
    Program first(config());
    QVERIFY(first.waitForLine(QStringLiteral("[Window] Starting minimized to tray")));
    // Another profile (its own home): a program of its own beside the first.
    Program second(config({{"start_minimized", false}}));
    QVERIFY(second.waitForLine(
        QStringLiteral("[Window] Hotkey Ctrl+Shift+P not registered: the key is held by another program")));
    // Start-up goes on.
    QVERIFY(second.waitForLine(QStringLiteral("[Window] Showing window at position: Offset(1200.0, 60.0)")));
    QVERIFY(!first.lines().contains(
        QStringLiteral("[Window] Hotkey Ctrl+Shift+P not registered: the key is held by another program")));
}

void TestDesktop::settingsFromTheTray() {
    // A second server, which the config code points the program at.
    Simulator other;
    QVERIFY(other.start(0, QStringLiteral("other-key-77")));
    TrayHost tray;
    QVERIFY(tray.start());
    Program program(config());
    QVERIFY(program.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));

    QVERIFY(tray.choose(QStringLiteral("Settings...")));
    QVERIFY(program.waitMapped(true));
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == program.window(); }, 3000));
    QTest::qWait(300);
    const QByteArray json = QByteArrayLiteral("{\"url\": \"") + other.baseUrl().toUtf8() +
                            QByteArrayLiteral("\", \"key\": \"other-key-77\", \"ext\": \"305\"}");
    type(QString::fromLatin1(json.toBase64()));
    key(QStringLiteral("Return"));
    key(QStringLiteral("ctrl+s"));

    // Saved: the file holds the new values and no key; the keyring has it.
    QVERIFY(QTest::qWaitFor(
        [&] {
            QFile file(program.configPath());
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("\"my_extension\": \"305\"");
        },
        5000));
    QFile file(program.configPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Json saved = Json::parse(file.readAll().toStdString());
    QCOMPARE(QString::fromStdString(saved["api_base_url"].get<std::string>()), other.baseUrl());
    QCOMPARE(QString::fromStdString(saved["threecx_ws_url"].get<std::string>()),
             other.wsUrl() + QStringLiteral("/ws/calls"));
    QCOMPARE(saved["api_key"].get<std::string>(), std::string());
    KeychainCredentialStore store(QStringLiteral("Tolvane Pindrel"), QStringLiteral("api_key"));
    QCOMPARE(test_support::runTask(store.read()), std::optional(QStringLiteral("other-key-77")));

    // The services now talk to the new server; the page is gone.
    QVERIFY(QTest::qWaitFor([&] { return other.state()["clients"].get<int>() == 1; }, 5000));
    QCOMPARE(QString::fromStdString(other.state()["connections"][0]["extension"].get<std::string>()),
             QStringLiteral("305"));
    test_support::runTask(store.remove());
}

// Slid out, then the settings from the tray, Escape, and the hotkey twice:
// the window comes back at its place on the screen, not beyond its edge.
void TestDesktop::windowStaysOnTheScreen() {
    TrayHost tray;
    QVERIFY(tray.start());
    Program program(config());
    QVERIFY(program.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));
    tray.click();
    QVERIFY(program.waitForLine(
        QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)")));
    key(QStringLiteral("ctrl+shift+p"));
    QVERIFY(program.waitMapped(false));

    QVERIFY(tray.choose(QStringLiteral("Settings...")));
    QVERIFY(program.waitMapped(true));
    QVERIFY(QTest::qWaitFor([&] { return windowInfo(program.window()).position == rightEdge; }, 3000));
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == program.window(); }, 3000));
    key(QStringLiteral("Escape"));
    QTest::qWait(200);
    key(QStringLiteral("ctrl+shift+p"));
    QVERIFY(program.waitMapped(false));
    QVERIFY(program.lines().contains(
        QStringLiteral("[Window] Saved position before hiding: Offset(1200.0, 60.0)")));
    QVERIFY(
        program.waitForNext(QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)"),
                            [] { key(QStringLiteral("ctrl+shift+p")); }));
    QVERIFY(QTest::qWaitFor([&] { return windowInfo(program.window()).position == rightEdge; }, 3000));
}

// A window that came in for a call did not take the focus; a click into
// it does, as with any window.
void TestDesktop::clickAfterCallTakesTheKeyboard() {
    TrayHost tray;
    QVERIFY(tray.start());
    Program program(config());
    QVERIFY(program.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));
    OtherProgram other;
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == other.window(); }, 3000));
    _sim.push({{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0400000001"}});
    QVERIFY(program.waitForLine(
        QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)")));
    QTest::qWait(300);
    QCOMPARE(focusedWindow(), other.window());
    // An empty part of the popup of an unknown caller.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--window"), program.window(), QStringLiteral("190"),
         QStringLiteral("600"), QStringLiteral("click"), QStringLiteral("1")});
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == program.window(); }, 3000));
}

// Without connection settings the window is shown at start to say what is
// missing, tray or not; the tray says so too, and "Reconnect" brings the
// window back in.
void TestDesktop::firstRun() {
    TrayHost tray;
    QVERIFY(tray.start());
    Program program(QByteArray("{}"));
    QVERIFY(program.waitForLine(QStringLiteral("[Window] Not set up yet: showing the window")));
    QVERIFY(program.waitMapped(true));
    key(QStringLiteral("ctrl+shift+p"));
    QVERIFY(program.waitMapped(false));
    QVERIFY(QTest::qWaitFor(
        [&] { return tray.toolTip().contains(QStringLiteral("'Tolvane Pindrel - Not set up'")); }, 5000));
    // A red dot with a white bar across its middle.
    const QImage icon = tray.iconPixmap();
    QCOMPARE(badgeColour(icon), QColor(Qt::white));
    QCOMPARE(icon.pixelColor(icon.width() * 3 / 4, icon.height() * 3 / 4 - icon.height() / 6),
             QColor(0xD9, 0x30, 0x25));
    QVERIFY(tray.choose(QStringLiteral("Reconnect")));
    QVERIFY(
        program.waitForLineStartingWith(QStringLiteral("[AppState] Cannot connect, not set up: missing ")));
    QVERIFY(program.waitMapped(true));
}

// A second start in the same session brings the first one's window in with
// the focus and ends; it makes no tray icon and no link of its own.
void TestDesktop::oneInstancePerSession() {
    TrayHost tray;
    QVERIFY(tray.start());
    Program first(config());
    QVERIFY(first.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));
    QVERIFY(first.waitForLine(QStringLiteral("[Window] Starting minimized to tray")));
    OtherProgram other;
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == other.window(); }, 3000));

    // Started at login while already running: it only ends.
    Program atLogin(config(), {QStringLiteral("--autostart")}, first.home());
    QCOMPARE(atLogin.exitCode(), 0);
    QVERIFY(atLogin.lines().contains(QStringLiteral("[Window] Already running in this session")));
    QVERIFY(!windowInfo(first.window()).mapped);

    Program second(config(), {}, first.home());
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.lines().contains(
        QStringLiteral("[Window] Already running in this session: asked it to show its window")));
    QVERIFY(first.waitForLine(QStringLiteral("[Window] Another start of the program asked for the window")));
    QVERIFY(
        first.waitForLine(QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)")));
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == first.window(); }, 3000));
    QCOMPARE(windowInfo(first.window()).position, rightEdge);

    // Shown already, the user back in another program: a start gives the
    // window the focus again, where it stands.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), other.window()});
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == other.window(); }, 3000));
    Program third(config(), {QStringLiteral("--show")}, first.home());
    QCOMPARE(third.exitCode(), 0);
    QVERIFY(QTest::qWaitFor([&] { return focusedWindow() == first.window(); }, 3000));

    QCOMPARE(tray.registrations(), 1);
    QCOMPARE(_sim.state()["clients"].get<int>(), 1);
    QCOMPARE(first.process().state(), QProcess::Running);
}

void TestDesktop::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("settings"); // JSON merged into the config
    QTest::addColumn<int>("exitCode");        // -1: keeps running
    QTest::addColumn<QString>("line");

    QTest::newRow("at login, launch_at_login off: ends before anything")
        << QStringList{QStringLiteral("--autostart")} << QByteArray(R"({"launch_at_login": false})") << 0
        << QStringLiteral("[Config] Not starting at login: launch_at_login is off");
    QTest::newRow("at login, launch_at_login on: starts in the tray")
        << QStringList{QStringLiteral("--autostart")} << QByteArray(R"({"launch_at_login": true})") << -1
        << QStringLiteral("[Window] Starting minimized to tray");
    QTest::newRow("--show overrides start_minimized")
        << QStringList{QStringLiteral("--show")} << QByteArray(R"({"start_minimized": true})") << -1
        << QStringLiteral("[Window] Showing window at position: Offset(1200.0, 60.0)");
}

void TestDesktop::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, settings);
    QFETCH(int, exitCode);
    QFETCH(QString, line);

    TrayHost tray;
    QVERIFY(tray.start());
    Program program(config(Json::parse(settings.toStdString())), arguments);
    if (exitCode >= 0) {
        QCOMPARE(program.exitCode(), exitCode);
        QCOMPARE(program.lines(), QStringList{line});
        QCOMPARE(tray.registrations(), 0);
        return;
    }
    QVERIFY(program.waitForLine(line));
    QVERIFY(QTest::qWaitFor([&] { return tray.registrations() == 1; }, 5000));
}

// The X server ends (a log-out, a crashed display) right after a burst of
// calls, before their save's delay is over: Qt's X11 platform ends the
// program through exit(), and the calls are in call_history.json all the
// same. On an X server of the test's own, which it ends.
void TestDesktop::displayLostWithinTheSaveDelay() {
    QProcess xvfb;
    xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1600x900x24")});
    const auto endXvfb = qScopeGuard([&] {
        xvfb.kill();
        xvfb.waitForFinished();
    });
    QVERIFY(xvfb.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return xvfb.canReadLine(); }, 10000));
    const QByteArray display = ':' + xvfb.readLine().trimmed();
    const QByteArray session = qgetenv("DISPLAY");
    qputenv("DISPLAY", display);
    // Without the context API each call is recorded the moment it rings.
    Program program(config({{"api_base_url", ""}}));
    qputenv("DISPLAY", session);
    QVERIFY(program.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));
    const QString history = program.home() + QStringLiteral("/data/tolvane-pindrel/call_history.json");

    _sim.control(QStringLiteral("burst"), {{"count", 25}, {"seconds", 0.05}, {"extension", "201"}});
    QVERIFY(QTest::qWaitFor(
        [&] { return program.count(QStringLiteral("[AppState] ERROR: API service not initialized!")) == 25; },
        5000));
    QVERIFY2(!QFile::exists(history), "the calls were saved before the display went: nothing left to show");
    xvfb.kill();
    // Qt's own exit(1), with no crash on the way.
    QCOMPARE(program.exitCode(), 1);
    QFile file(history);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Json stored = Json::parse(file.readAll().toStdString());
    QCOMPARE(int(stored.size()), 25);
    QVERIFY(
        program.lines().contains(QStringLiteral("[AppState] Saved the call history as the program ended")));
}

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"

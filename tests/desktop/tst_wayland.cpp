// The program in a Wayland session: a headless sway with its Xwayland
// (scripts/wayland-session.sh), a native Wayland client the user types in
// (foot), the tray icon on a StatusNotifierWatcher and the calls from the
// simulator. What the compositor does with the window is read from sway's
// own tree (swaymsg), as the user would see it.
#include "desktop/desktop_support.h"
#include "support/shortcuts_portal.h"
#include "support/simulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <functional>

using namespace desktop;

namespace {

const QString slideInAtTheEdge =
    QStringLiteral("[Window] slideWindowIn complete, position=Offset(1200.0, 60.0)");

// A window in sway's tree: where it stands, whether it floats, holds the
// keyboard, and on which workspace it is.
struct SwayWindow {
    QRect rect;
    bool floating = false;
    bool focused = false;
    bool sticky = false;
    QString shell; // "xwayland" or "xdg_shell"
    QString workspace;
};

QJsonObject swayTree() {
    return QJsonDocument::fromJson(
               run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")}).toUtf8())
        .object();
}

void swayCommand(const QString& command) {
    run(QStringLiteral("swaymsg"), {command});
}

std::optional<SwayWindow> findWindow(const QJsonObject& node,
                                     const std::function<bool(const QJsonObject&)>& is,
                                     const QString& workspace = {}, bool floating = false) {
    const QString here = node[u"type"].toString() == u"workspace" ? node[u"name"].toString() : workspace;
    if (node[u"pid"].toInt() > 0 && is(node)) {
        const QJsonObject r = node[u"rect"].toObject();
        return SwayWindow{
            .rect = QRect(r[u"x"].toInt(), r[u"y"].toInt(), r[u"width"].toInt(), r[u"height"].toInt()),
            .floating = floating,
            .focused = node[u"focused"].toBool(),
            .sticky = node[u"sticky"].toBool(),
            .shell = node[u"shell"].toString(),
            .workspace = here};
    }
    for (const char* list : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node[QLatin1String(list)].toArray()) {
            if (auto found = findWindow(child.toObject(), is, here,
                                        floating || qstrcmp(list, "floating_nodes") == 0)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

// The program's window: its X11 one (WM_CLASS tolvane-pindrel) or a native
// one (the application's id).
std::optional<SwayWindow> programWindow() {
    return findWindow(swayTree(), [](const QJsonObject& node) {
        return node[u"window_properties"].toObject()[u"instance"].toString() == u"tolvane-pindrel" ||
               node[u"app_id"].toString() == u"com.tolvane.Pindrel";
    });
}

// A native Wayland program the user is typing in.
class NativeProgram {
public:
    NativeProgram() {
        _process.start(QStringLiteral("foot"), {QStringLiteral("--app-id"), QStringLiteral("typing-here"),
                                                QStringLiteral("sleep"), QStringLiteral("120")});
        (void)QTest::qWaitFor([] { return window() && window()->focused; }, 10000);
    }
    ~NativeProgram() {
        _process.terminate();
        _process.waitForFinished(3000);
    }
    static std::optional<SwayWindow> window() {
        return findWindow(
            swayTree(), [](const QJsonObject& node) { return node[u"app_id"].toString() == u"typing-here"; });
    }

private:
    QProcess _process;
};

QProcessEnvironment environmentWith(const QString& name, const QString& value) {
    QProcessEnvironment environment;
    environment.insert(name, value);
    return environment;
}

} // namespace

class TestWayland : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void ringBesideANativeProgram();
    void toggleCommand();
    void platformAndHotkey_data();
    void platformAndHotkey();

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

void TestWayland::initTestCase() {
    QVERIFY(qEnvironmentVariableIsSet("SWAYSOCK"));
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QCOMPARE(qEnvironmentVariable("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    QVERIFY(_sim.start());
}

void TestWayland::cleanup() {
    swayCommand(QStringLiteral("workspace 1"));
}

// A call rings while the user types in a native Wayland program: the window
// floats (sway tiles every other window), above the program and without
// taking its keyboard. Sway centres a floating X11 window whatever place it
// asks for, and that place is never taken for the user's own.
void TestWayland::ringBesideANativeProgram() {
    TrayHost tray;
    QVERIFY(tray.start());
    Program program(config());
    QVERIFY(program.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));
    QVERIFY(program.waitForLine(QStringLiteral("[Window] Starting minimized to tray")));
    NativeProgram typing;
    QVERIFY(NativeProgram::window() && NativeProgram::window()->focused);

    _sim.push({{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0412345678"}});
    QVERIFY(program.waitForLine(slideInAtTheEdge));
    QVERIFY(QTest::qWaitFor([] { return programWindow().has_value(); }, 3000));
    const SwayWindow shown = *programWindow();
    QCOMPARE(shown.shell, QStringLiteral("xwayland"));
    QVERIFY(shown.floating);
    QCOMPARE(shown.rect, QRect(QPoint((1600 - 380) / 2, (900 - 640) / 2), QSize(380, 640)));
    QTest::qWait(300);
    QVERIFY(NativeProgram::window()->focused);
    QVERIFY(!programWindow()->focused);

    // Put away: sway's place is not kept; the next call asks for the right
    // edge again, on the workspace the user is on.
    tray.click();
    QVERIFY(program.waitMapped(false));
    QVERIFY(program.lines().contains(
        QStringLiteral("[Window] Position Offset(610.0, 130.0) is the window manager's choice, not saved")));
    swayCommand(QStringLiteral("workspace 2"));
    QVERIFY(program.waitForNext(slideInAtTheEdge, [&] {
        _sim.push({{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0298765432"}});
    }));
    QVERIFY(QTest::qWaitFor([] { return programWindow() && programWindow()->workspace == u"2"; }, 3000));
    QVERIFY(programWindow()->floating);
    QVERIFY(!programWindow()->focused);
}

// tolvane-pindrel --toggle, bound as a desktop shortcut: the running
// program's window comes in (with the focus) and goes, and the command ends
// with 0; with none running it starts the program, shown.
void TestWayland::toggleCommand() {
    TrayHost tray;
    QVERIFY(tray.start());
    {
        Program started(config(), {QStringLiteral("--toggle")});
        QVERIFY(
            started.waitForLine(QStringLiteral("[Window] Showing window at position: Offset(1200.0, 60.0)")));
        QVERIFY(started.waitMapped(true));
    }

    Program program(config());
    QVERIFY(program.waitForLine(QStringLiteral("[Window] Starting minimized to tray")));
    const auto toggle = [&] {
        Program command(config(), {QStringLiteral("--toggle")}, program.home());
        QCOMPARE(command.exitCode(), 0);
        QVERIFY(command.lines().contains(
            QStringLiteral("[Window] Already running in this session: asked it to show or hide its window")));
    };
    toggle();
    QVERIFY(program.waitForLine(
        QStringLiteral("[Window] Another start of the program asked to show or hide the window")));
    QVERIFY(program.waitMapped(true));
    QVERIFY(program.waitForLine(slideInAtTheEdge));
    QVERIFY(QTest::qWaitFor([] { return programWindow() && programWindow()->focused; }, 3000));
    toggle();
    QVERIFY(program.waitMapped(false));
    QCOMPARE(tray.registrations(), 2); // the first program's and this one's
}

void TestWayland::platformAndHotkey_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("exported"); // QT_QPA_PLATFORM of the session
    QTest::addColumn<bool>("portal");      // a desktop portal with global shortcuts
    QTest::addColumn<QString>("shell");    // of the window in sway's tree
    QTest::addColumn<QStringList>("lines");

    const QString display = qEnvironmentVariable("DISPLAY");
    const QString way =
        QStringLiteral(". To show or hide the window with a key, bind the command \"tolvane-pindrel "
                       "--toggle\" to a key in your desktop's keyboard shortcut settings");
    QTest::newRow("QT_QPA_PLATFORM=wayland exported, no portal")
        << QStringList() << QStringLiteral("wayland") << false << QStringLiteral("xwayland")
        << QStringList{QStringLiteral(
                           "[Window] Platform: xcb, the X display %1 is reachable (QT_QPA_PLATFORM=wayland "
                           "set aside: on Wayland the window can neither place itself nor keep from taking "
                           "the focus; -platform wayland runs it there all the same)")
                           .arg(display),
                       QStringLiteral(
                           "[Window] Hotkey Ctrl+Shift+P works only while an X11 window has the focus: the "
                           "desktop portal offers no global shortcuts "
                           "(org.freedesktop.DBus.Error.ServiceUnknown); the Wayland desktop hands an X11 "
                           "key grab (through Xwayland) only the keys pressed in X11 windows") +
                           way};
    QTest::newRow("X11, the portal's global shortcuts")
        << QStringList() << QString() << true << QStringLiteral("xwayland")
        << QStringList{QStringLiteral("[Window] Platform: xcb, the X display %1 is reachable").arg(display),
                       QStringLiteral("[Window] Hotkey bound by the desktop: Ctrl+Shift+P")};
    QTest::newRow("-platform wayland, no portal")
        << QStringList{QStringLiteral("-platform"), QStringLiteral("wayland")} << QStringLiteral("wayland")
        << false << QStringLiteral("xdg_shell")
        << QStringList{
               QStringLiteral("[Window] Platform: wayland, as asked with -platform"),
               QStringLiteral(
                   "[Window] On the native Wayland platform the desktop places the window (not at "
                   "the screen's right edge, and without the slides), a call takes the keyboard "
                   "focus, and the window is kept neither above the others nor on every workspace; "
                   "the hotkey needs the desktop portal"),
               QStringLiteral("[Window] Hotkey Ctrl+Shift+P cannot work in this session: the desktop portal "
                              "offers no global shortcuts (org.freedesktop.DBus.Error.ServiceUnknown)") +
                   way};
}

// The platform chosen and why; what the hotkey reaches, said once; through
// the portal, the desktop's key brings the window in.
void TestWayland::platformAndHotkey() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, exported);
    QFETCH(bool, portal);
    QFETCH(QString, shell);
    QFETCH(QStringList, lines);

    TrayHost tray;
    QVERIFY(tray.start());
    ShortcutsPortal shortcuts;
    if (portal) {
        QVERIFY(shortcuts.start());
    }
    Program program(config({{"start_minimized", false}}), arguments, {},
                    exported.isEmpty() ? QProcessEnvironment()
                                       : environmentWith(QStringLiteral("QT_QPA_PLATFORM"), exported));
    for (const QString& line : lines) {
        QVERIFY2(program.waitForLine(line), qPrintable(program.lines().join(QLatin1Char('\n'))));
        QCOMPARE(program.count(line), 1);
    }
    QVERIFY(QTest::qWaitFor([] { return programWindow().has_value(); }, 5000));
    QCOMPARE(programWindow()->shell, shell);
    if (portal) {
        // The user presses the key the desktop gave: the window goes.
        QVERIFY(program.waitForNext(
            QStringLiteral("[Window] toggleWindowAnimated: stateVisible=true, actuallyVisible=true"),
            [] { ShortcutsPortal::press(QStringLiteral("toggle-window")); }));
        QVERIFY(program.waitMapped(false));
    }
}

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"

// The shell over the real scene, offscreen: what it believes of the window
// against what the window is, when a close, a hide or a new show comes in
// the middle of a slide, and where it goes with no tray or no settings. The
// desktop's parts are the program's own (the hotkey without an X server),
// but for the colour scheme, set by hand, and the tray, which the offscreen
// platform cannot have: a stand-in says whether there is one.
#include "app/sorvel_app.h"
#include "platform/freedesktop_notifier.h"
#include "platform/global_hotkey.h"
#include "platform/keychain_credential_store.h"
#include "platform/tray_icon.h"
#include "support/log_capture.h"
#include "support/screen_fixture.h"
#include "support/shortcuts_portal.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString slideInDone = QStringLiteral("[Window] slideWindowIn complete, position=");

// Where the slide-ins that ran to their end left the window, in order.
QList<QPoint> slideInEnds(const LogCapture& log) {
    static const QRegularExpression offset(QStringLiteral(R"(Offset\((-?\d+)\.0, (-?\d+)\.0\))"));
    QList<QPoint> ends;
    for (const QString& line : log.linesStartingWith(slideInDone)) {
        const QRegularExpressionMatch match = offset.match(line);
        ends << QPoint(match.captured(1).toInt(), match.captured(2).toInt());
    }
    return ends;
}

// The offscreen platform has no notification area; the shell only asks
// whether one is there, puts its icon in it and sets its tooltip.
class StandInTray : public TrayIcon {
public:
    explicit StandInTray(bool available)
        : _available(available) {}
    void create(const QString&, const QString& text) override { toolTip = text; }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setIcon(const QIcon&) override {}
    void setMenu(const std::vector<MenuEntry>&) override {}
    void popUpMenu() override {}
    void remove() override {}
    bool isAvailable() const override { return _available; }
    bool isPlaced() const override { return true; }

    QString toolTip;

private:
    bool _available;
};

void writeConfig(const QString& directory, bool complete) {
    QFile file(directory + QStringLiteral("/config.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A server nobody answers on: the link only backs off.
    file.write(complete ? "{\"api_base_url\": \"http://127.0.0.1:9\", \"api_key\": \"shell-key\", "
                          "\"threecx_ws_url\": \"ws://127.0.0.1:9\", \"my_extension\": \"201\"}"
                        : "{}");
}

} // namespace

class TestShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void hiddenDuringSlideIn_data();
    void hiddenDuringSlideIn();
    void shownDuringSlideOut_data();
    void shownDuringSlideOut();
    void withoutTray();
    void notSetUp();
    void historyNotSaved();
    void hotkeyOnTheSettingsPage_data();
    void hotkeyOnTheSettingsPage();

private:
    // The ways the window is asked for: a ringing call (without the focus),
    // another start of the program, the settings page.
    void show(const QString& how) {
        if (how == u"call") {
            _app->appState().onShowWindow();
        } else if (how == u"another start") {
            _app->showRequested();
        } else {
            QVERIFY(QMetaObject::invokeMethod(mainScreen(), "openSettings"));
        }
    }
    // The ways it is put away at once: the window's close, the idle view's
    // "Close to tray".
    void hide(const QString& how) {
        if (how == u"close") {
            _window->close();
        } else {
            QVERIFY(QMetaObject::invokeMethod(mainScreen(), "hideToTray"));
        }
    }
    QObject* mainScreen() const { return _window->property("mainScreen").value<QObject*>(); }

    FixedColorScheme _scheme;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SorvelApp> _app;
    QQuickWindow* _window = nullptr;
    StandInTray* _tray = nullptr; // the app's
    std::unique_ptr<ShortcutsPortal> _portal;
    // From the start of the program, for the tests that read what it logged
    // then (one capture at a time).
    std::unique_ptr<LogCapture> _log;
};

void TestShell::init() {
    const QByteArray test(QTest::currentTestFunction());
    _dir = std::make_unique<QTemporaryDir>();
    writeConfig(_dir->path(), test != "notSetUp");
    auto tray = std::make_unique<StandInTray>(test != "withoutTray");
    _tray = tray.get();
    if (test == "hotkeyOnTheSettingsPage") {
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        qputenv("XDG_SESSION_TYPE", row.startsWith(u"X11") ? "x11" : "wayland");
        if (row.contains(u"portal binds")) {
            _portal = std::make_unique<ShortcutsPortal>();
            QVERIFY(_portal->start());
        }
        _log = std::make_unique<LogCapture>();
    }
    SorvelApp::Parts parts{
        .credentials = std::make_unique<KeychainCredentialStore>(QStringLiteral("tolvane-test-shell"),
                                                                 QStringLiteral("api_key")),
        .notifier = std::make_unique<FreedesktopNotifier>(),
        .tray = std::move(tray),
        .hotkey = createGlobalHotkey(),
        .colorScheme = std::make_unique<FixedColorScheme>(),
        .systemEvents = nullptr,
        .options = AppState::Options{.directory = _dir->path()},
        .showAtStart = false,
    };
    _app = std::make_unique<SorvelApp>(std::move(parts));
    _window = qobject_cast<QQuickWindow*>(_app->engine().rootObjects().value(0));
    QVERIFY(_window);
    // Set up, with a tray: minimised to it at start.
    QCOMPARE(_window->isVisible(), test == "withoutTray" || test == "notSetUp");
}

void TestShell::cleanup() {
    _app.reset();
    _dir.reset();
    _portal.reset();
    _log.reset();
    qunsetenv("XDG_SESSION_TYPE");
}

void TestShell::hiddenDuringSlideIn_data() {
    QTest::addColumn<QString>("shownBy");
    QTest::addColumn<QString>("hiddenBy");
    QTest::newRow("a call, closed") << "call"
                                    << "close";
    QTest::newRow("another start, put in the tray") << "another start"
                                                    << "tray";
}

// Put away in the middle of a slide-in: the window is hidden at once, the
// slide goes no further, and the shell counts the window hidden, so that
// the next call brings it in at once (and only that slide ends).
void TestShell::hiddenDuringSlideIn() {
    QFETCH(QString, shownBy);
    QFETCH(QString, hiddenBy);
    LogCapture log;
    show(shownBy);
    // The first step is taken before the call returns; the rest follow.
    QVERIFY(_window->isVisible());
    QCOMPARE(log.linesStartingWith(QStringLiteral("[Window] Animating from ")).size(), 1);
    hide(hiddenBy);
    QVERIFY(!_window->isVisible());

    show(shownBy);
    QVERIFY(_window->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return !slideInEnds(log).isEmpty(); }, 3000));
    QVERIFY(_window->isVisible());
    QCOMPARE(slideInEnds(log).size(), 1);
    QCOMPARE(_window->position(), slideInEnds(log).constFirst());
    QVERIFY(!log.lines().contains(QStringLiteral("[Window] Already animating, ignoring")));

    // Counted shown: a close slides it out and hides it.
    _window->close();
    QVERIFY(log.lines().contains(
        QStringLiteral("[Window] slideWindowOut called, visible=true, animating=false")));
    QVERIFY(QTest::qWaitFor([&] { return !_window->isVisible(); }, 3000));
    QCOMPARE(slideInEnds(log).size(), 1);
}

void TestShell::shownDuringSlideOut_data() {
    QTest::addColumn<QString>("shownBy");
    QTest::newRow("a call") << "call";
    QTest::newRow("another start") << "another start";
    QTest::newRow("the settings") << "settings";
}

// Asked for while it slides out: the slide-out stops, the window comes back
// to where it stood and stays, counted shown.
void TestShell::shownDuringSlideOut() {
    QFETCH(QString, shownBy);
    LogCapture log;
    _app->showRequested();
    QVERIFY(QTest::qWaitFor([&] { return !slideInEnds(log).isEmpty(); }, 3000));
    const QPoint home = slideInEnds(log).constFirst();
    QCOMPARE(_window->position(), home);

    _window->close();
    QVERIFY(log.lines().contains(
        QStringLiteral("[Window] slideWindowOut called, visible=true, animating=false")));
    QVERIFY(_window->isVisible());
    show(shownBy);
    if (shownBy == u"settings") {
        // At once, without a slide.
        QCOMPARE(_window->position(), home);
    } else {
        QVERIFY(QTest::qWaitFor([&] { return slideInEnds(log).size() == 2; }, 3000));
        QCOMPARE(slideInEnds(log).constLast(), home);
    }
    QVERIFY(_window->isVisible());
    QCOMPARE(_window->position(), home);

    // Counted shown, and no slide-out is left to end: a close slides it
    // out (not hides it at once) and only then is it hidden.
    const int slideOuts = log.linesStartingWith(QStringLiteral("[Window] slideWindowOut called")).size();
    _window->close();
    QCOMPARE(
        log.lines().count(QStringLiteral("[Window] slideWindowOut called, visible=true, animating=false")),
        slideOuts + 1);
    QVERIFY(_window->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return !_window->isVisible(); }, 3000));
}

// No tray to put the window away to: it is shown at start, and a close or
// "Close to tray" minimises it where it stands; the window offers "Quit".
void TestShell::withoutTray() {
    QVERIFY(_window->isVisible());
    QCOMPARE(mainScreen()->property("trayAvailable"), QVariant(false));
    const QPoint home = _window->position();
    for (const QString& how : {QStringLiteral("close"), QStringLiteral("tray")}) {
        LogCapture log;
        hide(how);
        QVERIFY(log.lines().contains(QStringLiteral("[Window] No tray to hide to: minimizing the window")));
        QVERIFY(QTest::qWaitFor([&] { return _window->visibility() == QWindow::Minimized; }, 3000));
        QCOMPARE(_window->position(), home);
        // A call brings it back.
        show(QStringLiteral("call"));
        QVERIFY(QTest::qWaitFor([&] { return !slideInEnds(log).isEmpty(); }, 3000));
        QCOMPARE(_window->visibility(), QWindow::Windowed);
    }
}

// Not set up: the window is shown at start to say so, tray or not.
void TestShell::notSetUp() {
    QVERIFY(_window->isVisible());
    QCOMPARE(mainScreen()->property("trayAvailable"), QVariant(true));
}

// The calls cannot be saved (a folder stands where the history's file
// goes, a failure that holds for root too): the window and the tray's
// tooltip say so, with the file's path, until a save works again.
void TestShell::historyNotSaved() {
    const QString path = _dir->filePath(QStringLiteral("call_history.json"));
    QVERIFY(QDir().mkdir(path));
    // The state's own test call; its context request is refused at once.
    _app->appState().simulateIncomingCall(QStringLiteral("0412345678"));
    QVERIFY(QTest::qWaitFor([&] { return _app->appState().historySaveFailure().has_value(); }, 5000));
    _app->appState().dismissPopup();
    auto* notice = _window->findChild<QQuickItem*>(QStringLiteral("historyNotice"));
    QVERIFY(notice);
    QTRY_VERIFY(notice->isVisible());
    const QString said = QStringLiteral("Calls cannot be saved to ") + path;
    QVERIFY2(_window->findChild<QQuickItem*>(QStringLiteral("historyNoticeText"))
                 ->property("text")
                 .toString()
                 .startsWith(said + QStringLiteral(" (Is a directory).")),
             qPrintable(_window->findChild<QQuickItem*>(QStringLiteral("historyNoticeText"))
                            ->property("text")
                            .toString()));
    // Under the link's state (the server does not answer).
    QVERIFY2(_tray->toolTip.startsWith(QStringLiteral("Tolvane Pindrel - ")) &&
                 _tray->toolTip.endsWith(QLatin1Char('\n') + said),
             qPrintable(_tray->toolTip));

    // The file can be written again: the next try (after a pause) saves the
    // call, and both say nothing more.
    QVERIFY(QDir().rmdir(path));
    QVERIFY(QTest::qWaitFor([&] { return !_app->appState().historySaveFailure(); }, 10000));
    QTRY_VERIFY(!notice->isVisible());
    QVERIFY2(!_tray->toolTip.contains(QLatin1Char('\n')), qPrintable(_tray->toolTip));
    QCOMPARE(CallHistoryStore(_dir->path()).load().size(), 1);
}

void TestShell::hotkeyOnTheSettingsPage_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("line"); // logged once

    QTest::newRow("Wayland session, the portal binds the key")
        << QStringLiteral("Ctrl+Shift+P") << QString()
        << QStringLiteral("[Window] Hotkey bound by the desktop: Ctrl+Shift+P");
    QTest::newRow("Wayland session, no portal")
        << QStringLiteral("Ctrl+Shift+P")
        << QStringLiteral(
               "This desktop does not pass the key to the program. To show or hide the window with a "
               "key, bind the command \"tolvane-pindrel --toggle\" to a key in your desktop's keyboard "
               "shortcut settings.")
        << QStringLiteral(
               "[Window] Hotkey Ctrl+Shift+P cannot work in this session: the desktop portal offers no "
               "global shortcuts (org.freedesktop.DBus.Error.ServiceUnknown). To show or hide the window "
               "with a key, bind the command \"tolvane-pindrel --toggle\" to a key in your desktop's "
               "keyboard shortcut settings");
    QTest::newRow("X11 session without an X server")
        << QStringLiteral("Ctrl+Shift+P")
        << QStringLiteral(
               "This desktop does not pass the key to the program. To show or hide the window with a "
               "key, bind the command \"tolvane-pindrel --toggle\" to a key in your desktop's keyboard "
               "shortcut settings.")
        << QStringLiteral("[Window] Hotkey Ctrl+Shift+P not registered: no X11 display: global keys are not "
                          "available");
}

// Beside the hotkey the settings page shows the key the desktop gave, or
// why there is none and the way that works instead; the log says it once.
void TestShell::hotkeyOnTheSettingsPage() {
    QFETCH(QString, key);
    QFETCH(QString, note);
    QFETCH(QString, line);

    show(QStringLiteral("settings"));
    auto* shown = _window->findChild<QQuickItem*>(QStringLiteral("hotkey"));
    auto* said = _window->findChild<QQuickItem*>(QStringLiteral("hotkeyNote"));
    QVERIFY(shown && said);
    QTRY_VERIFY(_log->lines().contains(line));
    QCOMPARE(shown->property("text").toString(), key);
    QCOMPARE(said->property("text").toString(), note);
    QCOMPARE(said->isVisible(), !note.isEmpty());
    QCOMPARE(_log->lines().count(line), 1);

    if (_portal) {
        // The user gives it another key in the desktop's settings.
        ShortcutsPortal::changeTrigger(QStringLiteral("Meta+K"));
        QTRY_COMPARE(shown->property("text").toString(), QStringLiteral("Meta+K"));
        QVERIFY(_log->lines().contains(QStringLiteral("[Window] Hotkey bound by the desktop: Meta+K")));
    }
}

QTEST_MAIN(TestShell)
#include "tst_shell.moc"

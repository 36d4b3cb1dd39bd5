// The window's comings and goings on their own, over a real (offscreen)
// window on two screens side by side: a 1600 × 900 one and, right of it, a
// 1280 × 800 one; apart from them a 1366 × 768 one at 125 % (1093 × 614).
// The window is 380 × 640; it first stands 20 from the first screen's
// right edge and 60 from its top, at (1200, 60). Whether there is a tray is
// the test's to say. (The offscreen screens have no panels: the usable
// area left by a panel is tried on X11, in tests/desktop.)
#include "app/window_presenter.h"
#include "platform/window_control.h"
#include "support/log_capture.h"

#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace std::chrono_literals;

namespace {

const QPoint home(1200, 60);

} // namespace

class TestWindowPresenter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void comesBackWhereLeft_data();
    void comesBackWhereLeft();
    void focus_data();
    void focus();
    void putAway_data();
    void putAway();
    void atStartUp_data();
    void atStartUp();
    void placedOnItsScreen_data();
    void placedOnItsScreen();

private:
    void create(QScreen* screen = nullptr);

    // Slid in with the focus, as the tray's click does, and at rest.
    void slideInAndWait() {
        _presenter->slideIn(true);
        QVERIFY(QTest::qWaitFor([&] { return !_presenter->isSliding(); }, 3000));
        QVERIFY(_window->isVisible());
    }

    bool _tray = true;
    std::unique_ptr<QWindow> _window;
    std::unique_ptr<WindowControl> _control;
    std::unique_ptr<WindowPresenter> _presenter;
};

void TestWindowPresenter::init() {
    _tray = true;
    create();
    QCOMPARE(_window->position(), home);
    QVERIFY(!_window->isVisible());
}

// A window on that screen (the first when none), placed at its right edge.
void TestWindowPresenter::create(QScreen* screen) {
    cleanup();
    _window = std::make_unique<QWindow>(screen);
    if (screen) {
        // Where a window on that screen stands (the Windows build creates
        // the native window at once, on the screen of its position).
        _window->setPosition(screen->geometry().topLeft());
    }
    _control = createWindowControl(_window.get());
    _presenter = std::make_unique<WindowPresenter>(
        *_control, [this] { return _tray; },
        WindowSlide::Timing{.inSteps = 4, .inPause = 1ms, .outSteps = 4, .outPause = 1ms});
    _presenter->placeAtRightEdge();
}

void TestWindowPresenter::cleanup() {
    _presenter.reset();
    _control.reset();
    _window.reset();
}

void TestWindowPresenter::comesBackWhereLeft_data() {
    QTest::addColumn<QPoint>("draggedTo");
    QTest::addColumn<int>("slidOutTo");
    QTest::addColumn<QPoint>("comesBackTo");
    QTest::newRow("not moved") << home << 1610 << home;
    QTest::newRow("moved on the screen") << QPoint(300, 200) << 1610 << QPoint(300, 200);
    // 500 of its 640 rows on the screen: its place is kept, brought inside.
    QTest::newRow("partly below the screen") << QPoint(300, 400) << 1610 << QPoint(300, 260);
    // Only 200 rows on it: not a place to come back to.
    QTest::newRow("mostly below the screen") << QPoint(300, 700) << 1610 << home;
    // Slides out past the edge of the screen it stands on, not the first.
    QTest::newRow("on the second screen") << QPoint(2000, 100) << 2890 << QPoint(2000, 100);
}

// Wherever the user left it on a screen, it slides out past that screen's
// right edge and comes back there.
void TestWindowPresenter::comesBackWhereLeft() {
    QFETCH(QPoint, draggedTo);
    QFETCH(int, slidOutTo);
    QFETCH(QPoint, comesBackTo);
    slideInAndWait();
    QCOMPARE(_window->position(), home);
    _window->setPosition(draggedTo);

    _presenter->slideOut();
    QVERIFY(QTest::qWaitFor([&] { return !_window->isVisible(); }, 3000));
    QCOMPARE(_window->position(), QPoint(slidOutTo, draggedTo.y()));

    slideInAndWait();
    QCOMPARE(_window->position(), comesBackTo);
}

void TestWindowPresenter::focus_data() {
    QTest::addColumn<bool>("focus");
    QTest::newRow("with the focus (the user asked)") << true;
    QTest::newRow("without it (a call rang)") << false;
}

// Brought in by a call it neither takes the focus nor goes under the
// user's work; once in, a click gives it the focus as to any window.
void TestWindowPresenter::focus() {
    QFETCH(bool, focus);
    _presenter->slideIn(focus);
    QVERIFY(_presenter->isSliding());
    QVERIFY(_window->isVisible());
    QCOMPARE(_window->flags().testFlag(Qt::WindowDoesNotAcceptFocus), !focus);
    QCOMPARE(_window->flags().testFlag(Qt::WindowStaysOnTopHint), !focus);

    QVERIFY(QTest::qWaitFor([&] { return !_presenter->isSliding(); }, 3000));
    QCOMPARE(_window->position(), home);
    QVERIFY(!_window->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    QCOMPARE(_window->flags().testFlag(Qt::WindowStaysOnTopHint), !focus);
}

void TestWindowPresenter::putAway_data() {
    QTest::addColumn<bool>("tray");
    QTest::addColumn<QString>("how");
    for (const bool tray : {true, false}) {
        for (const char* how : {"close", "hide", "slide out", "toggle"}) {
            QTest::addRow("%s, %s", tray ? "tray" : "no tray", how) << tray << QString::fromLatin1(how);
        }
    }
}

// Every way of putting the window away hides it in the tray, or, with no
// tray to find it in again, minimises it where it stands. Either way what
// waited to be seen in it has been.
void TestWindowPresenter::putAway() {
    QFETCH(bool, tray);
    QFETCH(QString, how);
    _tray = tray;
    slideInAndWait();
    QSignalSpy puttingAway(_presenter.get(), &WindowPresenter::puttingAway);
    LogCapture log;
    if (how == u"close") {
        _window->close();
    } else if (how == u"hide") {
        _presenter->hideToTray();
    } else if (how == u"slide out") {
        _presenter->slideOut();
    } else {
        _presenter->toggle();
    }
    const QWindow::Visibility away = tray ? QWindow::Hidden : QWindow::Minimized;
    QVERIFY(QTest::qWaitFor([&] { return _window->visibility() == away; }, 3000));
    QCOMPARE(puttingAway.size(), 1);
    QCOMPARE(log.lines().contains(QStringLiteral("[Window] No tray to hide to: minimizing the window")),
             !tray);
    if (!tray) {
        QCOMPARE(_window->position(), home);
    }

    // Counted away: the next toggle brings it back.
    _presenter->toggle();
    QVERIFY(QTest::qWaitFor([&] { return !_presenter->isSliding() && _window->isVisible(); }, 3000));
    QCOMPARE(_window->visibility(), QWindow::Windowed);
    QCOMPARE(_window->position(), home);
}

void TestWindowPresenter::atStartUp_data() {
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("callFirst");
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("logged");
    QTest::newRow("started minimised, a tray")
        << true << false << "in tray" << false << "[Window] Starting minimized to tray";
    QTest::newRow("started minimised, no tray")
        << false << false << "in tray" << true
        << "[Window] No tray to start minimized to: showing the window";
    QTest::newRow("not set up") << true << false << "setup" << true
                                << "[Window] Not set up yet: showing the window";
    // A call rang before the tray's icon was placed or the settings read:
    // its slide goes on undisturbed.
    QTest::newRow("started minimised, a call first") << true << true << "in tray" << true << "";
    QTest::newRow("not set up, a call first") << true << true << "setup" << true << "";
}

void TestWindowPresenter::atStartUp() {
    QFETCH(bool, tray);
    QFETCH(bool, callFirst);
    QFETCH(QString, step);
    QFETCH(bool, shown);
    QFETCH(QString, logged);
    _tray = tray;
    if (callFirst) {
        _presenter->slideIn(false);
    }
    LogCapture log;
    if (step == u"in tray") {
        _presenter->startInTray();
    } else {
        _presenter->showForSetup();
    }
    QCOMPARE(_window->isVisible(), shown);
    // Nothing at all when the call's slide was first.
    QCOMPARE(log.lines().value(0), logged);
    QCOMPARE(
        log.lines().contains(QStringLiteral("[Window] Showing window at position: Offset(1200.0, 60.0)")),
        shown && !callFirst);
    if (shown) {
        QVERIFY(QTest::qWaitFor([&] { return !_presenter->isSliding(); }, 3000));
        QCOMPARE(_window->position(), home);
    }
}

void TestWindowPresenter::placedOnItsScreen_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QRect>("frame");
    QTest::newRow("the first screen") << "left" << QRect(1200, 60, 380, 640);
    QTest::newRow("the second screen") << "right" << QRect(2480, 60, 380, 640);
    // 614 high: 60 from the top, it would end 86 rows below the screen.
    QTest::newRow("1366 x 768 at 125 %") << "small" << QRect(4693, 60, 380, 554);
}

// At the right edge of the screen it is on, made as small as needed to be
// seen whole there; and so again each time it comes in.
void TestWindowPresenter::placedOnItsScreen() {
    QFETCH(QString, screen);
    QFETCH(QRect, frame);
    QScreen* on = nullptr;
    for (QScreen* candidate : QGuiApplication::screens()) {
        if (candidate->name() == screen) {
            on = candidate;
        }
    }
    QVERIFY(on);
    create(on);
    QCOMPARE(_window->geometry(), frame);
    slideInAndWait();
    QCOMPARE(_window->geometry(), frame);
    _presenter->slideOut();
    QVERIFY(QTest::qWaitFor([&] { return !_window->isVisible(); }, 3000));
    _presenter->toggle();
    QVERIFY(QTest::qWaitFor([&] { return !_presenter->isSliding() && _window->isVisible(); }, 3000));
    QCOMPARE(_window->geometry(), frame);
}

// Three screens, for the whole run.
int main(int argc, char** argv) {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        return 1;
    }
    file.write(R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1600, "height": 900},
        {"name": "right", "x": 1600, "y": 0, "width": 1280, "height": 800},
        {"name": "small", "x": 4000, "y": 0, "width": 1366, "height": 768, "logicalDpi": 120}]})");
    file.close();
    // The platform's arguments end at a colon, and a Windows path has one
    // after its drive: the file is named from the working directory.
    QDir::setCurrent(dir.path());
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screens.json");
    QGuiApplication app(argc, argv);
    TestWindowPresenter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_presenter.moc"

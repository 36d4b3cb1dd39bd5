// The global key through the desktop portal's GlobalShortcuts interface, on
// the test bus: python3-dbusmock stands in for xdg-desktop-portal and a
// desktop's backend (tests/support/global_shortcuts_portal.py), which need a
// desktop of their own to run.
#include "platform/linux_global_hotkey.h"
#include "support/shortcuts_portal.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString shortcutId = QStringLiteral("toggle-window");

bool answered(const GlobalHotkey& hotkey) {
    return QTest::qWaitFor([&] { return hotkey.reach() != GlobalHotkey::Reach::asking; }, 10000);
}

std::unique_ptr<GlobalHotkey> registered(std::unique_ptr<GlobalHotkey> fallback = nullptr) {
    auto hotkey = createPortalGlobalHotkey(std::move(fallback));
    hotkey->registerKey(QLatin1Char('P'), Qt::ControlModifier | Qt::ShiftModifier);
    return hotkey;
}

} // namespace

class TestPortalHotkey : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bound_data();
    void bound();
    void pressedChangedAndReleased();
    void registeredAgainWhileAsking();
    void noGlobalShortcuts_data();
    void noGlobalShortcuts();
};

void TestPortalHotkey::bound_data() {
    QTest::addColumn<QString>("parameters"); // the stand-in's
    QTest::addColumn<GlobalHotkey::Reach>("reach");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("limitation");
    QTest::addColumn<int>("lists"); // ListShortcuts calls

    QTest::newRow("the key asked for") << QStringLiteral("{}") << GlobalHotkey::Reach::everywhere
                                       << QStringLiteral("Ctrl+Shift+P") << QString() << 0;
    QTest::newRow("another key: the desktop's choice")
        << QStringLiteral(R"({"trigger": "Meta+Alt+K"})") << GlobalHotkey::Reach::everywhere
        << QStringLiteral("Meta+Alt+K") << QString() << 0;
    QTest::newRow("the key only in the list of shortcuts")
        << QStringLiteral(R"({"triggers_in_bind": false})") << GlobalHotkey::Reach::everywhere
        << QStringLiteral("Ctrl+Shift+P") << QString() << 1;
    QTest::newRow("a trigger text out of bounds")
        << QStringLiteral(R"({"trigger": "%1"})").arg(QString(300, QLatin1Char('K')))
        << GlobalHotkey::Reach::everywhere << QString(64, QLatin1Char('K')) + QStringLiteral("…") << QString()
        << 0;
    QTest::newRow("bound without a key")
        << QStringLiteral(R"({"trigger": ""})") << GlobalHotkey::Reach::nowhere << QString()
        << QStringLiteral(
               "the desktop gave the shortcut no key (CTRL+SHIFT+p may be taken); a key can be given "
               "to it in the desktop's shortcut settings")
        << 1;
    QTest::newRow("declined by the user")
        << QStringLiteral(R"({"bind_response": 1})") << GlobalHotkey::Reach::nowhere << QString()
        << QStringLiteral("the key was not allowed when the desktop asked") << 0;
    QTest::newRow("failed") << QStringLiteral(R"({"bind_response": 2})") << GlobalHotkey::Reach::nowhere
                            << QString() << QStringLiteral("the desktop portal could not bind the key") << 0;
}

// One session, the shortcut bound with Ctrl+Shift+P as the preferred
// trigger in the portal's own form, and the key the desktop
// really gave taken from its answer.
void TestPortalHotkey::bound() {
    QFETCH(QString, parameters);
    QFETCH(GlobalHotkey::Reach, reach);
    QFETCH(QString, trigger);
    QFETCH(QString, limitation);
    QFETCH(int, lists);

    ShortcutsPortal portal;
    QVERIFY(portal.start(parameters));
    const auto hotkey = registered();
    QCOMPARE(hotkey->reach(), GlobalHotkey::Reach::asking);
    QVERIFY(answered(*hotkey));
    QCOMPARE(hotkey->reach(), reach);
    QCOMPARE(hotkey->trigger(), trigger);
    QCOMPARE(hotkey->limitation(), limitation);
    QCOMPARE(portal.calls(QStringLiteral("CreateSession")).size(), 1);
    QCOMPARE(portal.calls(QStringLiteral("Binding")),
             QStringList{QStringLiteral("Binding toggle-window description='Show or hide the Tolvane "
                                        "Pindrel window' preferred_trigger='CTRL+SHIFT+p'")});
    QCOMPARE(portal.calls(QStringLiteral("ListShortcuts")).size(), lists);
}

// The desktop's Activated presses the key, for this program's session and
// shortcut only; a key changed in the desktop's settings is followed; once
// unregistered, the session is closed and a press does nothing.
void TestPortalHotkey::pressedChangedAndReleased() {
    ShortcutsPortal portal;
    QVERIFY(portal.start());
    const auto hotkey = registered();
    QSignalSpy pressed(hotkey.get(), &GlobalHotkey::pressed);
    QVERIFY(answered(*hotkey));
    QCOMPARE(portal.openSessions().size(), 1);

    ShortcutsPortal::press(shortcutId);
    QVERIFY(pressed.wait(5000));
    ShortcutsPortal::pressForeign(shortcutId);
    ShortcutsPortal::press(QStringLiteral("another-shortcut"));
    QTest::qWait(300);
    QCOMPARE(pressed.size(), 1);

    QSignalSpy changed(hotkey.get(), &GlobalHotkey::reachChanged);
    ShortcutsPortal::changeTrigger(QStringLiteral("Ctrl+Alt+T"));
    QVERIFY(changed.wait(5000));
    QCOMPARE(hotkey->trigger(), QStringLiteral("Ctrl+Alt+T"));
    QCOMPARE(hotkey->reach(), GlobalHotkey::Reach::everywhere);

    hotkey->unregisterKey();
    QVERIFY(QTest::qWaitFor([] { return ShortcutsPortal::openSessions().isEmpty(); }, 5000));
    ShortcutsPortal::press(shortcutId);
    QTest::qWait(300);
    QCOMPARE(pressed.size(), 1);
}

// Registered again before the desktop answered the first time: the answers
// to the first registration are not taken for the second's, and a press
// arrives once.
void TestPortalHotkey::registeredAgainWhileAsking() {
    ShortcutsPortal portal;
    QVERIFY(portal.start());
    auto hotkey = createPortalGlobalHotkey(nullptr);
    QSignalSpy pressed(hotkey.get(), &GlobalHotkey::pressed);
    hotkey->registerKey(QLatin1Char('P'), Qt::ControlModifier | Qt::ShiftModifier);
    hotkey->registerKey(QLatin1Char('P'), Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(answered(*hotkey));
    QCOMPARE(hotkey->reach(), GlobalHotkey::Reach::everywhere);
    QVERIFY(QTest::qWaitFor([&] { return portal.calls(QStringLiteral("BindShortcuts")).size() == 1; }, 5000));
    ShortcutsPortal::press(shortcutId);
    QVERIFY(pressed.wait(5000));
    QTest::qWait(300);
    QCOMPARE(pressed.size(), 1);
}

void TestPortalHotkey::noGlobalShortcuts_data() {
    QTest::addColumn<bool>("otherPortal");   // a portal without GlobalShortcuts
    QTest::addColumn<bool>("fallback");      // the X11 grab, here without a display
    QTest::addColumn<QString>("limitation"); // how it starts

    QTest::newRow("no portal")
        << false << false
        << QStringLiteral(
               "the desktop portal offers no global shortcuts (org.freedesktop.DBus.Error.ServiceUnknown)");
    QTest::newRow("a portal without global shortcuts")
        << true << false << QStringLiteral("the desktop portal offers no global shortcuts (");
    QTest::newRow("no portal, and the X11 grab fails too")
        << false << true
        << QStringLiteral("the desktop portal offers no global shortcuts "
                          "(org.freedesktop.DBus.Error.ServiceUnknown); no X11 display: global keys are not "
                          "available");
}

// The portal cannot bind the key: the fallback is tried, and what is left
// is said.
void TestPortalHotkey::noGlobalShortcuts() {
    QFETCH(bool, otherPortal);
    QFETCH(bool, fallback);
    QFETCH(QString, limitation);

    QProcess settingsOnly;
    const auto end = qScopeGuard([&] {
        settingsOnly.terminate();
        settingsOnly.waitForFinished(5000);
    });
    if (otherPortal) {
        settingsOnly.start(QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                            ShortcutsPortal::name, ShortcutsPortal::path,
                            QStringLiteral("org.freedesktop.portal.Settings")});
        QVERIFY(QTest::qWaitFor([] { return ShortcutsPortal::registered(); }, 10000));
    }
    const auto hotkey = registered(fallback ? createX11GlobalHotkey(true) : nullptr);
    QVERIFY(answered(*hotkey));
    QCOMPARE(hotkey->reach(), GlobalHotkey::Reach::nowhere);
    QVERIFY2(hotkey->limitation().startsWith(limitation), qPrintable(hotkey->limitation()));
    QCOMPARE(hotkey->trigger(), QString());
}

QTEST_GUILESS_MAIN(TestPortalHotkey)
#include "tst_portal_hotkey.moc"

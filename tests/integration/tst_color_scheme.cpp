// The desktop's light/dark and contrast settings read from a desktop portal
// on the test bus (python3-dbusmock standing in for xdg-desktop-portal).
#include "platform/color_scheme.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settings = QStringLiteral("org.freedesktop.portal.Settings");

bool gdbus(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("gdbus"),
                  QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("-d"),
                              portal, QStringLiteral("-o"), path, QStringLiteral("-m")} +
                      arguments);
    process.waitForFinished(5000);
    return process.exitCode() == 0;
}

// The portal's Read answers from these settings; a key missing from them is
// an error, as from a portal that does not know the setting.
bool portalSettings(const QString& pythonDict) {
    return gdbus({QStringLiteral("org.freedesktop.DBus.Mock.AddMethod"), settings, QStringLiteral("Read"),
                  QStringLiteral("ss"), QStringLiteral("v"),
                  QStringLiteral("ret = dbus.UInt32(%1[args[1]], variant_level=1)").arg(pythonDict)});
}

bool changeSetting(const QString& key, uint value) {
    return gdbus(
        {QStringLiteral("org.freedesktop.DBus.Mock.EmitSignal"), settings, QStringLiteral("SettingChanged"),
         QStringLiteral("ssv"),
         QStringLiteral("[<'org.freedesktop.appearance'>, <'%1'>, <<uint32 %2>>]").arg(key).arg(value)});
}

} // namespace

class TestColorScheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void followsThePortal();
    void followsTheContrast();
    void contrastAtStart_data();
    void contrastAtStart();

private:
    QProcess _portal;
};

void TestColorScheme::initTestCase() {
    _portal.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                                                       QStringLiteral("--session"), portal, path, settings});
    QVERIFY(_portal.waitForStarted());
    QVERIFY(QTest::qWaitFor(
        [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(portal).value(); },
        10000));
    // The portal answers "prefer dark", normal contrast.
    QVERIFY(portalSettings(QStringLiteral("{'color-scheme': 1, 'contrast': 0}")));
}

void TestColorScheme::cleanupTestCase() {
    _portal.terminate();
    _portal.waitForFinished(5000);
}

void TestColorScheme::followsThePortal() {
    const auto scheme = createSystemColorScheme();
    QSignalSpy changed(scheme.get(), &SystemColorScheme::changed);
    QVERIFY(QTest::qWaitFor([&] { return scheme->isDark(); }, 5000));

    // The user switches the desktop to light.
    QVERIFY(gdbus({QStringLiteral("org.freedesktop.DBus.Mock.EmitSignal"), settings,
                   QStringLiteral("SettingChanged"), QStringLiteral("ssv"),
                   QStringLiteral("[<'org.freedesktop.appearance'>, <'color-scheme'>, <<uint32 2>>]")}));
    QVERIFY(QTest::qWaitFor([&] { return !scheme->isDark(); }, 5000));
    QCOMPARE(changed.size(), 2);

    // Other settings change nothing.
    QVERIFY(gdbus({QStringLiteral("org.freedesktop.DBus.Mock.EmitSignal"), settings,
                   QStringLiteral("SettingChanged"), QStringLiteral("ssv"),
                   QStringLiteral("[<'org.freedesktop.appearance'>, <'accent-color'>, <<uint32 1>>]")}));
    QTest::qWait(200);
    QCOMPARE(changed.size(), 2);
}

void TestColorScheme::followsTheContrast() {
    const auto scheme = createSystemColorScheme();
    QVERIFY(QTest::qWaitFor([&] { return scheme->isDark(); }, 5000));
    QSignalSpy changed(scheme.get(), &SystemColorScheme::changed);
    QVERIFY(!scheme->isHighContrast());

    // The user turns high contrast on, then off, in the desktop's settings.
    QVERIFY(changeSetting(QStringLiteral("contrast"), 1));
    QVERIFY(QTest::qWaitFor([&] { return scheme->isHighContrast(); }, 5000));
    QCOMPARE(changed.size(), 1);
    QVERIFY(scheme->isDark());
    QVERIFY(changeSetting(QStringLiteral("contrast"), 0));
    QVERIFY(QTest::qWaitFor([&] { return !scheme->isHighContrast(); }, 5000));
    QCOMPARE(changed.size(), 2);

    // The light/dark setting leaves the contrast as it is.
    QVERIFY(changeSetting(QStringLiteral("contrast"), 1));
    QVERIFY(changeSetting(QStringLiteral("color-scheme"), 2));
    QVERIFY(QTest::qWaitFor([&] { return !scheme->isDark(); }, 5000));
    QVERIFY(scheme->isHighContrast());
}

void TestColorScheme::contrastAtStart_data() {
    QTest::addColumn<QString>("portalSettings");
    QTest::addColumn<bool>("highContrast");
    QTest::newRow("asked for") << "{'color-scheme': 1, 'contrast': 1}" << true;
    QTest::newRow("a portal without the setting") << "{'color-scheme': 1}" << false;
}

void TestColorScheme::contrastAtStart() {
    QFETCH(QString, portalSettings);
    QFETCH(bool, highContrast);
    QVERIFY(::portalSettings(portalSettings));
    const auto scheme = createSystemColorScheme();
    // The contrast is read first; the bus keeps the answers in order, so
    // once the colour scheme's has come the contrast's has too.
    QVERIFY(QTest::qWaitFor([&] { return scheme->isDark(); }, 5000));
    QCOMPARE(scheme->isHighContrast(), highContrast);
}

QTEST_MAIN(TestColorScheme)
#include "tst_color_scheme.moc"

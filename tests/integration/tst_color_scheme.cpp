// The desktop's light/dark setting read from a desktop portal on the test
// bus (python3-dbusmock standing in for xdg-desktop-portal).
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

} // namespace

class TestColorScheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void followsThePortal();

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
    // The portal answers "prefer dark".
    QVERIFY(gdbus({QStringLiteral("org.freedesktop.DBus.Mock.AddMethod"), settings, QStringLiteral("Read"),
                   QStringLiteral("ss"), QStringLiteral("v"),
                   QStringLiteral("ret = dbus.UInt32(1, variant_level=1)")}));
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

QTEST_MAIN(TestColorScheme)
#include "tst_color_scheme.moc"

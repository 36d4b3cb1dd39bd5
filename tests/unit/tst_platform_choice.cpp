// Which Qt platform the program runs on in a Linux session, decided from
// its command line and environment before the display is opened.
#include "app/command_line.h"
#include "app/platform_choice.h"

#include <QTest>

class TestPlatformChoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decide_data();
    void decide();
};

void TestPlatformChoice::decide_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wanted"); // QT_QPA_PLATFORM
    QTest::addColumn<QByteArray>("set"); // what QT_QPA_PLATFORM becomes; empty: left
    QTest::addColumn<QString>("reason");

    const QString setAside = QStringLiteral(
        "the X display :1 is reachable (QT_QPA_PLATFORM=%1 set aside: on Wayland the window can neither "
        "place "
        "itself nor keep from taking the focus; -platform wayland runs it there all the same)");
    QTest::newRow("an X display") << QStringList() << ":1"
                                  << "" << QByteArray("xcb") << "the X display :1 is reachable";
    QTest::newRow("a Wayland session exporting wayland, with Xwayland")
        << QStringList() << ":1"
        << "wayland" << QByteArray("xcb") << setAside.arg(QStringLiteral("wayland"));
    QTest::newRow("a list of plugins that starts with wayland")
        << QStringList() << ":1"
        << "wayland-egl;xcb" << QByteArray("xcb") << setAside.arg(QStringLiteral("wayland-egl;xcb"));
    QTest::newRow("-platform wayland wins")
        << QStringList{QStringLiteral("-platform"), QStringLiteral("wayland")} << ":1"
        << "wayland" << QByteArray("wayland") << "as asked with -platform";
    QTest::newRow("--platform=wayland, as Qt does not take it")
        << QStringList{QStringLiteral("--platform=wayland")} << ":1"
        << "" << QByteArray("wayland") << "as asked with -platform";
    QTest::newRow("another plugin asked for in the environment")
        << QStringList() << ":1"
        << "offscreen" << QByteArray() << "as QT_QPA_PLATFORM asks";
    QTest::newRow("wayland without an X display") << QStringList() << ""
                                                  << "wayland" << QByteArray() << "as QT_QPA_PLATFORM asks";
    QTest::newRow("no display at all") << QStringList() << ""
                                       << "" << QByteArray() << "no X display: Qt's own choice";
}

void TestPlatformChoice::decide() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(QString, wanted);
    QFETCH(QByteArray, set);
    QFETCH(QString, reason);

    const CommandLine commandLine =
        CommandLine::parse(QStringList{QStringLiteral("tolvane-pindrel")} + arguments);
    QCOMPARE(commandLine.exitCode, std::nullopt);
    QProcessEnvironment environment;
    if (!display.isEmpty()) {
        environment.insert(QStringLiteral("DISPLAY"), display);
    }
    if (!wanted.isEmpty()) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), wanted);
    }
    const PlatformChoice choice = PlatformChoice::decide(commandLine.platform, environment);
    QCOMPARE(choice.environment, set);
    QCOMPARE(choice.reason, reason);
}

QTEST_GUILESS_MAIN(TestPlatformChoice)
#include "tst_platform_choice.moc"

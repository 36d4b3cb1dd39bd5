#include "services/tray_manager.h"
#include "support/log_capture.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTest>

Q_DECLARE_METATYPE(ConnectionStatus)

class TestTrayManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toolTips_data();
    void toolTips();
    void iconCopiedToTheUsersOwnDirectory();
    void missingIconAsset();
};

void TestTrayManager::toolTips_data() {
    QTest::addColumn<ConnectionStatus>("status");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("disconnected") << ConnectionStatus::disconnected << "Tolvane Pindrel - Disconnected";
    QTest::newRow("connecting") << ConnectionStatus::connecting << "Tolvane Pindrel - Connecting...";
    QTest::newRow("connected") << ConnectionStatus::connected << "Tolvane Pindrel - Connected";
    QTest::newRow("reconnecting") << ConnectionStatus::reconnecting << "Tolvane Pindrel - Reconnecting...";
}

void TestTrayManager::toolTips() {
    QFETCH(ConnectionStatus, status);
    QFETCH(QString, toolTip);
    QCOMPARE(TrayManager::toolTipFor(status), toolTip);
}

void TestTrayManager::iconCopiedToTheUsersOwnDirectory() {
    LogCapture log;
    const QString path = TrayManager::_getIconPath();
    // The user's own runtime directory, not the temporary folder that every
    // user of the machine shares.
    QCOMPARE(path, QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) +
                       QStringLiteral("/tolvane-pindrel/tray_icon.ico"));
    QVERIFY(!(QFileInfo(QFileInfo(path).absolutePath()).permissions() &
              (QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::WriteOther |
               QFileDevice::WriteGroup)));
    QCOMPARE(log.lines(), QStringList({QStringLiteral("[TrayManager] Icon extracted to: ") + path}));
    // A real Windows icon with the sizes trays ask for.
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("ico"));
    QCOMPARE(reader.imageCount(), 4);
    QList<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        reader.jumpToImage(i);
        sizes << reader.read().width();
    }
    std::sort(sizes.begin(), sizes.end());
    QCOMPARE(sizes, QList<int>({16, 24, 32, 48}));
}

void TestTrayManager::missingIconAsset() {
    LogCapture log;
    QCOMPARE(TrayManager::_getIconPath(QStringLiteral(":/assets/missing.ico")), QString());
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines()[0].startsWith(QStringLiteral("[TrayManager] Failed to extract icon: ")));
}

QTEST_MAIN(TestTrayManager)
#include "tst_tray_manager.moc"

/*
 * Checks the functions behind the tray's icon without making a tray manager object. A status is
 * turned into its tooltip, which is compared whole. The icon is copied to disk and read back, and
 * is judged by its path, its log line, the sizes inside it and, except on Windows, its directory's
 * permissions. The badge test goes from status and set-up flag to a badge, from there to a painted
 * icon, and then probes single pixels of every size.
 */
#include "services/tray_manager.h"
#include "support/log_capture.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStandardPaths>
#include <QTest>

// Lets the data tables carry the status as a column type; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(ConnectionStatus)

class TestTrayManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a _data slot with its test by name and runs the test once for each row, so the
    // two must be renamed together.
    void toolTips_data();
    void toolTips();
    void iconCopiedToTheUsersOwnDirectory();
    void missingIconAsset();
    void badges_data();
    void badges();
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
    // The capture is already in place here, since the copying itself writes the log line compared
    // below.
    const QString path = TrayManager::_getIconPath();
    // The user's own runtime directory, not the temporary folder that every
    // user of the machine shares; on Windows, which has none, the user's
    // local application data.
#ifdef Q_OS_WIN
    QCOMPARE(path, QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                       QStringLiteral("/tray_icon.ico"));
#else
    QCOMPARE(path, QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) +
                       QStringLiteral("/tolvane-pindrel/tray_icon.ico"));
    // Private to its owner. (On Windows the user's profile folders are,
    // by their access lists, which Qt does not read unless asked to.)
    QVERIFY(!(QFileInfo(QFileInfo(path).absolutePath()).permissions() &
              (QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::WriteOther |
               QFileDevice::WriteGroup)));
#endif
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
    // Sorted, so that the order of the images within the file does not matter.
    std::sort(sizes.begin(), sizes.end());
    QCOMPARE(sizes, QList<int>({16, 24, 32, 48}));
}

void TestTrayManager::missingIconAsset() {
    LogCapture log;
    // An asset that cannot be read gives an empty path and a single log line; only the start of
    // that line is fixed, the reason after it is left open.
    QCOMPARE(TrayManager::_getIconPath(QStringLiteral(":/assets/missing.ico")), QString());
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines()[0].startsWith(QStringLiteral("[TrayManager] Failed to extract icon: ")));
}

void TestTrayManager::badges_data() {
    QTest::addColumn<ConnectionStatus>("status");
    QTest::addColumn<bool>("setUp");
    QTest::addColumn<QColor>("centre"); // the badge's centre
    QTest::addColumn<QColor>("edge");   // just inside its left edge

    const QColor green(0x2E, 0x9E, 0x44);
    const QColor amber(0xF5, 0xA6, 0x23);
    const QColor red(0xD9, 0x30, 0x25);
    // Alpha 0: the centre of the amber ring must be empty, with neither amber nor the icon's own
    // picture in it.
    const QColor clear(0, 0, 0, 0);
    QTest::newRow("connected: green dot") << ConnectionStatus::connected << true << green << green;
    QTest::newRow("connecting: amber ring") << ConnectionStatus::connecting << true << clear << amber;
    QTest::newRow("reconnecting: amber ring") << ConnectionStatus::reconnecting << true << clear << amber;
    QTest::newRow("disconnected: red dot, white bar")
        << ConnectionStatus::disconnected << true << QColor(Qt::white) << red;
    // With setUp false, even a connected status must give the red dot with its white bar.
    QTest::newRow("not set up: as disconnected")
        << ConnectionStatus::connected << false << QColor(Qt::white) << red;
}

// Each size of the tray's icon carries the badge in its lower right quarter
// and is left as it was elsewhere.
void TestTrayManager::badges() {
    QFETCH(ConnectionStatus, status);
    QFETCH(bool, setUp);
    QFETCH(QColor, centre);
    QFETCH(QColor, edge);

    const QIcon base(TrayManager::iconAsset);
    const QIcon icon = TrayManager::badged(base, TrayManager::badgeFor(status, setUp));
    QCOMPARE(icon.availableSizes(), base.availableSizes());
    // Without this an asset that failed to load would pass: both size lists would be empty and the
    // loop below would check nothing.
    QCOMPARE(base.availableSizes().size(), 4);
    for (const QSize& size : base.availableSizes()) {
        // Both images are brought to one format, because QImage counts images of different formats
        // as unequal.
        const QImage plain = base.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), size);
        const int half = size.width() / 2;
        QCOMPARE(image.copy(0, 0, half, half), plain.copy(0, 0, half, half));
        // The badge fills the lower right quarter, so its radius is a quarter of the width. At 48
        // pixels half is 24, radius 12 and middle (36, 36); the edge probe lies 12 - 3 = 9 to the
        // left, at (27, 36). At 16 pixels they are (12, 12) and (9, 12).
        const int radius = half / 2;
        const QPoint middle(size.width() - radius, size.height() - radius);
        // Alpha must match exactly, while each colour channel may be off by up to 7. Two fully
        // transparent pixels are equal whatever colour they hold.
        const auto near = [](QColor a, QColor b) {
            return a.alpha() == b.alpha() && (a.alpha() == 0 || (std::abs(a.red() - b.red()) < 8 &&
                                                                 std::abs(a.green() - b.green()) < 8 &&
                                                                 std::abs(a.blue() - b.blue()) < 8));
        };
        const QColor atCentre = image.pixelColor(middle);
        const QColor atEdge = image.pixelColor(middle - QPoint(radius - std::max(1, radius / 4), 0));
        QVERIFY2(
            near(atCentre, centre),
            qPrintable(
                QStringLiteral("%1 px: centre %2").arg(size.width()).arg(atCentre.name(QColor::HexArgb))));
        QVERIFY2(
            near(atEdge, edge),
            qPrintable(QStringLiteral("%1 px: edge %2").arg(size.width()).arg(atEdge.name(QColor::HexArgb))));
    }
}

// QPixmap needs a GUI application, so the guiless main would not do here.
QTEST_MAIN(TestTrayManager)
#include "tst_tray_manager.moc"

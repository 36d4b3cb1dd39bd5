// call_history.json on its own: what is written is read back, saves are
// coalesced, an unreadable file is kept aside.
#include "services/call_history_store.h"
#include "support/log_capture.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(CallHistoryEntry)

namespace {

CallHistoryEntry entry(int i, qsizetype orders = 0) {
    CallHistoryEntry e{.phoneNumber = QStringLiteral("04000000%1").arg(i, 2, 10, QLatin1Char('0')),
                       .timestamp = DateTime::now(),
                       .customerName = QStringLiteral("Customer %1").arg(i)};
    Json order = {{"increment_id", "100000001"},   {"total", 10.0},          {"status", "complete"},
                  {"date", "2026-01-01T10:00:00"}, {"items", Json::array()}, {"url", nullptr}};
    order["items"].push_back({{"name", std::string(1500, 'x')}, {"qty", 1}, {"price", 1.0}});
    e.ordersJson = QList<Json>(orders, order);
    e.callsJson = QList<Json>(5, Json{{"id", nullptr},
                                      {"date", "2026-01-01T10:00:00"},
                                      {"summary", "s"},
                                      {"type", nullptr},
                                      {"sentiment", 0.5},
                                      {"staff", nullptr}});
    return e;
}

ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

class TestCallHistoryStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entryWrittenAsItsJsonForm_data();
    void entryWrittenAsItsJsonForm();
    void largeHistoryReadsBack();
    void savesAreCoalesced();
    void laterWritesFollowEveryChange();
    void unreadableFileKeptAside();
};

// The file's entries are written piece by piece; they must read exactly as
// the entry's JSON form would.
void TestCallHistoryStore::entryWrittenAsItsJsonForm_data() {
    QTest::addColumn<CallHistoryEntry>("entry");
    QTest::newRow("number only") << CallHistoryEntry{.phoneNumber = QStringLiteral("0400000001"),
                                                     .timestamp =
                                                         DateTime::local(2026, 3, 14, 9, 5, 7, 12, 345)};
    QTest::newRow("empty number, UTC stamp")
        << CallHistoryEntry{.phoneNumber = QString(), .timestamp = DateTime::utc(2026, 1, 1)};
    CallHistoryEntry full = entry(3, 2);
    full.callerName = QStringLiteral("Zoë \"Q\" <b>Ng</b>\n\t\\");
    full.customerUrl = QStringLiteral("https://crm.example/c?id=1&x=\u00e9");
    full.totalSpend = 1234.5;
    full.orderCount = 7;
    full.callsJson = {Json{{"id", "c1"}, {"sentiment", nullptr}, {"nested", {{"a", {1, 2.5, "three"}}}}},
                      Json::array(), Json("\u263A")};
    QTest::newRow("everything, markup and escapes") << full;
    CallHistoryEntry emptyLists = full;
    emptyLists.ordersJson.clear();
    emptyLists.callsJson.clear();
    QTest::newRow("empty lists") << emptyLists;
}

void TestCallHistoryStore::entryWrittenAsItsJsonForm() {
    QFETCH(CallHistoryEntry, entry);
    QCOMPARE(QByteArray::fromStdString(entry.dump()), QByteArray::fromStdString(entry.toJson().dump()));
    QCOMPARE(CallHistoryStore::encode({entry, entry}),
             QByteArray::fromStdString(Json::array({entry.toJson(), entry.toJson()}).dump()));
}

// Calls whose answers held a thousand orders each: whatever is written is
// read back whole by the next run, the newest entries complete.
void TestCallHistoryStore::largeHistoryReadsBack() {
    QList<CallHistoryEntry> entries;
    for (int i = 0; i < 9; ++i) {
        entries.prepend(entry(i, 1000));
    }
    const QByteArray bytes = CallHistoryStore::encode(entries);
    QVERIFY(bytes.size() <= CallHistoryStore::maxFileSize);

    QTemporaryDir dir;
    CallHistoryStore store(dir.path());
    store.save(entries);
    store.flush();
    QCOMPARE(QFileInfo(store.path()).size(), bytes.size());
    LogCapture log;
    const QList<CallHistoryEntry> loaded = CallHistoryStore(dir.path()).load();
    QVERIFY(log.lines().isEmpty());
    QCOMPARE(loaded.size(), 9);
    QCOMPARE(loaded.first().ordersJson.size(), 1000);
    QCOMPARE(loaded.last().ordersJson.size(), CallHistoryStore::slimOrders);
    QCOMPARE(loaded.last().callsJson.size(), CallHistoryStore::slimCalls);
    QCOMPARE(loaded.last().customerName, std::optional(QStringLiteral("Customer 0")));

    // A single entry larger than the file may be is left out, not written cut.
    CallHistoryEntry huge{.phoneNumber = QStringLiteral("1"),
                          .timestamp = DateTime::now(),
                          .customerName = QString(CallHistoryStore::maxFileSize, u'x')};
    QCOMPARE(CallHistoryStore::encode({huge, entries.first()}).left(40), bytes.left(40));
}

// Sixty saves within a second reach the file a few times, the last list
// last; flush() writes what is waiting at once.
void TestCallHistoryStore::savesAreCoalesced() {
    QTemporaryDir dir;
    CallHistoryStore store(dir.path());
    const QString path = store.path();
    QList<CallHistoryEntry> entries;
    int writes = 0;
    ino_t last = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 60; ++i) {
        entries.prepend(entry(i));
        store.save(entries);
        const QDeadlineTimer next(16);
        while (!next.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (const ino_t now = inodeOf(path); now != last && now != 0) {
                ++writes;
                last = now;
            }
        }
    }
    store.flush();
    const qint64 seconds = std::max<qint64>(1, clock.elapsed() / 1000);
    QVERIFY2(writes >= 1 && writes <= 3 * seconds, qPrintable(QString::number(writes)));
    QCOMPARE(CallHistoryStore(dir.path()).load().size(), 60);
    QVERIFY(!store.isSavePending());
}

// Entries written before are not encoded again; one that changed since,
// under the same number and time, is. A directory removed while the
// program runs is made again.
void TestCallHistoryStore::laterWritesFollowEveryChange() {
    QTemporaryDir dir;
    const QString directory = dir.path() + QStringLiteral("/data");
    CallHistoryStore store(directory);
    const QString path = store.path();
    const auto fileContent = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QList<CallHistoryEntry> entries{entry(1, 1), entry(2, 1), entry(3)};
    store.save(entries);
    store.flush();
    QCOMPARE(fileContent(), CallHistoryStore::encode(entries));

    entries[0].customerName = QStringLiteral("Renamed");
    entries[1].ordersJson[0]["status"] = "canceled";
    entries[2].totalSpend = 12.5;
    entries.prepend(entry(4));
    QVERIFY(QDir(directory).removeRecursively());
    LogCapture log;
    store.save(entries);
    store.flush();
    QVERIFY(log.lines().isEmpty());
    QCOMPARE(fileContent(), CallHistoryStore::encode(entries));
    const QList<CallHistoryEntry> loaded = CallHistoryStore(directory).load();
    QCOMPARE(loaded.size(), 4);
    QCOMPARE(loaded[1].customerName, std::optional(QStringLiteral("Renamed")));
    QVERIFY(loaded[2].ordersJson[0]["status"] == "canceled");
}

void TestCallHistoryStore::unreadableFileKeptAside() {
    QTemporaryDir dir;
    CallHistoryStore store(dir.path());
    QFile file(store.path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[{\"phone_number\": 1}]");
    file.close();
    QFile older(store.path() + QStringLiteral(".bad"));
    QVERIFY(older.open(QIODevice::WriteOnly));
    older.write("older");
    older.close();

    LogCapture log;
    QVERIFY(store.load().isEmpty());
    QCOMPARE(log.lines().size(), 2);
    QVERIFY(log.lines()[0].startsWith(QStringLiteral("[AppState] Error loading call history: ")));
    QCOMPARE(log.lines()[1],
             QStringLiteral("[AppState] Kept the unreadable call history as ") + older.fileName());
    QVERIFY(!file.exists());
    QVERIFY(older.open(QIODevice::ReadOnly));
    QCOMPARE(older.readAll(), QByteArray("[{\"phone_number\": 1}]"));
}

QTEST_GUILESS_MAIN(TestCallHistoryStore)
#include "tst_call_history_store.moc"

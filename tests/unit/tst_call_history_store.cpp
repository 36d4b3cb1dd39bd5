// call_history.json on its own: what is written is read back, saves are
// coalesced and written off the UI thread in order, an unreadable file is
// kept aside, what a killed writer left is cleaned at start.
#include "common/atomic_file.h"
#include "services/call_history_store.h"
#include "support/log_capture.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// Tells one written file from the next: each save replaces the file with a
// new one. Windows has no inode numbers; there the size tells them apart, as
// every save below holds one entry more.
qint64 fileIdentity(const QString& path) {
#ifdef Q_OS_WIN
    return QFileInfo(path).size();
#else
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_ino) : 0;
#endif
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

qsizetype entriesIn(const QByteArray& bytes) {
    return qsizetype(Json::parse(bytes.toStdString()).size());
}

// The real writer on a slow disk: each write takes `delay` longer. Notes the
// number of entries of every list written, and whether two writes ever ran
// at once.
struct SlowDisk {
    std::chrono::milliseconds delay;
    QMutex mutex;
    QList<qsizetype> written;
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;

    CallHistoryStore::Writer writer() {
        return [this](const QString& path, const QByteArray& bytes) {
            if (++running > 1) {
                overlapped = true;
            }
            std::this_thread::sleep_for(delay);
            writeFileAtomically(path, bytes);
            {
                const QMutexLocker locker(&mutex);
                written << entriesIn(bytes);
            }
            --running;
        };
    }
    QList<qsizetype> lists() {
        const QMutexLocker locker(&mutex);
        return written;
    }
};

// The threads the log lines were printed on.
QList<QThread*> logThreads;
void noteThread(QtMsgType, const QMessageLogContext&, const QString&) {
    logThreads << QThread::currentThread();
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
    void saveDoesNotHoldTheThread();
    void failedWriteLoggedOnTheUiThread();
    void writesStayInOrder();
    void exitWritesTheLastList();
    void failedWriteStaysWaiting_data();
    void failedWriteStaysWaiting();
    void retriesBackOff();
    void programEndingThroughExit_data();
    void programEndingThroughExit();
    void staleTemporariesRemovedAtStart();
    void writeUnderWaySurvivesCleanUp();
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
    QVERIFY(bytes.size() <= 8 * 1024 * 1024);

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
    QCOMPARE(loaded.last().ordersJson.size(), qsizetype(2));
    QCOMPARE(loaded.last().callsJson.size(), qsizetype(3));
    QCOMPARE(loaded.last().customerName, std::optional(QStringLiteral("Customer 0")));

    // A single entry larger than the file may be is left out, not written cut.
    CallHistoryEntry huge{.phoneNumber = QStringLiteral("1"),
                          .timestamp = DateTime::now(),
                          .customerName = QString(8 * 1024 * 1024, u'x')};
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
    qint64 last = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 60; ++i) {
        entries.prepend(entry(i));
        store.save(entries);
        const QDeadlineTimer next(16);
        while (!next.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (const qint64 now = fileIdentity(path); now != last && now != 0) {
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

// A write held up on the disk leaves the UI thread free: it runs events
// while the writer has not returned.
void TestCallHistoryStore::saveDoesNotHoldTheThread() {
    QTemporaryDir dir;
    QSemaphore entered;
    QSemaphore release;
    CallHistoryStore store(dir.path(), nullptr, [&](const QString& path, const QByteArray& bytes) {
        entered.release();
        // Bounded: a write on the UI thread would wait for its own release.
        release.tryAcquire(1, 5000);
        writeFileAtomically(path, bytes);
    });
    // Never left waiting, should a check fail before the release.
    const auto unblock = qScopeGuard([&] { release.release(); });
    store.save({entry(1)});
    QVERIFY(QTest::qWaitFor([&] { return entered.available() == 1; }));
    QVERIFY(store.isWriting());
    QVERIFY(!QFile::exists(store.path()));
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    QVERIFY(QTest::qWaitFor([&] { return ran; }));
    QVERIFY(store.isWriting());

    release.release();
    QVERIFY(QTest::qWaitFor([&] { return !store.isWriting(); }));
    QCOMPARE(store.load().size(), 1);
}

// A write that fails, also after the directory is made again, is logged
// once, from the UI thread; the next save writes again.
void TestCallHistoryStore::failedWriteLoggedOnTheUiThread() {
    QTemporaryDir dir;
    std::atomic<int> calls = 0;
    CallHistoryStore store(dir.path(), nullptr, [&](const QString& path, const QByteArray&) {
        ++calls;
        throw FileWriteError("Cannot write " + path.toStdString() + ": No space left on device");
    });
    logThreads.clear();
    const QtMessageHandler previous = qInstallMessageHandler(noteThread);
    {
        LogCapture log;
        store.save({entry(1)});
        QVERIFY(QTest::qWaitFor([&] { return !log.lines().isEmpty(); }));
        QVERIFY(QTest::qWaitFor([&] { return !store.isWriting(); }));
        QCOMPARE(log.lines(),
                 QStringList({QStringLiteral("[AppState] Error saving call history: Cannot write ") +
                              store.path() + QStringLiteral(": No space left on device")}));
    }
    qInstallMessageHandler(previous);
    QCOMPARE(calls.load(), 2);
    QCOMPARE(logThreads, QList<QThread*>({QThread::currentThread()}));

    store.save({entry(2)});
    QVERIFY(QTest::qWaitFor([&] { return calls == 4; }));
    // Its failure is logged once the UI thread takes the result.
    QVERIFY(QTest::qWaitFor([&] { return !store.isWriting(); }));

    // One still under way when the store ends is logged before it is gone,
    // and the end tries the list once more.
    LogCapture log;
    {
        CallHistoryStore ending(dir.path(), nullptr, [](const QString&, const QByteArray&) {
            std::this_thread::sleep_for(100ms);
            throw FileWriteError("Cannot write: Input/output error");
        });
        ending.save({entry(3)});
        QVERIFY(QTest::qWaitFor([&] { return ending.isWriting(); }));
    }
    QCOMPARE(log.lines(), QStringList(2, QStringLiteral("[AppState] Error saving call history: Cannot "
                                                        "write: Input/output error")));
}

void TestCallHistoryStore::failedWriteStaysWaiting_data() {
    QTest::addColumn<QString>("triedBy");
    QTest::newRow("the pause after the failure") << "pause";
    QTest::newRow("the next call") << "next call";
    QTest::newRow("the end") << "end";
}

// The file cannot be written (a folder in its place: as real a failure as
// a full disk, and one that holds for root too). The list stays waiting,
// the store says once where and why, and the list lands with the next try
// after the file can be written again.
void TestCallHistoryStore::failedWriteStaysWaiting() {
    QFETCH(QString, triedBy);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("call_history.json"));
    QVERIFY(QDir().mkdir(path));
    // Only the way under test tries again within the test.
    const CallHistoryStore::Retry retry{.first = triedBy == u"pause" ? 300ms : 1h, .longest = 1h};
    auto store = std::make_unique<CallHistoryStore>(dir.path(), nullptr, CallHistoryStore::Writer(), retry);
    QSignalSpy told(store.get(), &CallHistoryStore::saveFailureChanged);
    LogCapture log;
    store->save({entry(1), entry(2)});
    QVERIFY(QTest::qWaitFor([&] { return store->saveFailure().has_value(); }));
    QCOMPARE(store->saveFailure()->path, path);
    // The system's own reason after the path: Linux says it is a folder,
    // Windows that the access is denied.
    const QString cannotWrite = QStringLiteral("Cannot write ") + path + QStringLiteral(": ");
    const QString error = store->saveFailure()->error;
    QVERIFY2(error.startsWith(cannotWrite) && error.size() > cannotWrite.size(), qPrintable(error));
#ifndef Q_OS_WIN
    QCOMPARE(error, cannotWrite + QStringLiteral("Is a directory"));
#endif
    QCOMPARE(log.lines(), QStringList({QStringLiteral("[AppState] Error saving call history: ") +
                                       store->saveFailure()->error}));
    QVERIFY(store->isSavePending());
    QCOMPARE(told.size(), 1);

    QVERIFY(QDir().rmdir(path));
    qsizetype expected = 2;
    if (triedBy == u"next call") {
        store->save({entry(3), entry(1), entry(2)});
        expected = 3;
    } else if (triedBy == u"end") {
        store.reset();
    }
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(path).isFile(); }));
    QCOMPARE(CallHistoryStore(dir.path()).load().size(), expected);
    if (store) {
        QVERIFY(QTest::qWaitFor([&] { return !store->saveFailure(); }));
        QVERIFY(!store->isSavePending());
        QCOMPARE(told.size(), 2);
        QCOMPARE(log.lines().last(), QStringLiteral("[AppState] Call history saved again"));
    }
}

// A file that stays unwritable is tried after pauses that double up to
// the longest; the user is told once, not at every try.
void TestCallHistoryStore::retriesBackOff() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("call_history.json"));
    QVERIFY(QDir().mkdir(path));
    QMutex mutex;
    QList<qint64> tries;
    QElapsedTimer clock;
    const auto writer = [&](const QString& file, const QByteArray& bytes) {
        {
            const QMutexLocker locker(&mutex);
            // Each try writes twice: the second after making the folder again.
            if (tries.isEmpty() || clock.elapsed() - tries.last() > 50) {
                tries << clock.elapsed();
            }
        }
        writeFileAtomically(file, bytes);
    };
    CallHistoryStore store(dir.path(), nullptr, writer, {.first = 100ms, .longest = 400ms});
    QSignalSpy told(&store, &CallHistoryStore::saveFailureChanged);
    clock.start();
    store.save({entry(1)});
    QTest::qWait(2500);
    const QMutexLocker locker(&mutex);
    // After the save's delay: then 100, 200, 400, 400, ... ms apart (timers
    // may fire a little early, and late on a busy machine).
    QVERIFY2(tries.size() >= 4 && tries.size() <= 8, qPrintable(QDebug::toString(tries)));
    for (qsizetype i = 1; i < tries.size(); ++i) {
        const qint64 pause = std::min<qint64>(100LL << (i - 1), 400);
        QVERIFY2(tries[i] - tries[i - 1] >= pause * 9 / 10, qPrintable(QDebug::toString(tries)));
    }
    QCOMPARE(told.size(), 1);
}

// Calls keep coming while each write takes longer than the delay between
// writes: the lists land one at a time, each newer than the one before,
// the last one last.
void TestCallHistoryStore::writesStayInOrder() {
    QTemporaryDir dir;
    SlowDisk disk{.delay = 450ms};
    QList<CallHistoryEntry> entries;
    {
        CallHistoryStore store(dir.path(), nullptr, disk.writer());
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1000) {
            entries.prepend(entry(int(entries.size())));
            store.save(entries);
            QTest::qWait(20);
        }
    }
    const QList<qsizetype> written = disk.lists();
    QVERIFY(!disk.overlapped);
    QVERIFY2(written.size() >= 2, qPrintable(QString::number(written.size())));
    QVERIFY2(std::adjacent_find(written.begin(), written.end(), std::greater_equal<>()) == written.end(),
             qPrintable(QDebug::toString(written)));
    QCOMPARE(written.last(), entries.size());
    QCOMPARE(CallHistoryStore(dir.path()).load().size(), entries.size());
}

// The program ends while a write is under way and a newer list waits: the
// store's end waits for the first and writes the newer one itself.
void TestCallHistoryStore::exitWritesTheLastList() {
    QTemporaryDir dir;
    SlowDisk disk{.delay = 200ms};
    {
        CallHistoryStore store(dir.path(), nullptr, disk.writer());
        store.save({entry(1)});
        QVERIFY(QTest::qWaitFor([&] { return store.isWriting(); }));
        store.save({entry(1), entry(2)});
        QVERIFY(store.isSavePending());
    }
    QCOMPARE(disk.lists(), QList<qsizetype>({1, 2}));
    QCOMPARE(CallHistoryStore(dir.path()).load().size(), 2);
}

// A writer killed between making its temporary file and renaming it left the
// file behind: the next start removes it and nothing else, not even a file
// of the user's that looks like the temporary names of earlier versions.
void TestCallHistoryStore::staleTemporariesRemovedAtStart() {
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString path = dir.filePath(QStringLiteral("call_history.json"));
    const QByteArray history = CallHistoryStore::encode({entry(1)});
    writeAll(path, history);
    // Named, made and left as by the writer: hidden, a fixed word and six
    // random letters and digits, the owner's only, part of the list in it.
    const QString stale = dir.filePath(QStringLiteral(".call_history.json.tmp-r8Tq2Z"));
    writeAll(stale, history.left(10));
    QVERIFY(QFile::setPermissions(stale, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    const QStringList foreign{
        QStringLiteral("call_history.json.241218"),       QStringLiteral("call_history.json.Ab12Cd"),
        QStringLiteral("call_history.json.bad"),          QStringLiteral("call_history.json.backup"),
        QStringLiteral("call_history.json.tmp-Ab12Cd"),   QStringLiteral(".call_history.json.tmp-Ab12C"),
        QStringLiteral(".call_history.json.tmp-Ab12Cd7"), QStringLiteral(".call_history.json.tmp-Ab-2Cd"),
        QStringLiteral(".call_history.json.tmp_Ab12Cd"),  QStringLiteral(".call_history.jsontmp-Ab12Cd"),
        QStringLiteral(".config.json.tmp-Ab12Cd"),        QStringLiteral("x.call_history.json.tmp-Ab12Cd"),
        QStringLiteral(".xcall_history.json.tmp-Ab12Cd"),
    };
    for (const QString& name : foreign) {
        writeAll(dir.filePath(name), "keep");
    }
    // A link named like a temporary file, and what it points to. (On
    // Windows, QFile::link makes a shortcut: an ordinary file.)
    writeAll(elsewhere.filePath(QStringLiteral("target")), "keep");
#ifndef Q_OS_WIN
    QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("target")),
                        dir.filePath(QStringLiteral(".call_history.json.tmp-Lnk123"))));
#endif
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".call_history.json.tmp-Dir123")));

    LogCapture log;
    QCOMPARE(CallHistoryStore(dir.path()).load().size(), 1);
    QVERIFY(!QFile::exists(stale));
    QCOMPARE(log.lines(), QStringList({QStringLiteral("[AppState] Removed what an interrupted save of the "
                                                      "call history left: .call_history.json.tmp-r8Tq2Z")}));
    for (const QString& name : foreign) {
        QVERIFY2(QFile::exists(dir.filePath(name)), qPrintable(name));
    }
#ifndef Q_OS_WIN
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral(".call_history.json.tmp-Lnk123"))).isSymLink());
#endif
    QVERIFY(QFile::exists(elsewhere.filePath(QStringLiteral("target"))));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral(".call_history.json.tmp-Dir123"))).isDir());

    // Nothing left to remove: nothing said.
    log.clear();
    QCOMPARE(CallHistoryStore(dir.path()).load().size(), 1);
    QVERIFY(log.lines().isEmpty());
}

// A clean-up while a write of ours is under way on another thread (a second
// store over the same directory) leaves that write's file alone.
void TestCallHistoryStore::writeUnderWaySurvivesCleanUp() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("call_history.json"));
    const QByteArray big(32 * 1024 * 1024, ' ');
    std::atomic<bool> done = false;
    QString error;
    std::unique_ptr<QThread> writer(QThread::create([&] {
        try {
            writeFileAtomically(path, big);
        } catch (const FileWriteError& e) {
            error = QString::fromUtf8(e.what());
        }
        done = true;
    }));
    writer->start();
    int seen = 0;
    while (!done) {
        const QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        seen += int(names.size() == 1 && names[0].startsWith(QStringLiteral(".call_history.json.tmp-")));
        removeStaleTemporaries(path);
    }
    writer->wait();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(QFileInfo(path).size(), big.size());
    QVERIFY2(seen > 0, "no clean-up ran while the file was written");
}

void TestCallHistoryStore::programEndingThroughExit_data() {
    QTest::addColumn<QString>("waiting");
    QTest::newRow("within the save's delay") << "delay";
    QTest::newRow("behind a write under way") << "write";
}

// The program ends through exit() (as Qt's X11 platform ends it when the
// display goes) with a list not yet written: the exit handler writes it, the
// newest list last. Run in a child process of this test (childEndingThroughExit).
void TestCallHistoryStore::programEndingThroughExit() {
    QFETCH(QString, waiting);
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOLVANE_EXIT_CHILD"), dir.path());
    env.insert(QStringLiteral("TOLVANE_EXIT_WAITING"), waiting);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 3);
    const QList<CallHistoryEntry> stored = CallHistoryStore(dir.path()).load();
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.first().phoneNumber, entry(2).phoneNumber);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(),
             QStringLiteral("[AppState] Saved the call history as the program ended"));
}

namespace {

// The child of programEndingThroughExit: two calls recorded, the second
// within the save's delay (and, with "write", while the first is being
// written to a slow disk), then exit() with the store still in place.
int childEndingThroughExit(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool behindWrite = qEnvironmentVariable("TOLVANE_EXIT_WAITING") == u"write";
    // Never destroyed: exit() leaves main()'s objects as they are.
    auto* disk = new SlowDisk{.delay = 500ms};
    auto* store = new CallHistoryStore(qEnvironmentVariable("TOLVANE_EXIT_CHILD"), nullptr, disk->writer());
    store->save({entry(1)});
    if (behindWrite && !QTest::qWaitFor([&] { return store->isWriting(); }, 5000)) {
        return 1;
    }
    store->save({entry(2), entry(1)});
    if (store->isWriting() != behindWrite || !store->isSavePending()) {
        return 2;
    }
    std::exit(3);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("TOLVANE_EXIT_CHILD")) {
        return childEndingThroughExit(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestCallHistoryStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_call_history_store.moc"

// The log kept on disk, through the program's own message handler: every
// line also goes to the file, masked alike, after the time it was logged;
// the files rotate within their bounds; a file that cannot be written stops
// the file alone, said once.
#include "common/logging.h"
#include "platform/log_directory.h"
#include "services/threecx_service.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <fcntl.h>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcToolkit, "qt.network.test")

namespace {

const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )"));

// What the log files in `directory` hold, oldest first, each line without
// its time (which every line must have).
QStringList fileLines(const QString& directory, int files) {
    QStringList lines;
    for (int index = files - 1; index >= 0; --index) {
        QFile file(directory + QLatin1Char('/') + LogFile::fileName(index));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = stamp.match(line);
            lines << (match.hasMatch() ? line.mid(match.capturedLength())
                                       : QStringLiteral("NO TIME: ") + line);
        }
    }
    return lines;
}

QStringList numbered(const QStringList& lines, const QString& prefix) {
    QStringList out;
    for (const QString& line : lines) {
        if (line.startsWith(prefix)) {
            out << line;
        }
    }
    return out;
}

// Standard error, caught in a file while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        const int file = ::open(QFile::encodeName(_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file >= 0) {
            _saved = ::dup(2);
            ::dup2(file, 2);
            ::close(file);
        }
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    QString text() {
        restore();
        QFile file(_path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                              : QStringLiteral("(not caught)");
    }

private:
    void restore() {
        if (_saved >= 0) {
            std::fflush(stderr);
            ::dup2(_saved, 2);
            ::close(_saved);
            _saved = -1;
        }
    }
    QTemporaryDir _dir;
    QString _path = _dir.filePath(QStringLiteral("stderr"));
    int _saved = -1;
};

} // namespace

class TestLogFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each test is a fresh start of the program's log.
    void init() { logging::install(); }
    void cleanup() {
        logging::stopFile();
        qInstallMessageHandler(nullptr);
        logging::setSecret(QString());
    }
    void rotatesWithinBounds_data();
    void rotatesWithinBounds();
    void linesBeforeTheStartAndAfterARestart();
    void keyNeverReachesTheFile_data();
    void keyNeverReachesTheFile();
    void unwritableFile_data();
    void unwritableFile();
#ifndef Q_OS_WIN
    void directoryInTheStateHome_data();
    void directoryInTheStateHome();
#endif
};

void TestLogFile::rotatesWithinBounds_data() {
    QTest::addColumn<qint64>("fileBytes");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("padding");
    QTest::newRow("3 files of 2,000 bytes") << qint64(2000) << 3 << 40;
    QTest::newRow("one file") << qint64(2000) << 1 << 40;
    QTest::newRow("lines longer than a file") << qint64(50) << 3 << 80;
}

// Far past the limit: the files named, as many as kept and no more, none
// larger than allowed (or than one line, where a line is larger), and
// together the latest lines without a gap.
void TestLogFile::rotatesWithinBounds() {
    QFETCH(qint64, fileBytes);
    QFETCH(int, files);
    QFETCH(int, padding);
    QTemporaryDir dir;
    QVERIFY(logging::startFile(dir.path(), {.fileBytes = fileBytes, .files = files}));
    constexpr int count = 400;
    const QString pad(padding, QLatin1Char('.'));
    for (int i = 0; i < count; ++i) {
        TLOG(lcWs) << "line " << i << ' ' << pad;
    }
    logging::stopFile();

    QStringList expected;
    for (int index = 0; index < files; ++index) {
        expected << LogFile::fileName(index);
    }
    QStringList present = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    present.sort();
    expected.sort();
    QCOMPARE(present, expected);
    // A line as the file has it: the time, the line and its break.
    const qint64 longestLine = 24 + QStringLiteral("[WS] line 399 ").size() + padding + 1;
    for (const QString& name : present) {
        const qint64 size = QFileInfo(dir.filePath(name)).size();
        QVERIFY2(size > 0 && size <= std::max(fileBytes, longestLine), qPrintable(name));
    }

    const QStringList kept = numbered(fileLines(dir.path(), files), QStringLiteral("[WS] line "));
    QVERIFY(!kept.isEmpty());
    QVERIFY2(kept.size() < count, "nothing was dropped");
    const int first = count - int(kept.size());
    for (int i = 0; i < kept.size(); ++i) {
        QCOMPARE(kept[i], QStringLiteral("[WS] line %1 ").arg(first + i) + pad);
    }
}

// The lines before the file starts are in it first, under the run's
// header (bounded in number); a second run goes on in the same file.
void TestLogFile::linesBeforeTheStartAndAfterARestart() {
    QTemporaryDir dir;
    for (int i = 0; i < logging::heldLines + 50; ++i) {
        TLOG(lcConfig) << "early " << i;
    }
    QVERIFY(logging::startFile(dir.path()));
    TLOG(lcConfig) << "after the start";
    logging::stopFile();

    logging::install();
    TLOG(lcConfig) << "second run";
    QVERIFY(logging::startFile(dir.path()));
    logging::stopFile();

    const QString header =
        QStringLiteral("--- %1 %2, process %3 ---")
            .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion())
            .arg(QCoreApplication::applicationPid());
    const QStringList lines = fileLines(dir.path(), 1);
    QCOMPARE(lines.size(), logging::heldLines + 3);
    QCOMPARE(lines.first(), header);
    QCOMPARE(lines[1], QStringLiteral("[Config] early 0"));
    QCOMPARE(lines[logging::heldLines - 1], QStringLiteral("[Config] early %1").arg(logging::heldLines - 2));
    QCOMPARE(lines.mid(logging::heldLines), QStringList({QStringLiteral("[Config] after the start"), header,
                                                         QStringLiteral("[Config] second run")}));
}

void TestLogFile::keyNeverReachesTheFile_data() {
    QTest::addColumn<QString>("key");
    QTest::newRow("plain") << "k3y-0123456789";
    QTest::newRow("blank and slash") << "my key/with+plus";
    QTest::newRow("non-ASCII") << "schlüssel é~!*'()";
}

// The key in a URL the toolkit quotes, in a request header, in a line held
// before the file started: the files have "***" in its place, in none of its
// forms the key itself.
void TestLogFile::keyNeverReachesTheFile() {
    QFETCH(QString, key);
    logging::setSecret(key);
    const QString sent =
        *ThreeCXService::endpointUrl(QStringLiteral("wss://127.0.0.1:9/"), QStringLiteral("201"), key);
    QTemporaryDir dir;
    qCWarning(lcToolkit) << "held before the start:" << sent;
    QVERIFY(logging::startFile(dir.path()));
    qCWarning(lcToolkit) << "Connection refused:" << sent;
    qCWarning(lcToolkit).noquote() << "Host requires authentication:" << QUrl(sent).toEncoded();
    TLOG(lcApi) << "request header X-API-Key: " << key;
    qCCritical(lcToolkit).noquote() << "percent-encoded:" << key.toUtf8().toPercentEncoding();
    logging::stopFile();

    QFile file(dir.filePath(LogFile::fileName(0)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    QCOMPARE(all.count("***"), 5);
    const QByteArray utf8 = key.toUtf8();
    for (const QByteArray& form : {utf8, utf8.toPercentEncoding(), utf8.toPercentEncoding().toLower(),
                                   utf8.toPercentEncoding(" ").replace(' ', '+')}) {
        QVERIFY2(!all.contains(form), all.constData());
    }
}

void TestLogFile::unwritableFile_data() {
    QTest::addColumn<QString>("why");
    QTest::addColumn<bool>("opens");
    QTest::newRow("the folder is a file") << "folder" << false;
#ifndef Q_OS_WIN
    // /dev/full fails every write as a full disk does (ENOSPC), to root too.
    QTest::newRow("the disk is full") << "full" << true;
#endif
}

// The program goes on: the console has every line, standard error says once
// that the file is not written, and the file is not tried again.
void TestLogFile::unwritableFile() {
    QFETCH(QString, why);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    QString directory = dir.path();
    if (why == u"folder") {
        directory = dir.filePath(QStringLiteral("not-a-folder"));
        QFile file(directory);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), dir.filePath(LogFile::fileName(0))));
        // Nothing held: the first write is the one to fail.
        logging::stopFile();
    }

    StderrCapture errors;
    QCOMPARE(logging::startFile(directory), opens);
    for (int i = 0; i < 20; ++i) {
        TLOG(lcWs) << "still logging " << i;
        qCWarning(lcToolkit) << "a warning" << i;
    }
    const QString said = errors.text();
    QCOMPARE(said.count(QStringLiteral("Log file not written (")), 1);
    QVERIFY2(said.contains(QStringLiteral("): the log goes on to the console only")), qPrintable(said));
    // The toolkit's lines still reach standard error, each of them.
    QCOMPARE(said.count(QStringLiteral("a warning")), 20);
}

#ifndef Q_OS_WIN
void TestLogFile::directoryInTheStateHome_data() {
    QTest::addColumn<QByteArray>("stateHome");
    QTest::addColumn<QString>("directory");
    const QString app = QCoreApplication::applicationName();
    QTest::newRow("XDG_STATE_HOME") << QByteArray("/tmp/state//") << "/tmp/state/" + app + "/logs";
    QTest::newRow("unset") << QByteArray() << QDir::homePath() + "/.local/state/" + app + "/logs";
    // XDG base directories: a relative path is ignored.
    QTest::newRow("relative") << QByteArray("state") << QDir::homePath() + "/.local/state/" + app + "/logs";
}

void TestLogFile::directoryInTheStateHome() {
    QFETCH(QByteArray, stateHome);
    QFETCH(QString, directory);
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    if (stateHome.isNull()) {
        qunsetenv("XDG_STATE_HOME");
    } else {
        qputenv("XDG_STATE_HOME", stateHome);
    }
    const QString got = logDirectory();
    if (saved.isNull()) {
        qunsetenv("XDG_STATE_HOME");
    } else {
        qputenv("XDG_STATE_HOME", saved);
    }
    QCOMPARE(got, directory);
}
#endif

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_log_file.moc"

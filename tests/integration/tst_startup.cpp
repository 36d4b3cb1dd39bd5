// The program itself: started as a user would, with its own home directory,
// it finds and loads config.json, keeps its log in the state directory, and
// ends cleanly when asked to stop (by a signal, or by another start with
// --quit).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsConfigAndQuitsOnSignal_data();
    void loadsConfigAndQuitsOnSignal();
    void missingConfig();
    void quitWithNoneRunning();
    void logFileMasksTheKey();

private:
    struct Run {
        QString configPath;
        QStringList lines;
        int exitCode = -1;
        QProcess::ExitStatus exitStatus = QProcess::CrashExit;
        // What the start with --quit printed, and its status.
        QStringList quitLines;
        int quitExitCode = -1;
        // The log folder: its files, the lines of the log file (each
        // without its time, which each must have), and who may read them.
        QString logDirectory;
        QStringList logFiles;
        QStringList logLines;
        QFileDevice::Permissions logDirectoryPermissions;
        QFileDevice::Permissions logFilePermissions;
    };
    // `signal` 0: asked by `tolvane-pindrel --quit` instead. Stopped once
    // a line starting with `waitFor` is printed.
    static Run run(const QByteArray& config, int signal,
                   const QByteArray& waitFor = QByteArrayLiteral("[AppState]   myExtension: "));
    static QProcessEnvironment environment(const QTemporaryDir& home);
};

QProcessEnvironment TestStartup::environment(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

TestStartup::Run TestStartup::run(const QByteArray& config, int signal, const QByteArray& waitFor) {
    Run result;
    QTemporaryDir home;
    const QString dataHome = home.filePath(QStringLiteral("data"));
    const QString dir = dataHome + QStringLiteral("/tolvane-pindrel");
    result.configPath = dir + QStringLiteral("/config.json");
    if (!config.isNull()) {
        QDir().mkpath(dir);
        QFile file(result.configPath);
        file.open(QIODevice::WriteOnly);
        file.write(config);
    }

    QProcess process;
    process.setProcessEnvironment(environment(home));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(TOLVANE_BINARY), {});
    if (!process.waitForStarted()) {
        return result;
    }

    // Wait until start-up has logged the loaded configuration.
    QByteArray out;
    QDeadlineTimer deadline(15000);
    while (!out.contains(waitFor) && !deadline.hasExpired()) {
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
    }
    if (signal != 0) {
        ::kill(static_cast<pid_t>(process.processId()), signal);
    } else {
        QProcess quit;
        quit.setProcessEnvironment(environment(home));
        quit.start(QStringLiteral(TOLVANE_BINARY), {QStringLiteral("--quit")});
        quit.waitForFinished(10000);
        result.quitLines =
            QString::fromUtf8(quit.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        result.quitExitCode = quit.exitCode();
    }
    process.waitForFinished(10000);
    out += process.readAllStandardOutput();
    result.lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();

    result.logDirectory = home.filePath(QStringLiteral("state/tolvane-pindrel/logs"));
    result.logFiles = QDir(result.logDirectory).entryList(QDir::Files | QDir::Hidden);
    result.logDirectoryPermissions = QFileInfo(result.logDirectory).permissions();
    QFile log(result.logDirectory + QStringLiteral("/tolvane-pindrel.log"));
    result.logFilePermissions = log.permissions();
    if (log.open(QIODevice::ReadOnly)) {
        static const QRegularExpression time(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )"));
        for (const QString& line :
             QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = time.match(line);
            result.logLines << (match.hasMatch() ? line.mid(match.capturedLength())
                                                 : QStringLiteral("NO TIME: ") + line);
        }
    }
    return result;
}

namespace {

constexpr QFileDevice::Permissions othersMay = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                               QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                               QFileDevice::WriteOther | QFileDevice::ExeOther;

// Whether `lines` holds `wanted` in their order (with others between).
bool inOrder(const QStringList& lines, const QStringList& wanted) {
    qsizetype at = 0;
    for (const QString& line : wanted) {
        at = lines.indexOf(line, at);
        if (at < 0) {
            return false;
        }
        ++at;
    }
    return true;
}

} // namespace

void TestStartup::loadsConfigAndQuitsOnSignal_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("another start with --quit") << 0;
}

void TestStartup::loadsConfigAndQuitsOnSignal() {
    QFETCH(int, signal);
    const Run run = TestStartup::run(R"({"my_extension": "201", "api_base_url": "https://t.example",
                                         "api_key": "key-in-file-5521"})",
                                     signal);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    const QStringList expected = {
        QStringLiteral("[Config] Looking for config at: ") + run.configPath,
        QStringLiteral("[Config] Config file found!"),
        QStringLiteral("[AppState] Config loaded:"),
        QStringLiteral("[AppState]   apiBaseUrl: https://t.example"),
        QStringLiteral("[AppState]   apiKey: set"),
        QStringLiteral("[AppState]   threecxWsUrl: "),
        QStringLiteral("[AppState]   myExtension: 201"),
    };
    const qsizetype first = run.lines.indexOf(expected.first());
    QCOMPARE(run.lines.mid(first, expected.size()), expected);
    QVERIFY(run.lines.contains(
        QStringLiteral("[Window] Initialized with preventClose=true, waiting for positioning")));
    QVERIFY(!run.lines.join(QLatin1Char('\n')).contains(QStringLiteral("key-in-file-5521")));
    if (signal == 0) {
        QCOMPARE(run.quitExitCode, 0);
        QCOMPARE(run.quitLines, QStringList{QStringLiteral("[Window] Asked the running program to quit")});
        QVERIFY(run.lines.contains(QStringLiteral("[Window] Another start of the program asked it to quit")));
    }

    // The same lines in the log file, in the state directory, private to
    // the user; the other start's lines are not in it.
    QVERIFY(run.lines.contains(QStringLiteral("[Window] Log kept in: ") + run.logDirectory));
    QCOMPARE(run.logFiles, QStringList{QStringLiteral("tolvane-pindrel.log")});
    QVERIFY2(inOrder(run.logLines, run.lines), qPrintable(run.logLines.join(QLatin1Char('\n'))));
    QVERIFY(run.logLines.first().startsWith(QStringLiteral("--- tolvane-pindrel ")));
    QVERIFY(!run.logLines.join(QLatin1Char('\n')).contains(QStringLiteral("key-in-file-5521")));
    for (const QString& line : run.quitLines) {
        QVERIFY(!run.logLines.contains(line));
    }
    QCOMPARE(run.logDirectoryPermissions & othersMay, QFileDevice::Permissions());
    QCOMPARE(run.logFilePermissions & othersMay, QFileDevice::Permissions());
}

// The key written into the event-socket address as well: the program logs
// the address, with the key in it, at start and at each attempt; the log
// file has "***" in its place.
void TestStartup::logFileMasksTheKey() {
    const Run run = TestStartup::run(R"({"my_extension": "201", "api_base_url": "http://127.0.0.1:9",
                                         "threecx_ws_url": "ws://127.0.0.1:9/key-in-url-8812/",
                                         "api_key": "key-in-url-8812"})",
                                     SIGTERM, "[WS] Connecting to: ");
    QCOMPARE(run.exitCode, 0);
    const QString log = run.logLines.join(QLatin1Char('\n'));
    QVERIFY2(log.contains(QStringLiteral("[AppState]   threecxWsUrl: ws://127.0.0.1:9/***/")),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("[WS] Connecting to: ws://127.0.0.1:9/***/")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("key-in-url-8812")), qPrintable(log));
}

// Nothing to end: it says so, succeeds, and starts nothing.
void TestStartup::quitWithNoneRunning() {
    QTemporaryDir home;
    QProcess quit;
    quit.setProcessEnvironment(environment(home));
    quit.start(QStringLiteral(TOLVANE_BINARY), {QStringLiteral("--quit")});
    QVERIFY(quit.waitForFinished(10000));
    QCOMPARE(quit.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(quit.readAllStandardOutput()).trimmed(),
             QStringLiteral("[Window] Not running in this session"));
    QVERIFY(!QFile::exists(home.filePath(QStringLiteral("data/tolvane-pindrel/config.json"))));
}

void TestStartup::missingConfig() {
    const Run run = TestStartup::run(QByteArray(), SIGTERM);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.lines.contains(QStringLiteral("[Config] Config file NOT found at this path")));
    QVERIFY(run.lines.contains(QStringLiteral("[AppState]   apiKey: EMPTY")));
    QVERIFY(!QFile::exists(run.configPath));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"

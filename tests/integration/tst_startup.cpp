// The program itself: started as a user would, with its own home directory,
// it finds and loads config.json and ends cleanly when asked to stop.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsConfigAndQuitsOnSignal_data();
    void loadsConfigAndQuitsOnSignal();
    void missingConfig();

private:
    struct Run {
        QString configPath;
        QStringList lines;
        int exitCode = -1;
        QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    };
    static Run run(const QByteArray& config, int signal);
};

TestStartup::Run TestStartup::run(const QByteArray& config, int signal) {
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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(TOLVANE_BINARY), {});
    if (!process.waitForStarted()) {
        return result;
    }

    // Wait until start-up has logged the loaded configuration.
    QByteArray out;
    QDeadlineTimer deadline(15000);
    while (!out.contains("[AppState]   myExtension: ") && !deadline.hasExpired()) {
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
    }
    ::kill(static_cast<pid_t>(process.processId()), signal);
    process.waitForFinished(10000);
    out += process.readAllStandardOutput();
    result.lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    return result;
}

void TestStartup::loadsConfigAndQuitsOnSignal_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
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

// The program itself with its data folder on a small file system of its own
// (tmpfs) that fills up while calls come in: the calls rung while nothing
// could be written are in call_history.json after the disk has room again
// and the program is asked to quit. The file system is mounted in a user
// and mount namespace of the program's own (unshare), which needs no
// privileges; as root without namespaces, it is mounted here directly.
#include "support/simulator.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString unshareProgram = QStringLiteral("/usr/bin/unshare");

// Whether this process may make a user and mount namespace and mount a
// tmpfs in it.
bool namespacesWork() {
    QProcess probe;
    probe.start(unshareProgram, {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                 QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("mount -t tmpfs -o size=64k tmpfs /tmp")});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Writes until the file system has no room left.
bool fill(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const QByteArray block(4096, 'x');
    int error = 0;
    while (error == 0) {
        if (::write(fd, block.constData(), size_t(block.size())) < 0) {
            error = errno;
        }
    }
    ::close(fd);
    return error == ENOSPC;
}

} // namespace

class TestHistoryFullDisk : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void callsKeptThroughAFullDisk();

private:
    Simulator _sim;
};

void TestHistoryFullDisk::initTestCase() {
    QVERIFY(_sim.start());
}

void TestHistoryFullDisk::callsKeptThroughAFullDisk() {
    const bool inNamespace = namespacesWork();
    if (!inNamespace && ::geteuid() != 0) {
        QSKIP("Needs a small file system of its own: this system lets this user neither make a user and "
              "mount namespace (unshare --user --mount) nor mount as root");
    }
    QTemporaryDir home;
    const QString dataHome = home.filePath(QStringLiteral("data"));
    const QString data = dataHome + QStringLiteral("/tolvane-pindrel");
    QVERIFY(QDir().mkpath(data));
    const QString config = home.filePath(QStringLiteral("config.json"));
    {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(Json{
            {"threecx_ws_url", _sim.wsUrl().toStdString()},
            {"my_extension", "201"},
            {"api_base_url", _sim.baseUrl().toStdString()},
            {"api_key", Simulator::defaultKey.toStdString()},
            {"call_alert_mode", "window"}}.dump()));
    }
    // The data folder: 512 KiB, the user's only, with the configuration.
    const QString mountAndCopy = QStringLiteral(
        "mount -t tmpfs -o size=512k,mode=0700 tmpfs \"$0\" && cp \"$1\" \"$0\"/config.json && ");
    bool mountedHere = false;
    const auto unmount = qScopeGuard([&] {
        if (mountedHere) {
            run(QStringLiteral("umount"), {QStringLiteral("-l"), data});
        }
    });
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (inNamespace) {
        program.start(unshareProgram, {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                       QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                                       mountAndCopy + QStringLiteral("exec \"$2\""), data, config,
                                       QStringLiteral(TOLVANE_BINARY)});
    } else {
        QVERIFY(run(QStringLiteral("sh"),
                    {QStringLiteral("-c"), mountAndCopy + QStringLiteral("true"), data, config}));
        mountedHere = true;
        program.start(QStringLiteral(TOLVANE_BINARY), {});
    }
    QVERIFY(program.waitForStarted());
    QStringList lines;
    QObject::connect(&program, &QProcess::readyReadStandardOutput, [&] {
        while (program.canReadLine()) {
            lines << QString::fromUtf8(program.readLine()).trimmed();
        }
    });
    const auto count = [&](const QString& prefix) {
        return int(std::count_if(lines.begin(), lines.end(),
                                 [&](const QString& l) { return l.startsWith(prefix); }));
    };
    QVERIFY(QTest::qWaitFor(
        [&] { return lines.contains(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")); },
        15000));

    // The data folder as the program sees it, held open: it stays readable
    // after the program (and with it its namespace) has ended.
    const QString seen =
        inNamespace ? QStringLiteral("/proc/%1/root%2").arg(program.processId()).arg(data) : data;
    const int folder = ::open(QFile::encodeName(seen).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY2(folder >= 0,
             qPrintable(seen + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno))));
    const auto close = qScopeGuard([&] { ::close(folder); });
    const QString in = QStringLiteral("/proc/self/fd/%1/").arg(folder);
    const auto stored = [&] {
        QFile file(in + QStringLiteral("call_history.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            return QStringList();
        }
        QStringList numbers;
        const Json list = Json::parse(file.readAll().toStdString(), nullptr, false);
        for (const Json& entry : list.is_array() ? list : Json::array()) {
            numbers << QString::fromStdString(entry.value("phone_number", ""));
        }
        // The calls' requests run side by side: recorded in any order.
        numbers.sort();
        return numbers;
    };
    QVERIFY(QFile::exists(in + QStringLiteral("config.json")));

    // Each call is recorded once its context request is answered.
    QStringList rung;
    const auto ring = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            rung << QStringLiteral("049900%1").arg(i, 4, 10, QLatin1Char('0'));
            _sim.push({{"type", "incoming_call"},
                       {"extension", "201"},
                       {"caller_number", rung.last().toStdString()}});
        }
        return QTest::qWaitFor([&] { return count(QStringLiteral("[API] Status: ")) == to; }, 10000);
    };
    QVERIFY(ring(0, 3));
    QVERIFY(QTest::qWaitFor([&] { return stored() == rung; }, 5000));

    // The disk fills up; three more calls cannot be written.
    QVERIFY(fill(in + QStringLiteral("filler")));
    const qsizetype before = lines.size();
    QVERIFY(ring(3, 6));
    const QString failed = QStringLiteral("[AppState] Error saving call history: Cannot write ") + data +
                           QStringLiteral("/call_history.json: No space left on device");
    QVERIFY(QTest::qWaitFor([&] { return lines.mid(before).contains(failed); }, 5000));
    QCOMPARE(stored(), rung.mid(0, 3));

    // Room again, and the program asked to quit at once: every call is in
    // the file when it has ended.
    QVERIFY(QFile::remove(in + QStringLiteral("filler")));
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(stored(), rung);
}

QTEST_GUILESS_MAIN(TestHistoryFullDisk)
#include "tst_history_full_disk.moc"

// What a screen reader user hears: Debian's Orca on the accessibility bus of
// the test session, beside the real program in the tray (scripts/
// desktop-session.sh). Orca speaks through a speech-dispatcher of the test's
// own, whose output module is the dummy one playing to ALSA's null device:
// nothing is heard aloud, and the dispatcher's log holds every message Orca
// sent it to be spoken, which the test reads.
#include "desktop_support.h"
#include "support/simulator.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <unistd.h>

using namespace desktop;

class TestScreenReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void ringsAreSpoken();
    void firstStartOffersTheSettings();

private:
    // Everything Orca has had spoken so far, one message a line.
    QStringList spoken() const {
        QFile log(_dir.filePath(QStringLiteral("speech/speech-dispatcher.log")));
        if (!log.open(QIODevice::ReadOnly)) {
            return {};
        }
        static const QRegularExpression message(QStringLiteral("Queueing message \\|(.*)\\| with priority"));
        // Orca sends SSML: the words with a mark before each.
        static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
        QStringList said;
        for (const QByteArray& line : log.readAll().split('\n')) {
            const QRegularExpressionMatch match = message.match(QString::fromUtf8(line));
            if (match.hasMatch()) {
                said << match.captured(1)
                            .remove(tag)
                            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                            .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
                            .replace(QStringLiteral("&apos;"), QStringLiteral("'"))
                            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
            }
        }
        return said;
    }
    qsizetype timesSaid(const QString& words) const {
        const QStringList said = spoken();
        return std::count_if(said.begin(), said.end(), [&](const QString& s) { return s.contains(words); });
    }
    // Polls the log until Orca has had `words` spoken, up to the deadline.
    bool waitUntilSaid(const QString& words, int ms = 20000) const {
        return QTest::qWaitFor([&] { return timesSaid(words) > 0; }, ms);
    }
    QByteArray config() const {
        const Json config{{"threecx_ws_url", _sim.wsUrl().toStdString()},
                          {"my_extension", "201"},
                          {"api_base_url", _sim.baseUrl().toStdString()},
                          {"api_key", Simulator::defaultKey.toStdString()},
                          {"call_alert_mode", "window"},
                          {"popup_duration_seconds", 0}};
        return QByteArray::fromStdString(config.dump());
    }

    static void stop(QProcess& process) {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished();
            }
        }
    }

    Simulator _sim;
    QTemporaryDir _dir;
    QProcess _speech;
    QProcess _orca;
};

void TestScreenReader::initTestCase() {
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY2(QFile::exists(QStringLiteral("/usr/bin/orca")),
             "Orca is not installed (scripts/install-deps.sh installs it)");
    // Orca runs once per user: a screen reader the user relies on is never
    // replaced by the test's own.
    if (!run(QStringLiteral("pgrep"),
             {QStringLiteral("-u"), QString::number(getuid()), QStringLiteral("-x"), QStringLiteral("orca")})
             .isEmpty()) {
        QSKIP("An Orca of this user is running: the test cannot start its own beside it");
    }
    QVERIFY(_sim.start());

    // The accessibility bus, with a screen reader on, as a desktop session
    // has it when the user turns Orca on: Qt joins the bus when it reads
    // that, as it starts.
    QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                       QStringLiteral("org.a11y.Bus"));
    const QDBusReply<QString> address = bus.call(QStringLiteral("GetAddress"));
    QVERIFY2(address.isValid(), qPrintable(address.error().message()));
    QDBusInterface properties(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                              QStringLiteral("org.freedesktop.DBus.Properties"));
    const QDBusMessage set =
        properties.call(QStringLiteral("Set"), QStringLiteral("org.a11y.Status"),
                        QStringLiteral("ScreenReaderEnabled"), QVariant::fromValue(QDBusVariant(true)));
    QVERIFY2(set.type() == QDBusMessage::ReplyMessage, qPrintable(set.errorMessage()));

    // The speech server: its dummy module plays a recording, not the text,
    // to ALSA's null device; its log at the top level has each message.
    const QString speech = _dir.filePath(QStringLiteral("speech"));
    QVERIFY(QDir().mkpath(speech));
    QFile conf(speech + QStringLiteral("/speechd.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("AddModule \"dummy\" \"sd_dummy\" \"\"\n"
               "DefaultModule dummy\n"
               "AudioOutputMethod \"alsa\"\n"
               "AudioALSADevice \"null\"\n");
    conf.close();
    const QString socket = speech + QStringLiteral("/speechd.sock");
    _speech.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _speech.setStandardOutputFile(QProcess::nullDevice());
    _speech.start(QStringLiteral("speech-dispatcher"),
                  {QStringLiteral("--run-single"), QStringLiteral("--timeout"), QStringLiteral("0"),
                   QStringLiteral("--config-dir"), speech, QStringLiteral("--log-level"), QStringLiteral("5"),
                   QStringLiteral("--log-dir"), speech, QStringLiteral("--pid-file"),
                   speech + QStringLiteral("/speechd.pid"), QStringLiteral("--communication-method"),
                   QStringLiteral("unix_socket"), QStringLiteral("--socket-path"), socket});
    QVERIFY(_speech.waitForStarted());
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000),
             "speech-dispatcher did not start");

    // Orca speaks to that server only: it starts no other.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SPEECHD_ADDRESS"), QStringLiteral("unix_socket:") + socket);
    env.insert(QStringLiteral("SPEECHD_CMD"), QStringLiteral("/bin/false"));
    _orca.setProcessEnvironment(env);
    _orca.setProcessChannelMode(QProcess::MergedChannels);
    _orca.setStandardOutputFile(_dir.filePath(QStringLiteral("orca.out")));
    _orca.start(QStringLiteral("/usr/bin/orca"),
                {QStringLiteral("--user-prefs"), _dir.filePath(QStringLiteral("prefs")),
                 QStringLiteral("--disable"), QStringLiteral("braille")});
    QVERIFY(_orca.waitForStarted());
    QVERIFY2(waitUntilSaid(QStringLiteral("Screen reader on."), 60000), "Orca did not start");
}

void TestScreenReader::cleanupTestCase() {
    stop(_orca);
    stop(_speech);
    if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("TOLVANE_TEST_VERBOSE")) {
        qInfo().noquote() << "Orca had spoken:\n " << spoken().join(QStringLiteral("\n  "));
    }
}

// A call rings while the window is away in the tray, and again while its
// popup is up: Orca says each caller, by name and number, once, while the
// user stays where they are.
void TestScreenReader::ringsAreSpoken() {
    TrayHost tray;
    QVERIFY(tray.start());
    Program program(config());
    QVERIFY(program.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected")));
    QVERIFY(program.waitForLine(QStringLiteral("[Window] Starting minimized to tray")));

    const QString first = QStringLiteral("Incoming Call from Margaret Chen, 0412 345 678");
    _sim.push({{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0412345678"}});
    QVERIFY2(waitUntilSaid(first), qPrintable(spoken().join(QLatin1Char('\n'))));
    QVERIFY(windowInfo(program.window()).mapped);
    QVERIFY(focusedWindow() != program.window());

    const QString second = QStringLiteral("Incoming Call from Daniel Okafor, 0298 765 432");
    _sim.push({{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0298765432"}});
    QVERIFY2(waitUntilSaid(second), qPrintable(spoken().join(QLatin1Char('\n'))));
    QCOMPARE(timesSaid(first), 1);
    QCOMPARE(timesSaid(second), 1);
    // Never the placeholder the popup shows while the details load.
    QCOMPARE(timesSaid(QStringLiteral("Unknown Caller")), 0);
}

// The first start shows the window with the keyboard in it: on "Open
// Settings", the way on, once the key has turned out to be missing too.
void TestScreenReader::firstStartOffersTheSettings() {
    TrayHost tray;
    QVERIFY(tray.start());
    Program program(QByteArray("{}"));
    QVERIFY(program.waitForLine(QStringLiteral("[Window] Not set up yet: showing the window")));
    QVERIFY2(waitUntilSaid(QStringLiteral("Open Settings push button")),
             qPrintable(spoken().join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestScreenReader)
#include "tst_screen_reader.moc"

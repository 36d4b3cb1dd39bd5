// ConfigService when the credential store cannot be reached: this test runs
// its own D-Bus session bus on which no secret service exists or can be
// started.
#include "platform/keychain_credential_store.h"
#include "services/config_service.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using test_support::runTask;

class TestConfigNoKeyring : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void loadKeepsTheOtherSettings();
    void saveFailsAndKeepsTheFile();
    void unreadableKeyIsKept();

private:
    QTemporaryDir _dir;
    QProcess _bus;
    KeychainCredentialStore _store{QStringLiteral("tolvane-test-no-keyring"), QStringLiteral("api_key")};
    QString path() const { return _dir.filePath(QStringLiteral("config.json")); }
};

void TestConfigNoKeyring::initTestCase() {
    // No <servicedir>: nothing can be activated on this bus.
    const QString config = _dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    file.close();
    _bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                                               QStringLiteral("--config-file=") + config});
    QVERIFY(_bus.waitForStarted());
    QVERIFY(_bus.waitForReadyRead(5000));
    const QByteArray address = _bus.readLine().trimmed();
    QVERIFY(address.startsWith("unix:"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
}

void TestConfigNoKeyring::cleanupTestCase() {
    _bus.terminate();
    _bus.waitForFinished();
}

void TestConfigNoKeyring::loadKeepsTheOtherSettings() {
    QFile file(path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        R"({"threecx_ws_url": "wss://pbx.example/ws/calls", "my_extension": "201", "api_key": "", "theme": "dark"})");
    file.close();

    LogCapture log;
    ConfigService service(_store, _dir.path());
    const AppConfig config = runTask(service.load());
    QCOMPARE(config.myExtension, QStringLiteral("201"));
    QCOMPARE(config.threecxWsUrl, QStringLiteral("wss://pbx.example/ws/calls"));
    QCOMPARE(config.theme, QStringLiteral("dark"));
    QCOMPARE(config.apiKey, QString());
    QCOMPARE(
        log.linesStartingWith(QStringLiteral("[Config] API key not read from the credential store: ")).size(),
        1);
    QVERIFY(log.linesStartingWith(QStringLiteral("[Config] Error loading config")).isEmpty());
}

void TestConfigNoKeyring::saveFailsAndKeepsTheFile() {
    QFile file(path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    ConfigService service(_store, _dir.path());
    // The key must not end up in the clear anywhere, so the save fails whole.
    QVERIFY_THROWS_EXCEPTION(ConfigSaveError,
                             runTask(service.save(AppConfig{.myExtension = QStringLiteral("202"),
                                                            .apiKey = QStringLiteral("secret-9")})));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

// The key could not be read: saving other settings leaves the store alone
// (here: tries nothing that would fail), instead of removing the stored key.
void TestConfigNoKeyring::unreadableKeyIsKept() {
    ConfigService service(_store, _dir.path());
    AppConfig config = runTask(service.load());
    QVERIFY(service.keyUnreadable());
    QCOMPARE(config.apiKey, QString());
    LogCapture log;
    runTask(service.save(config.copyWith({.theme = QStringLiteral("light")})));
    QVERIFY(log.lines().contains(
        QStringLiteral("[Config] API key left in the credential store (it could not be read)")));
    QFile file(path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\"theme\": \"light\""));
}

QTEST_GUILESS_MAIN(TestConfigNoKeyring)
#include "tst_config_no_keyring.moc"

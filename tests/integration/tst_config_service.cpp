// ConfigService against the real keyring daemon of the test session
// (scripts/test-env.sh starts gnome-keyring on a private bus).
#include "platform/keychain_credential_store.h"
#include "services/config_service.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

using test_support::runTask;

class TestConfigService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void missingFileGivesDefaultsAndStoredKey();
    void keyInFileMovesToStore();
    void savedDefaultBytes();
    void unusableFile_data();
    void unusableFile();
    void byteOrderMarkSkipped();
    void failedWriteKeepsPreviousFile();
    void linkedFileStaysALink();
    void noUsableDirectory();
    void keyUnansweredAtStartIsKept();
    void staleTemporaryRemovedAtStart();

private:
    // Each test has its own directory and its own keyring entry.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<KeychainCredentialStore> _store;
    QString path() const { return _dir->filePath(QStringLiteral("config.json")); }
};

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

const QByteArray handWritten = R"({
  "threecx_ws_url": "wss://pbx.example/ws/calls",
  "my_extension": "201",
  "api_base_url": "https://tolvane.example",
  "api_key": "file-key-8472",
  "accent_color": "#FF5500",
  "theme": "dark",
  "auto_popup": true,
  "popup_duration_seconds": 45,
  "start_minimized": false,
  "launch_at_login": true,
  "call_alert_mode": "both",
  "window_x": 100
})";

} // namespace

void TestConfigService::init() {
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    _store = std::make_unique<KeychainCredentialStore>(QStringLiteral("tolvane-test-") +
                                                           QString::fromLatin1(QTest::currentTestFunction()),
                                                       QStringLiteral("api_key"));
    runTask(_store->remove());
}

void TestConfigService::missingFileGivesDefaultsAndStoredKey() {
    runTask(_store->write(QStringLiteral("stored-key-1")));
    LogCapture log;
    ConfigService service(*_store, _dir->path());
    const AppConfig config = runTask(service.load());

    QVERIFY(config == AppConfig{}.copyWith({.apiKey = QStringLiteral("stored-key-1")}));
    QCOMPARE(log.linesStartingWith(QStringLiteral("[Config]")),
             QStringList({QStringLiteral("[Config] Looking for config at: ") + path(),
                          QStringLiteral("[Config] Config file NOT found at this path")}));
    QVERIFY(!QFile::exists(path()));
}

void TestConfigService::keyInFileMovesToStore() {
    writeAll(path(), handWritten);
    runTask(_store->write(QStringLiteral("older-stored-key")));
    LogCapture log;
    ConfigService service(*_store, _dir->path());
    const AppConfig loaded = runTask(service.load());

    // The file's own key wins over the stored one.
    QCOMPARE(loaded.apiKey, QStringLiteral("file-key-8472"));
    QCOMPARE(loaded.myExtension, QStringLiteral("201"));
    QCOMPARE(loaded.accentColor, QRgb(0xFFFF5500));
    QVERIFY(loaded.callAlertMode == CallAlertMode::both);
    QCOMPARE(log.linesStartingWith(QStringLiteral("[Config]")),
             QStringList({QStringLiteral("[Config] Looking for config at: ") + path(),
                          QStringLiteral("[Config] Config file found!")}));

    runTask(service.save(loaded));
    const QByteArray saved = readAll(path());
    QVERIFY(saved.contains(R"("api_key": "",)"));
    QVERIFY(!saved.contains("file-key-8472"));
    QVERIFY(!saved.contains("window_x"));
    QCOMPARE(runTask(_store->read()), std::optional(QStringLiteral("file-key-8472")));

    ConfigService again(*_store, _dir->path());
    QVERIFY(runTask(again.load()) == loaded);
    for (const QString& line : log.lines()) {
        QVERIFY2(!line.contains(QStringLiteral("file-key-8472")), qPrintable(line));
    }
}

void TestConfigService::savedDefaultBytes() {
    runTask(_store->write(QStringLiteral("to-be-removed")));
    ConfigService service(*_store, _dir->path());
    runTask(service.save(AppConfig{}));
    // The layout itself is pinned by the AppConfig tests.
    QCOMPARE(readAll(path()), AppConfig{}.toJsonString().toUtf8());
    QVERIFY(!readAll(path()).endsWith('\n'));
    // An empty key clears the stored entry.
    QCOMPARE(runTask(_store->read()), std::nullopt);
}

void TestConfigService::unusableFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("top-level array") << QByteArray(R"([{"my_extension": "201"}])");
    QTest::newRow("truncated") << handWritten.left(120);
    QTest::newRow("invalid UTF-8 in a string") << QByteArray("{\"theme\": \"d\xC3\x28rk\"}");
    QTest::newRow("invalid UTF-8 outside strings") << QByteArray("{\xFF\"theme\": \"dark\"}");
    QTest::newRow("duration 30.0") << QByteArray(
        R"({"my_extension": "201", "popup_duration_seconds": 30.0})");
    QTest::newRow("extension as number") << QByteArray(R"({"my_extension": 101})");
    QTest::newRow("colour not hex") << QByteArray(R"({"my_extension": "201", "accent_color": "#00D9FZ"})");
    QTest::newRow("byte-order mark, then an array") << QByteArray("\xEF\xBB\xBF[]");
    QTest::newRow("huge") << QByteArray("{\"theme\": \"") + QByteArray(3 * 1024 * 1024, 'a') + "\"}";
}

void TestConfigService::unusableFile() {
    QFETCH(QByteArray, bytes);
    writeAll(path(), bytes);
    runTask(_store->write(QStringLiteral("stored-key-2")));
    LogCapture log;
    ConfigService service(*_store, _dir->path());
    const AppConfig config = runTask(service.load());

    QVERIFY(config == AppConfig{});
    const QStringList errors = log.linesStartingWith(QStringLiteral("[Config] Error loading config: "));
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors[0].size() > 32);
    // The bad file stays until the next save replaces it.
    QCOMPARE(readAll(path()), bytes);
}

void TestConfigService::byteOrderMarkSkipped() {
    writeAll(path(), "\xEF\xBB\xBF" + handWritten);
    ConfigService service(*_store, _dir->path());
    const AppConfig config = runTask(service.load());
    QCOMPARE(config.myExtension, QStringLiteral("201"));
    QCOMPARE(config.popupDurationSeconds, 45);
}

void TestConfigService::failedWriteKeepsPreviousFile() {
    ConfigService service(*_store, _dir->path());
    const AppConfig first{.myExtension = QStringLiteral("201")};
    runTask(service.save(first));
    const QByteArray before = readAll(path());

    // A file size limit makes the write fail part-way, as a full disk would.
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old;
    tiny.rlim_cur = 64;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    bool threw = false;
    try {
        runTask(service.save(
            first.copyWith({.myExtension = QStringLiteral("202"), .theme = QStringLiteral("dark")})));
    } catch (const ConfigSaveError&) {
        threw = true;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(threw);
    QCOMPARE(readAll(path()), before);
    QCOMPARE(QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("config.json")});
    QVERIFY(runTask(ConfigService(*_store, _dir->path()).load()) == first);
}

// A config.json that links to a file elsewhere (a dotfiles folder): the
// file it points to is replaced and the link kept.
void TestConfigService::linkedFileStaysALink() {
    const QString real = _dir->filePath(QStringLiteral("dotfiles.json"));
    writeAll(real, "{}");
    QVERIFY(QFile::link(real, path()));
    ConfigService service(*_store, _dir->path());
    runTask(service.save(AppConfig{.myExtension = QStringLiteral("207")}));
    QVERIFY(QFileInfo(path()).isSymLink());
    QCOMPARE(runTask(ConfigService(*_store, _dir->path()).load()).myExtension, QStringLiteral("207"));
    QVERIFY(readAll(real).contains("207"));
}

void TestConfigService::noUsableDirectory() {
    // A directory that cannot be made: its parent is a file.
    writeAll(_dir->filePath(QStringLiteral("plain-file")), "x");
    const QString impossible = _dir->filePath(QStringLiteral("plain-file/sub"));
    LogCapture log;
    ConfigService service(*_store, impossible);
    QVERIFY(runTask(service.load()) == AppConfig{});
    QCOMPARE(log.linesStartingWith(QStringLiteral("[Config] Error loading config: ")).size(), 1);
    QVERIFY_THROWS_EXCEPTION(ConfigSaveError, runTask(service.save(AppConfig{})));
}

// The keyring does not answer at start (paused past the read's time-out);
// saving another setting later must not remove the key it holds.
void TestConfigService::keyUnansweredAtStartIsKept() {
    const qint64 keyring = qEnvironmentVariableIntValue("TOLVANE_TEST_KEYRING_PID");
    if (keyring <= 0) {
        QSKIP("needs the keyring of scripts/test-env.sh");
    }
    runTask(_store->write(QStringLiteral("kept-key-31")));
    writeAll(path(), R"({"my_extension": "201", "theme": "dark"})");
    KeychainCredentialStore impatient(QStringLiteral("tolvane-test-") +
                                          QString::fromLatin1(QTest::currentTestFunction()),
                                      QStringLiteral("api_key"), std::chrono::milliseconds(300));
    ConfigService service(impatient, _dir->path());
    ::kill(pid_t(keyring), SIGSTOP);
    const AppConfig loaded = runTask(service.load());
    ::kill(pid_t(keyring), SIGCONT);
    QCOMPARE(loaded.apiKey, QString());
    QVERIFY(service.keyUnreadable());

    runTask(service.save(loaded.copyWith({.theme = QStringLiteral("light")})));
    QCOMPARE(runTask(_store->read()), std::optional(QStringLiteral("kept-key-31")));
    // A key typed in afterwards is stored as usual, and clearing it then
    // removes it.
    runTask(service.save(loaded.copyWith({.apiKey = QStringLiteral("new-key-32")})));
    QCOMPARE(runTask(_store->read()), std::optional(QStringLiteral("new-key-32")));
    runTask(service.save(loaded));
    QCOMPARE(runTask(_store->read()), std::nullopt);
}

// What a save killed before its rename left beside the file goes at the
// next start; the file itself and files of the user's stay, among them a
// backup named like the temporary files of earlier versions.
void TestConfigService::staleTemporaryRemovedAtStart() {
    writeAll(path(), handWritten);
    const QString stale = _dir->filePath(QStringLiteral(".config.json.tmp-k2Vx9Q"));
    writeAll(stale, handWritten.left(20));
    const QStringList kept{path() + QStringLiteral(".241218"), path() + QStringLiteral(".k2Vx9Q"),
                           path() + QStringLiteral(".before")};
    for (const QString& file : kept) {
        writeAll(file, "kept");
    }
    LogCapture log;
    ConfigService service(*_store, _dir->path());
    QCOMPARE(runTask(service.load()).myExtension, QStringLiteral("201"));
    QVERIFY(!QFile::exists(stale));
    for (const QString& file : kept) {
        QCOMPARE(readAll(file), QByteArray("kept"));
    }
    QCOMPARE(log.linesStartingWith(QStringLiteral("[Config]")),
             QStringList({QStringLiteral("[Config] Looking for config at: ") + path(),
                          QStringLiteral("[Config] Removed what an interrupted save of the config left: "
                                         ".config.json.tmp-k2Vx9Q"),
                          QStringLiteral("[Config] Config file found!")}));
}

QTEST_GUILESS_MAIN(TestConfigService)
#include "tst_config_service.moc"

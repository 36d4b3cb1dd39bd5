// The Windows pieces against Windows itself (Wine in the test run): the
// Credential Manager, a second process of the program, the system-wide key,
// the personalisation settings in the registry, the tray's balloon, the
// power broadcast and the session's end.
//
// The network's changes: Wine 8's IP Helper takes both registrations but
// never tells a change (NotifyIpInterfaceChange is a stub there;
// NotifyUnicastIpAddressChange gives only its initial notification, at once
// on the registering thread, as real Windows gives it from one of its own).
// That initial notification is the event these tests go through, from the
// registration to the link's reconnect; the machine's addresses before and
// after it are a stand-in, as neither Wine nor this test can change them.
//
// Started with `--second-start <data directory>` the executable plays a
// second start of the program instead: it claims the instance and asks the
// first one for its window; its exit code says how that went. With
// `--ask-to-quit <data directory>` it asks the first one to end.
#include "platform/color_scheme.h"
#include "platform/desktop_notifier.h"
#include "platform/global_hotkey.h"
#include "platform/keychain_credential_store.h"
#include "platform/session_end.h"
#include "platform/single_instance.h"
#include "platform/system_events.h"
#include "platform/tray_icon.h"
#include "platform/win_system_events.h"
#include "platform/window_control.h"
#include "state/app_state.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/simulator.h"

#include <QApplication>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <optional>
#include <windows.h>
// wincred.h after windows.h
#include <wincred.h>

using test_support::runTask;

namespace {

enum SecondStart : int {
    activated = 0,
    notAnswered = 1,
    claimedItself = 2,
    unavailable = 3,
};

// `quit`: asks the first one to end instead.
int secondStart(const QString& dataDirectory, bool quit) {
    const std::unique_ptr<SingleInstance> instance = createSingleInstance(dataDirectory);
    switch (instance->claim()) {
    case SingleInstance::Claim::claimed:
        return claimedItself;
    case SingleInstance::Claim::unavailable:
        return unavailable;
    case SingleInstance::Claim::heldElsewhere:
        break;
    }
    return (quit ? instance->quitRunning() : instance->activateRunning()) ? activated : notAnswered;
}

// The secret of a generic credential, or nothing when there is none by that
// name: what any other program sees in the Credential Manager.
std::optional<QByteArray> credential(const QString& targetName) {
    PCREDENTIALW found = nullptr;
    if (!CredReadW(reinterpret_cast<LPCWSTR>(targetName.utf16()), CRED_TYPE_GENERIC, 0, &found)) {
        return std::nullopt;
    }
    QByteArray blob(reinterpret_cast<const char*>(found->CredentialBlob), int(found->CredentialBlobSize));
    CredFree(found);
    return blob;
}

// Another program's credential, as QtKeychain would write it for the key
// alone.
bool writeCredential(const QString& targetName, const QByteArray& secret) {
    CREDENTIALW entry{};
    entry.Type = CRED_TYPE_GENERIC;
    entry.TargetName = const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(targetName.utf16()));
    entry.CredentialBlobSize = DWORD(secret.size());
    entry.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.constData()));
    entry.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&entry, 0) != 0;
}

const wchar_t* const personalizeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
const wchar_t* const lightThemeValue = L"AppsUseLightTheme";

// Sets AppsUseLightTheme, or removes it for nothing.
bool setAppsUseLightTheme(std::optional<DWORD> value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, personalizeKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    LSTATUS status = ERROR_SUCCESS;
    if (value) {
        status = RegSetValueExW(key, lightThemeValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value),
                                sizeof(DWORD));
    } else {
        status = RegDeleteValueW(key, lightThemeValue);
        status = status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// A key press as the keyboard would give it, modifiers held around it.
bool press(const std::vector<WORD>& modifiers, WORD key) {
    std::vector<INPUT> inputs;
    auto add = [&inputs](WORD virtualKey, DWORD flags) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = virtualKey;
        input.ki.wScan = WORD(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = flags;
        inputs.push_back(input);
    };
    for (WORD modifier : modifiers) {
        add(modifier, 0);
    }
    add(key, 0);
    add(key, KEYEVENTF_KEYUP);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        add(*it, KEYEVENTF_KEYUP);
    }
    return SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

} // namespace

class TestWindowsPlatform : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void credentialRoundTrip();
    void credentialIsTheProgramsOwn();

    void secondStart_data();
    void secondStart();
    void secondStartsInARow();
    void quitAsked();

    void hotkeyRegistersAndFires();
    void hotkeyTakenElsewhere();

    void colorSchemeAtStart_data();
    void colorSchemeAtStart();
    void colorSchemeFollowsTheRegistry();

    void balloonShown();

    void sleepAndWakeWithTheWindowNeverShown();

    void networkWatchRegisters();
    void networkChangeReconnects_data();
    void networkChangeReconnects();
    void sessionEndWithTheWindowNeverShown();
};

namespace {
const QString testService = QStringLiteral("Tolvane Pindrel test");
const QString testKey = QStringLiteral("api_key");
} // namespace

void TestWindowsPlatform::credentialRoundTrip() {
    KeychainCredentialStore store(testService, testKey);
    runTask(store.remove());
    QCOMPARE(runTask(store.read()), std::nullopt);

    runTask(store.write(QStringLiteral("first-key")));
    QCOMPARE(runTask(store.read()), QStringLiteral("first-key"));
    // Another value over it, not beside it; letters beyond Latin-1 intact.
    const QString second = QStringLiteral("zweiter-Schlüssel-ключ-\U0001F511");
    runTask(store.write(second));
    QCOMPARE(runTask(store.read()), second);
    // A new store object finds it: it is in Windows' store, not in memory.
    QCOMPARE(runTask(KeychainCredentialStore(testService, testKey).read()), second);

    runTask(store.remove());
    QCOMPARE(runTask(store.read()), std::nullopt);
    runTask(store.remove()); // nothing there: still fine
}

// Another program that keeps "api_key" through QtKeychain neither reads nor
// overwrites ours: the credential is named after our service too.
void TestWindowsPlatform::credentialIsTheProgramsOwn() {
    const QString ourName = testService + QLatin1Char('/') + testKey;
    KeychainCredentialStore store(testService, testKey);
    QVERIFY(writeCredential(testKey, "someone-elses"));

    runTask(store.write(QStringLiteral("ours")));
    QCOMPARE(credential(ourName), QByteArray("ours"));
    QCOMPARE(credential(testKey), QByteArray("someone-elses"));

    QVERIFY(writeCredential(testKey, "someone-elses-new"));
    QCOMPARE(runTask(store.read()), QStringLiteral("ours"));

    runTask(store.remove());
    QCOMPARE(credential(ourName), std::nullopt);
    QCOMPARE(credential(testKey), QByteArray("someone-elses-new"));
    CredDeleteW(reinterpret_cast<LPCWSTR>(testKey.utf16()), CRED_TYPE_GENERIC, 0);
}

void TestWindowsPlatform::secondStart_data() {
    QTest::addColumn<bool>("sameProfile");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("activations");
    QTest::newRow("same data directory: hands over") << true << int(activated) << 1;
    QTest::newRow("another data directory: an instance of its own") << false << int(claimedItself) << 0;
}

// A second Windows process of the program against the first (this one).
void TestWindowsPlatform::secondStart() {
    QFETCH(bool, sameProfile);
    QFETCH(int, exitCode);
    QFETCH(int, activations);
    QTemporaryDir profile;
    QTemporaryDir otherProfile;
    const std::unique_ptr<SingleInstance> first = createSingleInstance(profile.path());
    QCOMPARE(first->claim(), SingleInstance::Claim::claimed);
    QSignalSpy requests(first.get(), &SingleInstance::activationRequested);

    QProcess second;
    second.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--second-start"), sameProfile ? profile.path() : otherProfile.path()});
    // The first one answers from its event loop: wait with it running.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), exitCode);
    QCOMPARE(requests.count(), activations);
    // Before it asked, it let this process (the one it asked) take the
    // foreground, which Windows would otherwise refuse it. (Wine grants the
    // foreground either way: the call, not its effect, shows here.)
    const QString allowed = QStringLiteral("Let the running program (process %1) bring its window forward")
                                .arg(QCoreApplication::applicationPid());
    QCOMPARE(
        QString::fromUtf8(second.readAllStandardOutput()).contains(QStringLiteral("[Window] ") + allowed),
        activations > 0);
}

// The first instance reads the request and hangs up at once; the second one
// must still learn that it arrived, every time.
void TestWindowsPlatform::secondStartsInARow() {
    QTemporaryDir profile;
    const std::unique_ptr<SingleInstance> first = createSingleInstance(profile.path());
    QCOMPARE(first->claim(), SingleInstance::Claim::claimed);
    QSignalSpy requests(first.get(), &SingleInstance::activationRequested);
    // The hang-up race showed about once in 30 starts under Wine, mostly on a
    // process's first request: this many fresh processes caught it every time.
    constexpr int starts = 40;
    for (int i = 0; i < starts; ++i) {
        QProcess second;
        second.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--second-start"), profile.path()});
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), int(activated));
        QCOMPARE(requests.count(), i + 1);
    }
}

// What setup asks of a running program before it replaces it: one request
// to end, and no window.
void TestWindowsPlatform::quitAsked() {
    QTemporaryDir profile;
    const std::unique_ptr<SingleInstance> first = createSingleInstance(profile.path());
    QCOMPARE(first->claim(), SingleInstance::Claim::claimed);
    QSignalSpy quits(first.get(), &SingleInstance::quitRequested);
    QSignalSpy activations(first.get(), &SingleInstance::activationRequested);
    QProcess second;
    second.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--ask-to-quit"), profile.path()});
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
    QCOMPARE(second.exitCode(), int(activated));
    QCOMPARE(quits.count(), 1);
    QCOMPARE(activations.count(), 0);
}

// Ctrl+Alt+Shift+K pressed through the system's input queue reaches the
// program with none of its windows shown, as when it sits in the tray.
void TestWindowsPlatform::hotkeyRegistersAndFires() {
    const std::unique_ptr<GlobalHotkey> hotkey = createGlobalHotkey();
    hotkey->registerKey(QLatin1Char('k'), Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    QSignalSpy pressed(hotkey.get(), &GlobalHotkey::pressed);

    QVERIFY(press({VK_CONTROL, VK_MENU, VK_SHIFT}, 'K'));
    QTRY_COMPARE_WITH_TIMEOUT(pressed.count(), 1, 5000);
}

void TestWindowsPlatform::hotkeyTakenElsewhere() {
    constexpr int otherId = 0x1234;
    QVERIFY(RegisterHotKey(nullptr, otherId, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'J'));
    const std::unique_ptr<GlobalHotkey> hotkey = createGlobalHotkey();
    QVERIFY_THROWS_EXCEPTION(HotkeyError,
                             hotkey->registerKey(QLatin1Char('j'), Qt::ControlModifier | Qt::AltModifier));
    // Still usable for a free key; and a released key is free for others.
    hotkey->registerKey(QLatin1Char('l'), Qt::ControlModifier | Qt::AltModifier);
    hotkey->unregisterKey();
    QVERIFY(UnregisterHotKey(nullptr, otherId));
    QVERIFY(RegisterHotKey(nullptr, otherId, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'L'));
    QVERIFY(UnregisterHotKey(nullptr, otherId));
}

void TestWindowsPlatform::colorSchemeAtStart_data() {
    QTest::addColumn<int>("appsUseLightTheme"); // -1: not set
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << 1 << false;
    QTest::newRow("dark") << 0 << true;
    QTest::newRow("never chosen: light") << -1 << false;
}

void TestWindowsPlatform::colorSchemeAtStart() {
    QFETCH(int, appsUseLightTheme);
    QFETCH(bool, dark);
    QVERIFY(
        setAppsUseLightTheme(appsUseLightTheme < 0 ? std::nullopt : std::optional<DWORD>(appsUseLightTheme)));
    const std::unique_ptr<SystemColorScheme> scheme = createSystemColorScheme();
    QCOMPARE(scheme->isDark(), dark);
    QCOMPARE(scheme->isHighContrast(), false);
}

void TestWindowsPlatform::colorSchemeFollowsTheRegistry() {
    QVERIFY(setAppsUseLightTheme(1));
    const std::unique_ptr<SystemColorScheme> scheme = createSystemColorScheme();
    QSignalSpy changed(scheme.get(), &SystemColorScheme::changed);

    QVERIFY(setAppsUseLightTheme(0));
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 5000);
    QCOMPARE(scheme->isDark(), true);

    QVERIFY(setAppsUseLightTheme(std::nullopt));
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 5000);
    QCOMPARE(scheme->isDark(), false);
}

// What can be seen of a balloon from inside: it comes from the program's
// tray icon (no second icon), refused until that icon is shown, and is
// accepted without a warning from Qt (an icon Qt cannot load would keep the
// tray icon, and so the balloon, from showing). A click on it is Windows'
// own to deliver.
void TestWindowsPlatform::balloonShown() {
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    const std::unique_ptr<TrayIcon> tray = createTrayIcon();
    const std::unique_ptr<DesktopNotifier> notifier = createDesktopNotifier(*tray);
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    runTask(notifier->registerApp(QStringLiteral("Tolvane Pindrel")));
    QVERIFY_THROWS_EXCEPTION(NotifierError,
                             runTask(notifier->show({.identifier = QStringLiteral("call-0")})));
    tray->create(QStringLiteral(":/assets/tray_icon.ico"), QStringLiteral("Tolvane Pindrel"));
    QSignalSpy shown(notifier.get(), &DesktopNotifier::shown);
    runTask(notifier->show({.identifier = QStringLiteral("call-1"),
                            .title = QStringLiteral("Incoming call"),
                            .body = QStringLiteral("Ada Lovelace"),
                            .buttons = {QStringLiteral("View Details")}}));
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.first().first().toString(), QStringLiteral("call-1"));
}

// Windows sends the power broadcast to top-level windows only. The program
// starts into the tray with its window prepared and hidden: that window must
// already be there to receive it.
void TestWindowsPlatform::sleepAndWakeWithTheWindowNeverShown() {
    QWindow window;
    const std::unique_ptr<WindowControl> control = createWindowControl(&window);
    control->prepare(QSize(360, 640), QSize(300, 400));
    const std::unique_ptr<SystemEvents> events = createSystemEvents();
    QSignalSpy sleeping(events.get(), &SystemEvents::goingToSleep);
    QSignalSpy woken(events.get(), &SystemEvents::wokeUp);

    auto broadcast = [](WPARAM event) {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_POWERBROADCAST, event, 0, SMTO_ABORTIFHUNG, 5000, &result);
    };
    // Sent, not posted: handled before the broadcast returns.
    broadcast(PBT_APMSUSPEND);
    QCOMPARE(sleeping.count(), 1);
    // A wake-up by the user brings both resume events: one wake-up.
    broadcast(PBT_APMRESUMEAUTOMATIC);
    broadcast(PBT_APMRESUMESUSPEND);
    QCOMPARE(woken.count(), 1);
    QCOMPARE(window.isVisible(), false);
}

// Windows may end the process as soon as WM_ENDSESSION is answered: the
// program is told (and saves) while the message is being handled, by the
// window it keeps hidden from the start. Last of the tests: Qt quits the
// application on that message after us.
void TestWindowsPlatform::sessionEndWithTheWindowNeverShown() {
    QWindow window;
    const std::unique_ptr<WindowControl> control = createWindowControl(&window);
    control->prepare(QSize(360, 640), QSize(300, 400));
    const std::unique_ptr<SessionEnd> end = createSessionEnd();
    QStringList told;
    QObject::connect(end.get(), &SessionEnd::ending, [&](const QString& why) { told << why; });
    const auto endSession = [&](WPARAM ending, LPARAM how) {
        SendMessageW(reinterpret_cast<HWND>(window.winId()), WM_ENDSESSION, ending, how);
    };
    // Sent, not posted: handled before SendMessage returns.
    endSession(FALSE, 0); // called off: nothing ends
    QCOMPARE(told, QStringList());
    endSession(TRUE, ENDSESSION_LOGOFF);
    QCOMPARE(told, QStringList{QStringLiteral("the Windows session is ending")});
    endSession(TRUE, ENDSESSION_CLOSEAPP);
    QCOMPARE(told.size(), 1); // once
    QCOMPARE(window.isVisible(), false);
}

// The program's own watch, as it starts from its folder: Windows takes it,
// the log says so, and its first notification (the registration's) tells
// no change. Gone with its object, nothing of it is delivered later.
void TestWindowsPlatform::networkWatchRegisters() {
    LogCapture log;
    auto events = std::make_unique<WindowsSystemEvents>();
    QVERIFY(events->isWatching());
    QVERIFY(events->isWatchingNetwork());
    const QStringList lines = log.linesStartingWith(QStringLiteral("[WS] Watching network changes ("));
    QCOMPARE(lines.size(), 1);
    QVERIFY(log.linesStartingWith(QStringLiteral("[WS] Network changes are not watched")).isEmpty());
    for (const QString& address : WindowsSystemEvents::networkAddresses()) {
        const QHostAddress host(address);
        QVERIFY2(!host.isNull() && !host.isLoopback() && !host.isLinkLocal(), qPrintable(address));
    }

    QSignalSpy changed(events.get(), &SystemEvents::networkChanged);
    QTest::qWait(int(3 * WindowsSystemEvents::settleTime.count()));
    QCOMPARE(changed.count(), 0);

    // Its registration's notification still on its way to it.
    events = std::make_unique<WindowsSystemEvents>([] { return QStringList{}; });
    events.reset();
    QTest::qWait(int(3 * WindowsSystemEvents::settleTime.count()));
}

void TestWindowsPlatform::networkChangeReconnects_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("why"); // empty: no reconnect
    const QStringList office{QStringLiteral("192.0.2.10")};
    const QStringList home{QStringLiteral("198.51.100.7")};
    const QStringList withVpn{QStringLiteral("10.8.0.2"), QStringLiteral("192.0.2.10")};
    QTest::newRow("no network, then one") << QStringList() << office << "the network came back";
    QTest::newRow("another network") << office << home << "the network changed";
    QTest::newRow("a VPN comes up") << office << withVpn << "the network changed";
    QTest::newRow("the network goes") << office << QStringList() << QString();
    QTest::newRow("the same addresses") << office << office << QString();
}

// A change heard from Windows closes the link and opens a new one at once,
// with the line that says why; no change, or the network gone, leaves it.
void TestWindowsPlatform::networkChangeReconnects() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QString, why);
    Simulator sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("config.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QByteArray::fromStdString(Json{{"threecx_ws_url", sim.wsUrl().toStdString()},
                                                {"my_extension", "201"},
                                                {"api_base_url", sim.baseUrl().toStdString()},
                                                {"api_key", Simulator::defaultKey.toStdString()}}
                                               .dump()));
    config.close();
    const std::unique_ptr<TrayIcon> tray = createTrayIcon();
    AppState state(std::make_unique<KeychainCredentialStore>(testService, testKey),
                   createDesktopNotifier(*tray), AppState::Options{.directory = dir.path()});
    runTask(state.initialize());
    const auto connected = [&] {
        return state.threecxService() && state.threecxService()->status() == ConnectionStatus::connected;
    };
    QTRY_VERIFY_WITH_TIMEOUT(connected(), 10000);
    const auto connections = [&] { return sim.state()["connections"].size(); };
    QCOMPARE(connections(), size_t(1));

    LogCapture log;
    QStringList addresses = before;
    WindowsSystemEvents events([&addresses] { return addresses; });
    QVERIFY(events.isWatchingNetwork());
    state.watch(events);
    // Changed by the time the notification is handled.
    addresses = after;

    const QString reconnecting = QStringLiteral("[WS] Reconnecting at once: ");
    if (why.isEmpty()) {
        QTest::qWait(int(4 * WindowsSystemEvents::settleTime.count()));
        QCOMPARE(log.linesStartingWith(reconnecting), QStringList());
        QCOMPARE(connections(), size_t(1));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(reconnecting), QStringList{reconnecting + why}, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(connections() == 2 && connected(), 5000);
    }
    QVERIFY(connected());
    runTask(KeychainCredentialStore(testService, testKey).remove());
}

int main(int argc, char** argv) {
    if (argc == 3 && (qstrcmp(argv[1], "--second-start") == 0 || qstrcmp(argv[1], "--ask-to-quit") == 0)) {
        QCoreApplication app(argc, argv);
        // Its lines as the program prints them, on standard output.
        logging::install();
        return secondStart(QString::fromLocal8Bit(argv[2]), qstrcmp(argv[1], "--ask-to-quit") == 0);
    }
    QApplication app(argc, argv);
    TestWindowsPlatform test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windows_platform.moc"

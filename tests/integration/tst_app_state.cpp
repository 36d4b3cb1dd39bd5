// AppState end to end without a window: the simulator as the Tolvane server,
// python3-dbusmock as the desktop's notification server on the test
// session's bus, the real keyring, and call_history.json in a temporary
// directory.
#include "platform/freedesktop_notifier.h"
#include "platform/keychain_credential_store.h"
#include "state/app_state.h"
#include "support/log_capture.h"
#include "support/notification_daemon.h"
#include "support/simulator.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

using namespace std::chrono_literals;
using test_support::runTask;

namespace {

// One AppState over its own directory, with everything it calls recorded.
struct Fixture {
    // The link's second is short, so that reconnects are quick; a test that
    // sends megabytes takes a real one, lest a ping go unanswered meanwhile.
    explicit Fixture(const Json& config, std::chrono::milliseconds linkSecond = 20ms) {
        // The settings are on disk before the AppState is built, and close() flushes them, so that
        // a later initialize() finds the complete file.
        QFile file(dir.filePath(QStringLiteral("config.json")));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();
        // Times are scaled down: a popup second lasts 20 ms, so a popup_duration_seconds of 10 is
        // 200 ms. The API gives up after 500 ms, which is why the delays that tests ask of the
        // simulator stay below that.
        state = std::make_unique<AppState>(
            std::make_unique<KeychainCredentialStore>(QStringLiteral("tolvane-test-app-state"),
                                                      QStringLiteral("api_key")),
            std::make_unique<FreedesktopNotifier>(),
            AppState::Options{.directory = dir.path(),
                              .linkTiming = {.secondLength = linkSecond},
                              .popupSecond = 20ms,
                              .apiTimeout = 500ms});
        // Counting starts before initialize(), so its own signal is included. The lambdas capture
        // this, so the Fixture has to stay where it was built. A test that replaces state with
        // another AppState loses the counter and both window hooks.
        QObject::connect(state.get(), &AppState::changed, [this] { ++notifications; });
        state->onShowWindow = [this] { ++shownWithoutFocus; };
        state->onShowWindowWithFocus = [this] { ++shownWithFocus; };
    }

    // Kept apart from the constructor so that a test can first prepare the directory, as
    // historyFileReading() does with a stored list and filesArePrivate() with loose permissions.
    void initialize() { runTask(state->initialize()); }

    // Runs a call through the whole handling.
    void ring(IncomingCall call) { runTask(state->handleIncomingCall(std::move(call))); }

    // A file that cannot be opened, for instance because nothing has been saved yet, gives a null
    // Json, which waitForHistoryFile() takes as "not there yet".
    Json historyFile() const {
        QFile file(dir.filePath(QStringLiteral("call_history.json")));
        return file.open(QIODevice::ReadOnly) ? Json::parse(file.readAll().toStdString()) : Json();
    }

    // The history is saved in the background, so the file is polled for up to 5 s. Just the number
    // of entries is compared: if the file already holds that many, this returns at once even while
    // a newer save is pending. Once the list is full, wait for its content instead, as
    // historyList() does.
    bool waitForHistoryFile(size_t entries) {
        return QTest::qWaitFor([&] { return historyFile().is_array() && historyFile().size() == entries; },
                               5000);
    }

    // Declared before state, so it is destroyed after it: the directory is still there while the
    // AppState shuts down.
    QTemporaryDir dir;
    std::unique_ptr<AppState> state;
    int notifications = 0;
    int shownWithoutFocus = 0;
    int shownWithFocus = 0;
};

// The default time is evaluated anew at each call. Tests that depend on the duplicate check pass a
// fixed time instead, because the current time may lie just before a slot boundary.
IncomingCall callFrom(const QString& number, const DateTime& at = DateTime::now()) {
    return IncomingCall{.phoneNumber = number, .timestamp = at};
}

// The real services, each one it makes written down with its settings.
struct RecordingServiceFactory : NetworkServiceFactory {
    std::unique_ptr<ContextApiService> createContextApi(const QString& baseUrl,
                                                        const QString& apiKey) override {
        // The line's exact form, for example "api <url> <key>", is what
        // servicesComeFromTheFactory() compares, so the order of the parts matters.
        made << QStringList({QStringLiteral("api"), baseUrl, apiKey}).join(QLatin1Char(' '));
        auto api = real.createContextApi(baseUrl, apiKey);
        // Taken before ownership goes to the caller. The pointer owns nothing and is good for as
        // long as the AppState keeps this client.
        lastApi = api.get();
        return api;
    }
    std::unique_ptr<ThreeCXService> createEventLink(const QString& wsUrl, const QString& extension,
                                                    const QString& apiKey) override {
        // The extension stands between the address and the key, so a change of extension alone
        // shows up in the recorded line.
        made << QStringList({QStringLiteral("link"), wsUrl, extension, apiKey}).join(QLatin1Char(' '));
        return real.createEventLink(wsUrl, extension, apiKey);
    }

    // The link second and the API time-out have the same short values as in Fixture. A test using
    // this factory leaves them out of its Options, so they have to be set here.
    DefaultNetworkServiceFactory real{{.secondLength = 20ms}, 500ms};
    QStringList made;
    ContextApiService* lastApi = nullptr;
};

// Keeps the lines of one component, so that a test can compare a complete list without lines from
// the link, the API client or the notifier getting in between.
QStringList stateLines(const LogCapture& log) {
    return log.linesStartingWith(QStringLiteral("[AppState] "));
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase() once and init()
// before every test row. A slot ending in _data supplies the rows for the slot of the same name.
// The tests share one simulator, one notification server and one keyring entry, so a test that
// changes these has to put them back for the next.
class TestAppState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void endToEnd();
    void startWithoutConfig();
    void servicesFollowTheConfig();
    void servicesComeFromTheFactory();
    void changeContract();
    void duplicateKeys_data();
    void duplicateKeys();
    void duplicateCallsAreIgnored();
    void autoPopupOff();
    void alertModes_data();
    void alertModes();
    void bothDoesNotWaitForTheNotificationServer();
    void oldToastsAreForgotten();
    void missingNotificationServer();
    void reconnectWithoutSettings();
    void slowKeyringHoldsNothingBack();
    void notificationBodyEscaped_data();
    void notificationBodyEscaped();
    void hostileTextIsCut();
    void previewThenFetch();
    void previewTypeRules_data();
    void previewTypeRules();
    void fetchErrors();
    void overlappingCalls();
    void popupTimer();
    void refreshes();
    void refreshesShareTheFetchSlots();
    void quickAdd();
    void showHistoryEntry();
    void historyList();
    void historyFileReading_data();
    void historyFileReading();
    void historySaveFailureKeepsFile();
    void filesArePrivate();
    void burstOfCalls();
    void popupDurationBeyondTheTimer_data();
    void popupDurationBeyondTheTimer();
    void credentialsInAddressesNotLogged();

private:
    // A popup duration of 0 means that the popup stays until it is dismissed, so tests that are
    // not about the timer cannot lose it halfway. The key is in the file, so these tests do not
    // depend on what the keyring holds.
    Json fullConfig(const char* mode = "window") const {
        return {{"threecx_ws_url", _sim.wsUrl().toStdString()},
                {"my_extension", "201"},
                {"api_base_url", _sim.baseUrl().toStdString()},
                {"api_key", Simulator::defaultKey.toStdString()},
                {"call_alert_mode", mode},
                {"popup_duration_seconds", 0}};
    }
    // The API without the event link.
    Json apiOnly(const char* mode = "window") const {
        // Without a WebSocket address no event link is made, so calls come in through
        // Fixture::ring() alone and nothing from the server can add a changed() signal or a log
        // line.
        Json config = fullConfig(mode);
        config.erase("threecx_ws_url");
        return config;
    }

    // init() resets the simulator but not the notification server, whose list of Notify calls
    // grows from test to test until it is restarted. Tests therefore take a count at their start
    // and compare against that.
    Simulator _sim;
    NotificationDaemon _daemon;
};

// A failed check here makes Qt Test skip the test functions, which could do nothing useful without
// both servers.
void TestAppState::initTestCase() {
    QVERIFY(_sim.start());
    QVERIFY(_daemon.start());
}

void TestAppState::init() {
    // Clears what the previous test left in the simulator. autoPopupOff(), for one, expects the
    // list of received requests to be empty when it starts.
    _sim.control(QStringLiteral("reset"));
}

// Follows one call the whole way: pushed by the server, shown as a toast, filled in by the fetch,
// clicked, and saved. The alert mode is "notification", so the window has to stay away until a
// click asks for it.
void TestAppState::endToEnd() {
    Fixture f(fullConfig("notification"));
    f.initialize();
    // The push goes to a connected client, so the link has to be up before the simulator sends the
    // call.
    QVERIFY(QTest::qWaitFor([&] { return f.state->connectionStatus() == ConnectionStatus::connected; }));
    const int notifyBefore = _daemon.notifyCalls().size();

    LogCapture log;
    _sim.push({{"type", "incoming_call"},
               {"extension", "201"},
               {"caller_number", "0412345678"},
               {"caller_name", "Margaret Chen"},
               {"crm_url", "https://shop.example.com/admin/customers/1042"}});

    // The toast reaches the notification server with the right arguments.
    QVERIFY(QTest::qWaitFor([&] { return _daemon.notifyCalls().size() == notifyBefore + 1; }));
    const QString notify = _daemon.notifyCalls().last();
    QVERIFY2(notify.contains(QStringLiteral(
                 R"(Notify "Tolvane Pindrel" 0 "com.tolvane.Pindrel" "Margaret Chen" "0412 345 678")")),
             qPrintable(notify));
    QVERIFY2(notify.contains(QStringLiteral(R"("View Details")")), qPrintable(notify));
    // The server finds the program's desktop entry (and its icon) by name.
    QVERIFY2(notify.contains(QStringLiteral(R"("desktop-entry": "com.tolvane.Pindrel")")),
             qPrintable(notify));

    // The context is fetched and replaces the preview.
    QVERIFY(QTest::qWaitFor([&] {
        // The pushed event carries a name and an address but no orders, so orders in the context
        // prove that the fetched record has replaced the preview. Waiting for isLoading() alone
        // would not do, as a preview ends the loading too.
        return !f.state->isLoading() && f.state->callerContext() && !f.state->callerContext()->orders.empty();
    }));
    QCOMPARE(f.state->callerContext()->orders.size(), size_t(3));
    QVERIFY(f.state->showPopup());
    QCOMPARE(f.shownWithoutFocus, 0);

    // "View Details" brings the window in with focus.
    QVERIFY(QTest::qWaitFor([&] {
        // The click is sent after show() has finished, so that the notifier already knows the
        // toast the click refers to.
        return log.lines().contains(QStringLiteral("[Notification] show() completed successfully"));
    }));
    // The test server numbers its toasts from 1 in the order they arrive, so the toast after
    // notifyBefore earlier ones has the id notifyBefore + 1. The action "button-0" is the first
    // button, and the notifier logs it as 0.
    NotificationDaemon::invokeAction(uint(notifyBefore + 1), QStringLiteral("button-0"));
    QVERIFY(QTest::qWaitFor([&] { return f.shownWithFocus == 1; }));
    QVERIFY(log.lines().contains(QStringLiteral("[Notification] Action clicked: 0")));
    QVERIFY(log.lines().contains(
        QStringLiteral("[AppState] Notification clicked! Calling onShowWindowWithFocus")));
    // A click on the toast body does the same.
    NotificationDaemon::invokeAction(uint(notifyBefore + 1), QStringLiteral("default"));
    // The count goes to 2 because the same toast can be clicked again: the earlier button click
    // has not made the notifier forget it.
    QVERIFY(QTest::qWaitFor([&] { return f.shownWithFocus == 2; }));
    QVERIFY(log.lines().contains(QStringLiteral("[Notification] Clicked")));

    // The call is in the history file, with its context.
    QVERIFY(f.waitForHistoryFile(1));
    const Json entry = f.historyFile()[0];
    QCOMPARE(entry["phone_number"].get<std::string>(), std::string("0412345678"));
    QCOMPARE(entry["customer_name"].get<std::string>(), std::string("Margaret Chen"));
    QCOMPARE(entry["orders"].size(), size_t(3));
    QCOMPARE(f.state->callHistory().size(), 1);
    // The capture began after the link connected, so this covers the handling of the call. The
    // start-up has its own check in credentialsInAddressesNotLogged().
    for (const QString& line : log.lines()) {
        QVERIFY(!line.contains(Simulator::defaultKey));
    }
}

// Starts in an empty directory and with a keyring entry name of its own, so that neither a file
// nor a key stored by another test can fill in a setting.
void TestAppState::startWithoutConfig() {
    QTemporaryDir dir;
    LogCapture log;
    AppState state(
        std::make_unique<KeychainCredentialStore>(QStringLiteral("tolvane-test-empty"), QStringLiteral("k")),
        std::make_unique<FreedesktopNotifier>(), AppState::Options{.directory = dir.path()});
    int notifications = 0;
    connect(&state, &AppState::changed, [&] { ++notifications; });
    runTask(state.initialize());
    // The whole list is compared, so a missing, additional or reordered [AppState] line fails the
    // test. The key shows up as EMPTY, not as a value.
    QCOMPARE(
        stateLines(log),
        QStringList({
            QStringLiteral("[AppState] Config loaded:"),
            QStringLiteral("[AppState]   apiBaseUrl: "),
            QStringLiteral("[AppState]   apiKey: EMPTY"),
            QStringLiteral("[AppState]   threecxWsUrl: "),
            QStringLiteral("[AppState]   myExtension: "),
            QStringLiteral("[AppState]   callHistory: 0 entries"),
            QStringLiteral("[AppState] API service NOT initialized (missing apiBaseUrl or apiKey)"),
            QStringLiteral("[AppState] 3CX service NOT initialized (missing threecxWsUrl or myExtension)"),
        }));
    // Observers get one signal even though neither service could be made, so a window can leave
    // its initial state.
    QCOMPARE(notifications, 1);
    QVERIFY(!state.apiService() && !state.threecxService());
    QVERIFY(state.connectionStatus() == ConnectionStatus::disconnected);

    // A retry without an API client says so; reconnect does nothing.
    state.reconnect();
    // reconnect() has to cope with there being no link, and it must not make one from incomplete
    // settings.
    QVERIFY(!state.threecxService());
}

// Goes from an API client alone, through an incomplete change, to a complete one, and checks at
// each step whether the services are kept or replaced.
void TestAppState::servicesFollowTheConfig() {
    Fixture f(apiOnly());
    f.initialize();
    ContextApiService* firstApi = f.state->apiService();
    QVERIFY(firstApi && !f.state->threecxService());

    // Incomplete: stored and saved, the services stay.
    AppConfig incomplete = f.state->config().copyWith({.myExtension = QString()});
    runTask(f.state->updateConfig(incomplete));
    // The same pointer means that the client was not rebuilt: a half-filled settings page does not
    // cost the user a working service.
    QVERIFY(f.state->apiService() == firstApi);
    QVERIFY(f.state->config() == incomplete);

    // Complete: both replaced, the link connects.
    runTask(f.state->updateConfig(
        f.state->config().copyWith({.threecxWsUrl = _sim.wsUrl(), .myExtension = QStringLiteral("201")})));
    QVERIFY(f.state->apiService() != firstApi);
    QVERIFY(f.state->threecxService());
    QVERIFY(QTest::qWaitFor([&] { return f.state->connectionStatus() == ConnectionStatus::connected; }));
    // A QPointer turns null when its object is deleted. That lets the test see the old link go
    // without touching freed memory.
    QPointer<ThreeCXService> firstLink = f.state->threecxService();
    // Saving the very same settings still replaces the link, so callers must not hold on to a
    // service pointer across updateConfig().
    runTask(f.state->updateConfig(f.state->config()));
    QVERIFY(f.state->threecxService() != firstLink);
    // The old link may outlive the update for a moment, so its deletion is waited for and not
    // expected at once.
    QVERIFY(QTest::qWaitFor([&] { return firstLink.isNull(); }));

    // reconnect() asks the existing link.
    LogCapture log;
    // The log is checked right after the call, with no event loop turn between, so the request has
    // to reach the link synchronously.
    f.state->reconnect();
    QVERIFY(log.lines().contains(QStringLiteral("[WS] Manual reconnect requested")));
    f.state->dispose();
}

// A factory in place of the real one makes every service, with the settings
// of the configuration as it stands, and the hub uses what it made.
void TestAppState::servicesComeFromTheFactory() {
    Fixture f(fullConfig());
    // The AppState takes ownership through the unique_ptr below. This plain pointer is for reading
    // the record and is valid as long as f.state lives.
    auto* factory = new RecordingServiceFactory;
    // Replaces the Fixture's own AppState, which was never initialized and so has made no
    // services. Both use the same directory, so the config.json written by the Fixture serves the
    // new one.
    f.state.reset(
        new AppState(std::make_unique<KeychainCredentialStore>(QStringLiteral("tolvane-test-app-state"),
                                                               QStringLiteral("api_key")),
                     std::make_unique<FreedesktopNotifier>(), AppState::Options{.directory = f.dir.path()},
                     std::unique_ptr<NetworkServiceFactory>(factory)));
    f.initialize();
    const QString key = Simulator::defaultKey;
    // Both the number and the order of the services are fixed: one API client, then one link, each
    // with the address and key from the file.
    QCOMPARE(factory->made, QStringList({QStringLiteral("api %1 %2").arg(_sim.baseUrl(), key),
                                         QStringLiteral("link %1 201 %2").arg(_sim.wsUrl(), key)}));
    QCOMPARE(f.state->apiService(), factory->lastApi);
    // The factory hands the link over as a unique_ptr, but from then on the AppState owns it as
    // its QObject parent.
    QCOMPARE(f.state->threecxService()->parent(), f.state.get());
    QVERIFY(QTest::qWaitFor([&] { return f.state->connectionStatus() == ConnectionStatus::connected; }));

    // Empties the record so that the next comparison covers what the update makes and nothing from
    // the start.
    factory->made.clear();
    // The extension concerns the link alone, yet both services are made again: updateConfig() does
    // not work out which of them a change affects.
    runTask(f.state->updateConfig(f.state->config().copyWith({.myExtension = QStringLiteral("202")})));
    QCOMPARE(factory->made, QStringList({QStringLiteral("api %1 %2").arg(_sim.baseUrl(), key),
                                         QStringLiteral("link %1 202 %2").arg(_sim.wsUrl(), key)}));
    QCOMPARE(f.state->apiService(), factory->lastApi);
    f.state->dispose();
}

// Pins the number of changed() signals for each step. The running total goes 1 after the start, 3
// after a plain ring, 6 after one with a preview, 8 after a retry, 9 after the dismissal, still 9
// for a retry without a call, and 10 for a history entry.
void TestAppState::changeContract() {
    Fixture f(apiOnly());
    f.initialize();
    QCOMPARE(f.notifications, 1);

    // Open, fetch end; recording the call adds nothing.
    f.ring(callFrom(QStringLiteral("0298765432")));
    QCOMPARE(f.notifications, 3);
    // The save ends later than the ring does, so the file is awaited before the count is compared
    // again. Otherwise a signal sent by the save could slip through.
    QVERIFY(f.waitForHistoryFile(1));
    QCOMPARE(f.notifications, 3);

    // Open, preview, fetch end.
    IncomingCall withData = callFrom(QStringLiteral("0412345678"));
    // Customer data in the call is what makes the preview, and with it the third signal.
    withData.customerData = IncomingCall::CustomerData{{QStringLiteral("name"), "Margaret"}};
    f.ring(withData);
    QCOMPARE(f.notifications, 6);

    runTask(f.state->retryFetchContext());
    QCOMPARE(f.notifications, 8);
    f.state->dismissPopup();
    QCOMPARE(f.notifications, 9);
    runTask(f.state->retryFetchContext()); // no call: nothing
    QCOMPARE(f.notifications, 9);
    f.state->showHistoryEntry(f.state->callHistory().first());
    QCOMPARE(f.notifications, 10);
}

// Each row gives two times for the same number and whether their keys must match. 12:00:01 and
// 12:00:04.9 share a slot, while 12:00:04.9 and 12:00:05.1 do not, although they are just 0.2 s
// apart: time is divided into fixed slots, and the distance between two calls does not count.
void TestAppState::duplicateKeys_data() {
    QTest::addColumn<DateTime>("first");
    QTest::addColumn<DateTime>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("one interval") << DateTime::utc(2026, 1, 1, 12, 0, 1)
                                  << DateTime::utc(2026, 1, 1, 12, 0, 4, 900) << true;
    QTest::newRow("across a boundary")
        << DateTime::utc(2026, 1, 1, 12, 0, 4, 900) << DateTime::utc(2026, 1, 1, 12, 0, 5, 100) << false;
    // The key depends on the instant and not on the clock reading, so the same moment in UTC and
    // in local time gives one key.
    QTest::newRow("local time, same instant")
        << DateTime::utc(2026, 1, 1, 12, 0, 2) << DateTime::utc(2026, 1, 1, 12, 0, 2).toLocal() << true;
}

void TestAppState::duplicateKeys() {
    QFETCH(DateTime, first);
    QFETCH(DateTime, second);
    QFETCH(bool, same);
    const QString a = AppState::duplicateKey(callFrom(QStringLiteral("0412"), first));
    QCOMPARE(a == AppState::duplicateKey(callFrom(QStringLiteral("0412"), second)), same);
    // The number comes first, followed by an underscore and the time slot. Both parts count:
    // another number in the same slot has another key.
    QVERIFY(a.startsWith(QStringLiteral("0412_")));
    QVERIFY(a != AppState::duplicateKey(callFrom(QStringLiteral("0413"), first)));
}

void TestAppState::duplicateCallsAreIgnored() {
    Fixture f(apiOnly());
    f.initialize();
    // A fixed time, because two calls made with the current time could fall on either side of a
    // slot boundary and not count as duplicates.
    const DateTime t = DateTime::utc(2026, 1, 1, 12, 0, 1);
    LogCapture log;
    f.ring(callFrom(QStringLiteral("0412345678"), t));
    f.ring(callFrom(QStringLiteral("0412345678"), DateTime::utc(2026, 1, 1, 12, 0, 4, 900)));
    QCOMPARE(log.linesStartingWith(QStringLiteral("[AppState] Ignoring duplicate call: 0412345678_")).size(),
             1);
    // A, B, A: only the last key counts, so all three are announced.
    f.ring(callFrom(QStringLiteral("0298765432"), t));
    // This has the same number and time as the first call, but the other caller's key has replaced
    // it in between. So it is shown again, which makes three windows for four rings.
    f.ring(callFrom(QStringLiteral("0412345678"), t));
    QCOMPARE(log.linesStartingWith(QStringLiteral("[AppState] Ignoring duplicate call: ")).size(), 1);
    QCOMPARE(f.shownWithoutFocus, 3);
}

// With auto_popup off, a call leaves no trace in the state: no signal, popup, history entry or
// request. The one signal counted is that of initialize().
void TestAppState::autoPopupOff() {
    Json config = apiOnly();
    config["auto_popup"] = false;
    Fixture f(config);
    f.initialize();
    f.ring(callFrom(QStringLiteral("0412345678")));
    QCOMPARE(f.notifications, 1);
    QVERIFY(!f.state->showPopup() && !f.state->currentCall());
    QVERIFY(f.state->callHistory().isEmpty());
    // init() cleared the request list just before the test, so zero means that nothing was asked
    // since.
    QCOMPARE(_sim.state()["requests"].size(), size_t(0));
}

// Each row names a mode and the number of toasts and windows that one call must lead to; "both"
// stands for one of each.
void TestAppState::alertModes_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("toasts");
    QTest::addColumn<int>("windows");
    QTest::newRow("window") << "window" << 0 << 1;
    QTest::newRow("notification") << "notification" << 1 << 0;
    QTest::newRow("both") << "both" << 1 << 1;
}

void TestAppState::alertModes() {
    QFETCH(QString, mode);
    QFETCH(int, toasts);
    QFETCH(int, windows);
    // The temporary byte array lives until the end of this statement, which is long enough: the
    // Json built from it holds its own copy of the text.
    Fixture f(apiOnly(mode.toLatin1().constData()));
    f.initialize();
    LogCapture log;
    const int before = _daemon.notifyCalls().size();
    f.ring(callFrom(QStringLiteral("0412345678")));
    // Toast and window can come in either order, so both counts are awaited together. The toasts
    // are counted from before, since earlier tests have sent some to the same server.
    QVERIFY(QTest::qWaitFor(
        [&] { return _daemon.notifyCalls().size() - before == toasts && f.shownWithoutFocus == windows; },
        3000));
    if (mode == u"both") {
        NotificationDaemon::invokeAction(uint(before + 1), QStringLiteral("default"));
        QVERIFY(QTest::qWaitFor([&] { return f.shownWithFocus == 1; }));
        QVERIFY(log.lines().contains(
            QStringLiteral("[AppState] Notification clicked (both mode)! Calling onShowWindowWithFocus")));
    }
    // In window mode the notifier must not even be set up, so not one line of its log may appear.
    // A toast count of zero alone would not show that.
    if (toasts == 0) {
        QVERIFY(log.linesStartingWith(QStringLiteral("[Notification]")).isEmpty());
    }
}

void TestAppState::bothDoesNotWaitForTheNotificationServer() {
    // A notification server that does not answer must not keep the window
    // away while the caller rings.
    Fixture f(apiOnly("both"));
    f.initialize();
    const int before = _daemon.notifyCalls().size();
    // The paused server still owns its name on the bus but does not answer. This is a different
    // case from missingNotificationServer(), where nobody is there to call.
    _daemon.pause(true);
    f.ring(callFrom(QStringLiteral("0412345678")));
    // The result is kept and the server resumed before anything is verified. A failing QVERIFY
    // leaves the function at once and would leave the server paused for all later tests.
    const bool shown = QTest::qWaitFor([&] { return f.shownWithoutFocus == 1; }, 1000);
    _daemon.pause(false);
    QVERIFY(shown);
    // The toast was only held up, not dropped: it arrives once the server answers again.
    QVERIFY(QTest::qWaitFor([&] { return _daemon.notifyCalls().size() == before + 1; }));
}

void TestAppState::oldToastsAreForgotten() {
    // The test server never reports a toast closed: only the last ones stay
    // known, so that the table does not grow with every call all day.
    FreedesktopNotifier notifier;
    // This test uses a notifier on its own, without an AppState, so it has to do the registration
    // itself before show().
    runTask(notifier.registerApp(QStringLiteral("Tolvane Pindrel")));
    QStringList clicked;
    connect(&notifier, &DesktopNotifier::clicked, this, [&](const QString& id) { clicked << id; });
    // Toast ids continue from earlier tests, so the first one here is the number of calls so far
    // plus one.
    const uint first = uint(_daemon.notifyCalls().size() + 1);
    // The last 100 are remembered.
    const int count = 105;
    // Of toast0 to toast104 the newest 100 stay known, toast5 to toast104, and the five oldest are
    // forgotten.
    for (int i = 0; i < count; ++i) {
        runTask(notifier.show({.identifier = QStringLiteral("toast%1").arg(i),
                               .title = QStringLiteral("Caller"),
                               .body = QStringLiteral("0412 345 678"),
                               .buttons = {}}));
    }
    // The forgotten toast is clicked first. If it were still known, its name would stand in the
    // list ahead of toast104 and the comparison below would fail.
    NotificationDaemon::invokeAction(first, QStringLiteral("default"));
    NotificationDaemon::invokeAction(first + uint(count) - 1, QStringLiteral("default"));
    QTRY_COMPARE(clicked, QStringList{QStringLiteral("toast%1").arg(count - 1)});
}

// Without a notification server the call must still be fetched, recorded and made visible, and a
// server that turns up later must be used from the next call on.
void TestAppState::missingNotificationServer() {
    _daemon.stop();
    Fixture f(apiOnly("notification"));
    f.initialize();
    LogCapture log;
    f.ring(callFrom(QStringLiteral("0412345678")));
    // The call is handled all the same.
    QVERIFY(f.state->callerContext() && f.state->callerContext()->customer);
    QVERIFY(f.waitForHistoryFile(1));
    QVERIFY(QTest::qWaitFor([&] {
        // The failure is reported after the call itself has been handled, so the line is waited
        // for.
        return !log.linesStartingWith(QStringLiteral("[AppState] Notification not shown: ")).isEmpty();
    }));
    QVERIFY(!f.state->notificationService().isInitialized());
    // The call is not left unseen: the window comes in, without the focus.
    QVERIFY(
        log.lines().contains(QStringLiteral("[AppState] No notification shown, showing the window instead")));
    // In this mode the window normally waits for a click. Here it stands in for the toast, and it
    // comes without focus so as not to take the keyboard from the user.
    QCOMPARE(f.shownWithoutFocus, 1);
    QCOMPARE(f.shownWithFocus, 0);

    // Registration is tried again at the next call, and only once.
    QVERIFY(_daemon.start());
    f.ring(callFrom(QStringLiteral("0298765432")));
    f.ring(callFrom(QStringLiteral("+61355501234")));
    // The restarted server begins with an empty list. Two entries for two calls therefore also
    // show that the toast of the first, failed call is not sent afterwards.
    QVERIFY(QTest::qWaitFor([&] { return _daemon.notifyCalls().size() == 2; }));
    // The log covers all three calls. One successful registration among them means that the third
    // call reused what the second had set up.
    QCOMPARE(log.lines().count(QStringLiteral("[Notification] Service initialized")), 1);
}

// "Reconnect" with incomplete settings says what is missing and asks the
// shell to show it.
void TestAppState::reconnectWithoutSettings() {
    Json config = apiOnly();
    config.erase("api_key");
    // Nor one left in the keyring by an earlier test.
    runTask(KeychainCredentialStore(QStringLiteral("tolvane-test-app-state"), QStringLiteral("api_key"))
                .remove());
    Fixture f(config);
    int setupNeeded = 0;
    f.state->onSetupNeeded = [&] { ++setupNeeded; };
    f.initialize();
    QVERIFY(!f.state->isSetUp());
    // The WebSocket address is missing because apiOnly() leaves it out. The extension is set and
    // so is not listed. The message logged below names the settings in this same order.
    QCOMPARE(f.state->missingSettings(),
             QStringList({QStringLiteral("API key"), QStringLiteral("WebSocket URL")}));
    LogCapture log;
    f.state->reconnect();
    QCOMPARE(setupNeeded, 1);
    // This is the one [AppState] line of the attempt, so nothing else was tried after the missing
    // settings were found.
    QCOMPARE(stateLines(log), QStringList({QStringLiteral(
                                  "[AppState] Cannot connect, not set up: missing API key, WebSocket URL")}));
}

// A keyring that takes its time (here the test session's own, paused):
// the file's settings and the history are there at once, and the services
// start when the key arrives.
void TestAppState::slowKeyringHoldsNothingBack() {
    // The variable holds the process id of the test session's own keyring. Unset or not a number,
    // it reads as 0 and the test is skipped, so no other process is ever stopped.
    const qint64 keyring = qEnvironmentVariableIntValue("TOLVANE_TEST_KEYRING_PID");
    if (keyring <= 0) {
        QSKIP("needs the keyring of scripts/test-env.sh");
    }
    KeychainCredentialStore store(QStringLiteral("tolvane-test-app-state"), QStringLiteral("api_key"));
    runTask(store.write(Simulator::defaultKey));
    Json config = apiOnly();
    // The key is blank in the file and present in the keyring, so the one read back below can have
    // come from the keyring alone.
    config["api_key"] = "";
    Fixture f(config);
    ::kill(pid_t(keyring), SIGSTOP);
    // The coroutine runs up to its first wait and then returns here. The task is kept rather than
    // run to its end, because it cannot finish while the keyring is stopped.
    QCoro::Task<> init = f.state->initialize();
    // Checked before the keyring goes on: a failed check here would leave
    // it stopped.
    const bool waited = QTest::qWaitFor([&] { return f.state->isWaitingForKey(); }, 3000) && !init.isReady();
    const QString extension = f.state->config().myExtension;
    const bool noApiYet = f.state->apiService() == nullptr;
    ::kill(pid_t(keyring), SIGCONT);
    QVERIFY(waited);
    QCOMPARE(extension, QStringLiteral("201"));
    QVERIFY(noApiYet);
    // Finishes the same initialize() now that the keyring answers again; the API client must exist
    // by the time it ends.
    runTask(std::move(init));
    QCOMPARE(f.state->config().apiKey, Simulator::defaultKey);
    QVERIFY(f.state->apiService() != nullptr);
    // The tests share this keyring entry, so the key is taken out again for those that expect
    // none.
    runTask(store.remove());
}

// The server announces its abilities as a list of words, and "body-markup" decides the form of the
// text. With it <, > and & become &lt;, &gt; and &amp;; without it they would be shown literally,
// so the text is sent unchanged.
void TestAppState::notificationBodyEscaped_data() {
    QTest::addColumn<QString>("capabilities");
    QTest::addColumn<QString>("body");
    QTest::newRow("server reads markup") << "body body-markup actions"
                                         << "&lt;img src=x&gt;0412&amp;1";
    QTest::newRow("plain server") << "body actions"
                                  << "<img src=x>0412&1";
}

// The number comes from outside: a server that reads markup gets it escaped,
// one that does not gets it as it is.
void TestAppState::notificationBodyEscaped() {
    QFETCH(QString, capabilities);
    QFETCH(QString, body);
    _daemon.stop();
    // The abilities are given when the server starts, so each row needs a restart. That also
    // empties the list of calls, which is why the test can wait for the first entry.
    QVERIFY(_daemon.start(capabilities));
    Json config = apiOnly("notification");
    config.erase("api_base_url");
    Fixture f(config);
    f.initialize();
    f.ring(callFrom(QStringLiteral("<img src=x>0412&1")));
    QVERIFY(QTest::qWaitFor([&] { return !_daemon.notifyCalls().isEmpty(); }, 5000));
    const QString notify = _daemon.notifyCalls().last();
    // The quotation marks are part of the search, so the body has to match as a whole and not just
    // contain the expected text.
    QVERIFY2(notify.contains(QLatin1Char('"') + body + QLatin1Char('"')), qPrintable(notify));
    // Brings back a server with its default abilities for the tests that follow.
    _daemon.stop();
    QVERIFY(_daemon.start());
}

// A hostile server rings with a caller whose name and company are 3 MB each,
// and answers with a context whose texts are as long: the popup, the
// notification, the log and the history file see 500 characters and "…".
void TestAppState::hostileTextIsCut() {
    Fixture f(fullConfig("notification"), 1s);
    f.initialize();
    QVERIFY(QTest::qWaitFor([&] { return f.state->connectionStatus() == ConnectionStatus::connected; }));
    const int notifyBefore = int(_daemon.notifyCalls().size());
    // "Zoë " has 4 characters, so the result is exactly the given length. The ë takes two bytes in
    // UTF-8, so cutting by bytes instead of characters would give a different text.
    const auto huge = [](int length) {
        return QStringLiteral("Zoë ") + QString(length - 4, QLatin1Char('x'));
    };
    const QString name = huge(3'000'000);
    // 500 characters and the ellipsis make 501, the size that the checks further down expect of
    // each shortened text.
    const QString cut = name.left(500) + QStringLiteral("…");
    // Answers are read within the request's time-out here (half a second):
    // 100 kB each is plenty to show the cut.
    const std::string big = huge(100'000).toStdString();
    const Json context{
        {"success", true},
        {"phone_number", "0412345678"},
        {"customer", {{"name", big}, {"email", big}, {"url", nullptr}}},
        {"orders",
         {{{"increment_id", big},
           {"total", 1},
           {"status", big},
           {"items", {{{"name", big}, {"qty", 1}, {"price", 1}}}}}}},
        {"calls", {{{"date", "2024-03-01T09:00:00"}, {"summary", big}, {"type", big}, {"staff", big}}}},
        {"stats", {{"total_calls", 1}, {"last_staff", big}, {"avg_sentiment", 0}}},
    };
    // The long context is set as the answer to the next request, which is the fetch that the
    // pushed call starts.
    _sim.control(QStringLiteral("answer"), {{"body", context.dump()}});

    LogCapture log;
    _sim.push({{"type", "incoming_call"},
               {"extension", "201"},
               {"caller_number", "0412345678"},
               {"caller_name", name.toStdString()},
               {"company", name.toStdString()}});
    QVERIFY(QTest::qWaitFor([&] { return f.state->currentCall().has_value(); }));
    // The texts are already short in the stored call, before the popup, toast, log or history take
    // them from there.
    QCOMPARE(f.state->currentCall()->callerName, std::optional(cut));
    QCOMPARE(QString::fromStdString(
                 f.state->currentCall()->customerData->at(QStringLiteral("company")).get<std::string>()),
             cut);

    // The notification's title.
    QVERIFY(QTest::qWaitFor([&] { return _daemon.notifyCalls().size() == notifyBefore + 1; }));
    const QString notify = _daemon.notifyCalls().last();
    // Title and body are matched side by side, so the title has to end right after the ellipsis.
    QVERIFY2(notify.contains(QLatin1Char('"') + cut + QStringLiteral("\" \"0412 345 678\"")),
             qPrintable(notify.left(700)));

    // The context that replaces the preview.
    QVERIFY(QTest::qWaitFor([&] {
        return !f.state->isLoading() && f.state->callerContext() && !f.state->callerContext()->calls.empty();
    }));
    // Looks at one text from each part of the answer, customer, order item, call and statistics,
    // because every one of them has to be shortened.
    const CallerContext& shown = *f.state->callerContext();
    QCOMPARE(shown.displayName(), cut);
    QCOMPARE(shown.customer->email->size(), 501);
    QCOMPARE(shown.orders.at(0).items.at(0).name.size(), 501);
    QCOMPARE(shown.calls.at(0).summary.size(), 501);
    QCOMPARE(shown.stats.lastStaff->size(), 501);

    // One ring leaves a small history file, not megabytes.
    QVERIFY(f.waitForHistoryFile(1));
    const qint64 fileSize = QFileInfo(f.dir.filePath(QStringLiteral("call_history.json"))).size();
    // The limit leaves room for a good number of 501-character texts, but a single uncut 100 kB
    // field would break it.
    QVERIFY2(fileSize < 12'000, qPrintable(QString::number(fileSize)));
    QCOMPARE(QString::fromStdString(f.historyFile()[0]["caller_name"].get<std::string>()), cut);

    // The log quotes 200 characters of the title; no line is long.
    const QString title =
        QStringLiteral("[Notification] Creating notification: title=\"%1… (501 characters)\", "
                       "body=\"0412 345 678\"")
            .arg(name.left(200));
    // The text is shortened a second time for the log: 200 characters are quoted and the number in
    // brackets is the 501 left after the first cut, not the 3,000,000 that were sent.
    QVERIFY(QTest::qWaitFor([&] { return log.lines().contains(title); }));
    for (const QString& line : log.linesStartingWith(QStringLiteral("[Notification] Shown: "))) {
        QCOMPARE(line, QStringLiteral("[Notification] Shown: %1… (501 characters)").arg(name.left(200)));
    }
    for (const QString& line : log.lines()) {
        QVERIFY2(line.size() <= 4096, qPrintable(line.left(300)));
    }
}

void TestAppState::previewThenFetch() {
    Fixture f(apiOnly());
    f.initialize();
    // The delay leaves time to look at the preview before the fetched record takes its place.
    _sim.control(QStringLiteral("answer"), {{"delay_ms", 200}});
    IncomingCall call = callFrom(QStringLiteral("0412345678"));
    call.customerData = IncomingCall::CustomerData{{QStringLiteral("name"), "Margaret"}};
    // The call handling runs until its first wait and then returns, so the preview can be checked
    // here without any event loop turn. The task is kept and finished further down.
    QCoro::Task<> handling = f.state->handleIncomingCall(call);
    // The preview is up at once.
    QVERIFY(!f.state->isLoading());
    QCOMPARE(f.state->callerContext()->displayName(), QStringLiteral("Margaret"));
    QVERIFY(f.state->callerContext()->orders.empty());
    QCOMPARE(f.state->callerContext()->stats.totalCalls, 0);
    runTask(std::move(handling));
    // The short name came with the call and the full one from the server, so the change shows that
    // the preview has been replaced.
    QCOMPARE(f.state->callerContext()->displayName(), QStringLiteral("Margaret Chen"));

    // A broken preview is skipped: the popup loads until the fetch ends.
    LogCapture log;
    _sim.control(QStringLiteral("answer"), {{"delay_ms", 200}});
    IncomingCall broken = callFrom(QStringLiteral("0298765432"));
    // The call in this history has no date, which the conversion refuses. One bad part discards
    // the whole preview, although the name alone would have been usable.
    broken.customerData = IncomingCall::CustomerData{
        {QStringLiteral("name"), "D"}, {QStringLiteral("call_history"), Json::array({{{"summary", "x"}}})}};
    QCoro::Task<> second = f.state->handleIncomingCall(broken);
    QVERIFY(f.state->isLoading());
    QCOMPARE(log.linesStartingWith(QStringLiteral("[AppState] Error parsing WebSocket data: ")).size(), 1);
    runTask(std::move(second));
    QVERIFY(!f.state->isLoading());
    QCOMPARE(f.state->callerContext()->displayName(), QStringLiteral("Daniel Okafor"));
}

// Expected values are one text: name, number of orders, number of calls and average sentiment. In
// the "call history" row the average is (0.5 - 0.1) / 2 = 0.2. A missing name turns into
// "Unknown", while a value of the wrong type is an error and is not converted.
void TestAppState::previewTypeRules_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected"); // customer name, orders, calls, average; or "error"
    QTest::newRow("name only") << QByteArray(R"({"name": "Ann"})") << "Ann 0 0 0";
    QTest::newRow("no name") << QByteArray(R"({"company": "X", "total_spend": 12})") << "Unknown 0 0 0";
    QTest::newRow("last order")
        << QByteArray(R"({"name": "A", "last_order": {"increment_id": "1", "total": 2, "status": "new"}})")
        << "A 1 0 0";
    // An orders list counts as soon as it is present, even when empty, so last_order is ignored
    // here and the result has no orders.
    QTest::newRow("orders win over last order")
        << QByteArray(
               R"({"name": "A", "orders": [], "last_order": {"increment_id": "1", "total": 2, "status": "new"}})")
        << "A 0 0 0";
    QTest::newRow("call history")
        << QByteArray(
               R"({"name": "A", "call_history": [{"date": "2026-01-01", "sentiment": 0.5, "call_type": "in"}, {"date": "2026-01-02", "sentiment": -0.1}]})")
        << "A 0 2 0.2";
    QTest::newRow("number as name") << QByteArray(R"({"name": 5})") << "error";
    QTest::newRow("text as spend") << QByteArray(R"({"name": "A", "total_spend": "12"})") << "error";
    QTest::newRow("fraction as count") << QByteArray(R"({"name": "A", "order_count": 1.5})") << "error";
    QTest::newRow("orders not a list") << QByteArray(R"({"name": "A", "orders": {}})") << "error";
    QTest::newRow("call without date")
        << QByteArray(R"({"name": "A", "call_history": [{"summary": "x"}]})") << "error";
}

void TestAppState::previewTypeRules() {
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    // The Fixture is not initialized: the conversion needs neither services nor settings, so no
    // request is made.
    Fixture f(apiOnly());
    IncomingCall::CustomerData map;
    const Json parsed = Json::parse(data.toStdString());
    for (const auto& [key, value] : parsed.items()) {
        map[QString::fromStdString(key)] = value;
    }
    try {
        const CallerContext c = f.state->_parseWebSocketCustomerData(QStringLiteral("0412"), map);
        // Three significant digits keep a rounding error in the average, such as
        // 0.19999999999999998, from failing the comparison.
        QCOMPARE(QStringLiteral("%1 %2 %3 %4")
                     .arg(c.customer->name)
                     .arg(c.orders.size())
                     .arg(c.calls.size())
                     .arg(c.stats.avgSentiment, 0, 'g', 3),
                 expected);
        QCOMPARE(c.phoneNumber, QStringLiteral("0412"));
    } catch (const std::exception&) {
        // Works in both directions: an exception in a row that expects values fails here, and a
        // row that expects "error" but gets values fails at the comparison above.
        QCOMPARE(QStringLiteral("error"), expected);
    }
}

void TestAppState::fetchErrors() {
    // Without an API client.
    Json config = apiOnly();
    // Without the address no API client can be made, although the key is there. The log then tells
    // the two apart and says "set" in place of the key.
    config.erase("api_base_url");
    Fixture bare(config);
    bare.initialize();
    LogCapture log;
    bare.ring(callFrom(QStringLiteral("0412345678")));
    QCOMPARE(bare.state->error(), std::optional(AppState::apiNotConfigured));
    QVERIFY(log.lines().contains(QStringLiteral("[AppState] ERROR: API service not initialized!")));
    QVERIFY(log.lines().contains(QStringLiteral("[AppState] Config: apiBaseUrl=, apiKey=set")));
    // A retry runs into the same obstacle and has to report it again, not clear the error as if it
    // had worked.
    runTask(bare.state->retryFetchContext());
    QCOMPARE(bare.state->error(), std::optional(AppState::apiNotConfigured));

    // A server error keeps the preview and shows the text form; a retry
    // clears it.
    Fixture f(apiOnly());
    f.initialize();
    // The prepared answer is used up by one request, so the retry below gets the simulator's
    // normal answer and can succeed.
    _sim.control(QStringLiteral("answer"),
                 {{"status", 503}, {"reason", "Service Unavailable"}, {"body", "{}"}});
    IncomingCall call = callFrom(QStringLiteral("0412345678"));
    call.customerData = IncomingCall::CustomerData{{QStringLiteral("name"), "Margaret"}};
    f.ring(call);
    QCOMPARE(f.state->error(), std::optional(QStringLiteral(
                                   "ContextApiException: API error: Service Unavailable (status: 503)")));
    // A failed fetch leaves what is already on display alone, so the user keeps the name sent with
    // the call.
    QCOMPARE(f.state->callerContext()->displayName(), QStringLiteral("Margaret"));
    runTask(f.state->retryFetchContext());
    QVERIFY(!f.state->error());
    QCOMPARE(f.state->callerContext()->displayName(), QStringLiteral("Margaret Chen"));
}

// Two calls overlap so that the older fetch ends last. Its result must go into its own history
// entry but not into the popup, which has moved on to the second caller.
void TestAppState::overlappingCalls() {
    Json config = apiOnly();
    config["popup_duration_seconds"] = 40; // 800 ms here
    Fixture f(config);
    f.initialize();
    // The first caller's answer comes late, after the second call.
    _sim.control(QStringLiteral("answer"), {{"delay_ms", 300}});
    // Taken before the first call so that the wait below can tell when its request has arrived.
    const size_t requests = _sim.state()["requests"].size();
    LogCapture log;
    QCoro::Task<> first = f.state->handleIncomingCall(callFrom(QStringLiteral("0412345678")));
    // Its request is the one the slow answer goes to.
    QVERIFY(QTest::qWaitFor([&] { return _sim.state()["requests"].size() == requests + 1; }, 3000));
    // The second call is handled from start to end while the first one's answer is still held
    // back.
    f.ring(callFrom(QStringLiteral("0298765432")));
    QCOMPARE(f.state->callerContext()->displayName(), QStringLiteral("Daniel Okafor"));
    // Read before the first call finishes and verified later; this is the timer that the second
    // call started.
    const bool timerAfterSecond = f.state->isPopupTimerActive();
    runTask(std::move(first));

    // The popup still shows the second caller's own record.
    QVERIFY(f.state->currentCall() && f.state->callerContext());
    QCOMPARE(f.state->currentCall()->phoneNumber, QStringLiteral("0298765432"));
    QCOMPARE(f.state->callerContext()->displayName(), QStringLiteral("Daniel Okafor"));
    QVERIFY(log.lines().contains(
        QStringLiteral("[AppState] Context for 0412345678 arrived after the popup moved on; not shown")));
    QVERIFY(timerAfterSecond);
    // Each history entry holds its own caller's record.
    QVERIFY(f.waitForHistoryFile(2));
    const Json history = f.historyFile();
    // The newest record comes first. The first caller is in front although it rang earlier,
    // because its record was added after the slow fetch, when the second caller's was already in
    // the list.
    QCOMPARE(history[0]["phone_number"].get<std::string>(), std::string("0412345678"));
    QCOMPARE(history[0]["customer_name"].get<std::string>(), std::string("Margaret Chen"));
    QCOMPARE(history[1]["customer_name"].get<std::string>(), std::string("Daniel Okafor"));
    // The second call's timer dismisses the popup.
    QVERIFY(QTest::qWaitFor([&] { return !f.state->showPopup(); }, 2000));
}

void TestAppState::popupTimer() {
    Json config = apiOnly();
    config["popup_duration_seconds"] = 10; // 200 ms here
    Fixture f(config);
    f.initialize();
    f.ring(callFrom(QStringLiteral("0412345678")));
    QVERIFY(f.state->isPopupTimerActive());
    QVERIFY(f.state->showPopup());
    QVERIFY(QTest::qWaitFor([&] { return !f.state->showPopup(); }, 2000));
    // Running out has the same effect as dismissing: call and context are cleared along with the
    // popup.
    QVERIFY(!f.state->currentCall() && !f.state->callerContext());

    // 0: the popup stays.
    runTask(f.state->updateConfig(f.state->config().copyWith({.popupDurationSeconds = 0})));
    f.ring(callFrom(QStringLiteral("0298765432")));
    // A duration of 0 starts no timer at all. Starting one with that value would close the popup
    // right away.
    QVERIFY(!f.state->isPopupTimerActive());
    QTest::qWait(300); // nothing to wait for: longer than the 200 ms it stayed above
    QVERIFY(f.state->showPopup());
}

void TestAppState::refreshes() {
    Fixture f(apiOnly());
    f.initialize();
    f.ring(callFrom(QStringLiteral("0412345678")));
    // Everything below is counted from here, after the ring has put the caller's context into the
    // cache.
    const size_t requests = _sim.state()["requests"].size();
    LogCapture log;

    // Same caller in another form: refreshed (from the cache).
    f.state->_handleCallProcessed({{"caller_number", "+61 412 345 678"}});
    QVERIFY(log.lines().contains(
        QStringLiteral("[AppState] Call processed for current popup caller, refreshing context")));
    f.state->_handleCallProcessed({{"caller_number", ""}});
    f.state->_handleCallProcessed({{"caller_number", "0298765432"}});
    // The empty number and the other caller's number added no line, so the count stays at the one
    // from the matching call.
    QCOMPARE(log.linesStartingWith(QStringLiteral("[AppState] Call processed")).size(), 1);
    QTest::qWait(100); // nothing to wait for: a request would be at the server by now
    QCOMPARE(_sim.state()["requests"].size(), requests);

    // Another number's contact: its cache entry only.
    runTask([&]() -> QCoro::Task<> {
        // Fills the cache for the second number at the cost of one request. The lambda has to
        // outlive its coroutine, and it does, because runTask() finishes the task within this same
        // statement.
        co_await f.state->apiService()->getContext(QStringLiteral("0298765432"));
    }());
    f.state->_handleContactUpdated(QStringLiteral("0298765432"), QStringLiteral("D"), QString());
    QVERIFY(!f.state->apiService()->hasCachedContext(QStringLiteral("0298765432")));
    QVERIFY(!log.lines().contains(
        QStringLiteral("[AppState] Contact updated for current popup caller, refreshing")));

    // This caller's contact: the cache is dropped and the popup asks again.
    f.state->_handleContactUpdated(QStringLiteral("0412345678"), QStringLiteral("M"), QString());
    QVERIFY(log.lines().contains(
        QStringLiteral("[AppState] Contact updated for current popup caller, refreshing")));
    // The two requests are the one that filled the other number's cache and the refresh of this
    // caller. The two events about the other number added none.
    QVERIFY(QTest::qWaitFor([&] { return _sim.state()["requests"].size() == requests + 2; }));
}

// Ten changes of the shown caller's contact, one after another from the
// server: the refresh under way and one after it reach the server, not ten,
// and the popup ends with the context as the server now has it.
void TestAppState::refreshesShareTheFetchSlots() {
    Fixture f(fullConfig());
    f.initialize();
    QVERIFY(QTest::qWaitFor([&] { return f.state->connectionStatus() == ConnectionStatus::connected; }));
    _sim.push({{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0412345678"}});
    QVERIFY(QTest::qWaitFor([&] { return f.state->callerContext() && !f.state->isLoading(); }));
    const size_t before = _sim.state()["requests"].size();
    // Enough slow answers for ten requests, so that even one request per change would be delayed
    // and would show up in the count.
    for (int i = 0; i < 10; ++i) {
        _sim.control(QStringLiteral("answer"), {{"delay_ms", 300}}); // within the 500 ms time-out
    }
    LogCapture log;
    for (int i = 0; i < 10; ++i) {
        _sim.push({{"type", "contact_updated"},
                   {"caller_number", "0412345678"},
                   {"caller_name", "Margaret Chen"},
                   {"company", "Chen Holdings"}});
    }
    // All ten changes have to be handled before the requests mean anything. With 300 ms per
    // answer, they are expected to arrive while the first refresh is still under way.
    QVERIFY(QTest::qWaitFor([&] {
        return log.lines().count(
                   QStringLiteral("[AppState] Contact updated for current popup caller, refreshing")) == 10;
    }));
    // The first change starts a refresh. The other nine arrive during it and share a single one
    // that follows, which makes two requests. The second is needed because the first may have been
    // answered before the last change.
    QVERIFY(QTest::qWaitFor([&] { return _sim.state()["requests"].size() == before + 2; }, 5000));
    QTest::qWait(500); // nothing to wait for: a third request would have followed the second by now
    QCOMPARE(_sim.state()["requests"].size(), before + 2);
    QVERIFY(QTest::qWaitFor([&] { return !f.state->isLoading(); }));
    QCOMPARE(f.state->callerContext()->displayName(), QStringLiteral("Margaret Chen"));
    QVERIFY(!f.state->error());
}

void TestAppState::quickAdd() {
    Fixture f(apiOnly());
    f.initialize();
    f.ring(callFrom(QStringLiteral("0400111222")));
    // Starting from a caller without a customer makes it visible later whether a name was picked
    // up.
    QVERIFY(!f.state->callerContext()->customer); // unknown to the server

    // Another number: posted, nothing refreshed.
    const auto other =
        runTask(f.state->quickAddName(QStringLiteral("0400999888"), QStringLiteral("X"), QString()));
    QVERIFY(other && (*other)["success"] == true);
    QVERIFY(!f.state->callerContext()->customer);

    // The number in the popup: the popup picks up the name.
    runTask(f.state->quickAddName(QStringLiteral("0400111222"), QStringLiteral("Zoë Park"),
                                  QStringLiteral("Park & Co")));
    // The context of this number was already fetched without a customer, so the new name can show
    // up only if the refresh gets past that earlier answer.
    QCOMPARE(f.state->callerContext()->displayName(), QStringLiteral("Zoë Park"));

    // Managed in the CRM: no refresh.
    f.ring(callFrom(QStringLiteral("+61355501234")));
    const size_t requests = _sim.state()["requests"].size();
    const auto managed =
        runTask(f.state->quickAddName(QStringLiteral("+61355501234"), QStringLiteral("Y"), QString()));
    QVERIFY(managed && (*managed)["crm_protected"] == true);
    // The one additional request is the post itself; a refresh would have made it two.
    QCOMPARE(_sim.state()["requests"].size(), requests + 1);

    // A failure is logged and gives nothing.
    LogCapture log;
    _sim.control(QStringLiteral("answer"),
                 {{"status", 500}, {"reason", "Internal Server Error"}, {"body", "{}"}});
    // A failed post comes back as an empty optional, not as an exception, so callers have to test
    // the result.
    QVERIFY(!runTask(f.state->quickAddName(QStringLiteral("1"), QStringLiteral("N"), QString())));
    QCOMPARE(log.linesStartingWith(QStringLiteral("[AppState] quickAddName error: ")).size(), 1);
    // The popup's error belongs to fetching the context, so a failed quick add must not appear
    // there.
    QVERIFY(!f.state->error());
}

// A stored call is shown from its entry alone: the statistics are worked out from the stored
// calls, the running timer is stopped and the server is not asked.
void TestAppState::showHistoryEntry() {
    Json config = apiOnly();
    config["popup_duration_seconds"] = 100;
    Fixture f(config);
    f.initialize();
    f.ring(callFrom(QStringLiteral("0412345678")));
    QVERIFY(f.state->isPopupTimerActive());
    const size_t requests = _sim.state()["requests"].size();

    CallHistoryEntry entry = f.state->callHistory().first();
    // The sentiments 0.5 and -0.1 average to 0.2. The comparison below allows a small difference,
    // since these values have no exact binary form.
    entry.callsJson = {Json{{"date", "2026-01-01"}, {"sentiment", 0.5}},
                       Json{{"date", "2026-01-02"}, {"sentiment", -0.1}}};
    f.state->showHistoryEntry(entry);
    QVERIFY(!f.state->isPopupTimerActive());
    QCOMPARE(f.state->callerContext()->stats.totalCalls, 2);
    QVERIFY(qAbs(f.state->callerContext()->stats.avgSentiment - 0.2) < 1e-9);
    QCOMPARE(f.state->callerContext()->customer->name, QStringLiteral("Margaret Chen"));
    QCOMPARE(f.state->callerContext()->orders.size(), size_t(3));
    QCOMPARE(f.state->currentCall()->timestamp, entry.timestamp);
    QCOMPARE(_sim.state()["requests"].size(), requests); // nothing asked of the server

    // With no calls the average has to be 0, so the division by the number of calls must not take
    // place. With no stored name there is no customer either, rather than an empty one.
    entry.callsJson.clear();
    entry.customerName.reset();
    f.state->showHistoryEntry(entry);
    QCOMPARE(f.state->callerContext()->stats.totalCalls, 0);
    QCOMPARE(f.state->callerContext()->stats.avgSentiment, 0.0);
    QVERIFY(!f.state->callerContext()->customer);
}

void TestAppState::historyList() {
    Json config = apiOnly();
    config.erase("api_base_url"); // no fetches: quick, and entries without context
    Fixture f(config);
    f.initialize();
    // The 31 numbers end in 000 to 030. The list holds 30, so the oldest, 000, drops out, which
    // leaves 030 in front and 001 at the end.
    for (int i = 0; i < 31; ++i) {
        f.ring(callFrom(QStringLiteral("0400 000 %1").arg(i, 3, 10, QLatin1Char('0'))));
    }
    QVERIFY(f.waitForHistoryFile(30));
    QCOMPARE(f.state->callHistory().first().phoneNumber, QStringLiteral("0400 000 030"));
    QCOMPARE(f.state->callHistory().last().phoneNumber, QStringLiteral("0400 000 001"));

    // A number calling again moves to the front; another spelling is another entry.
    IncomingCall again = callFrom(QStringLiteral("0400 000 005"));
    again.callerName = QStringLiteral("Again");
    f.ring(again);
    // The history compares numbers as they are written, unlike the refresh of the popup, so the
    // form without spaces becomes an entry of its own ahead of "Again".
    f.ring(callFrom(QStringLiteral("0400000005")));
    // The file already had 30 entries, so its size says nothing about the new save. The name in
    // second place does.
    QVERIFY(QTest::qWaitFor(
        [&] { return f.historyFile().size() == 30 && f.historyFile()[1]["caller_name"] == "Again"; }));
    QCOMPARE(f.state->callHistory()[0].phoneNumber, QStringLiteral("0400000005"));
    // Moving to the front must also remove the old entry; a count of 2 would mean that it was
    // copied.
    QCOMPARE(f.state->callHistory().count(f.state->callHistory()[1]), 1);
    // Values that are not known are written as null and missing orders as an empty list, so the
    // keys are present in every case tested here.
    const Json bare = f.historyFile()[0];
    QVERIFY(bare["customer_name"].is_null() && bare["total_spend"].is_null());
    QCOMPARE(bare["orders"].dump(), std::string("[]"));
    QCOMPARE(f.state->callHistory()[0].displayName(), QStringLiteral("Unknown"));

    // Another run reads it back, in order.
    Fixture next(config);
    // Copied before initialize(), which is when the list is read. QFile::copy() does not
    // overwrite, and the fresh directory has no history file yet.
    QFile::copy(f.dir.filePath(QStringLiteral("call_history.json")),
                next.dir.filePath(QStringLiteral("call_history.json")));
    next.initialize();
    QCOMPARE(next.state->callHistory().size(), 30);
    QCOMPARE(next.state->callHistory()[1].callerName, std::optional(QStringLiteral("Again")));
    QCOMPARE(next.state->callHistory()[1].timestamp, f.state->callHistory()[1].timestamp);
}

// An entry count of -1 stands for a file that must be refused as a whole, even when just one of
// its entries is bad. An integer is accepted as an amount of money, but 3.0 is not accepted as a
// count.
void TestAppState::historyFileReading_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("entries"); // -1: unusable
    QTest::newRow("empty array") << QByteArray("[]") << 0;
    QTest::newRow("one entry, integer spend")
        << QByteArray(
               R"([{"phone_number": "1", "timestamp": "2026-01-01T10:00:00.000", "total_spend": 120}])")
        << 1;
    // The limit of 30 applies when a call is added, not when the file is read, so 32 stored
    // entries stay 32.
    QTest::newRow("more than 30 kept as stored")
        << QByteArray("[" +
                      QByteArrayList(32, R"({"phone_number": "1", "timestamp": "2026-01-01"})").join(',') +
                      "]")
        << 32;
    QTest::newRow("an object") << QByteArray(R"({"phone_number": "1"})") << -1;
    QTest::newRow("entry without timestamp")
        << QByteArray(R"([{"phone_number": "1", "timestamp": "2026-01-01"}, {"phone_number": "2"}])") << -1;
    QTest::newRow("order_count 3.0")
        << QByteArray(R"([{"phone_number": "1", "timestamp": "2026-01-01", "order_count": 3.0}])") << -1;
    QTest::newRow("not an object") << QByteArray("[1]") << -1;
    QTest::newRow("truncated") << QByteArray(R"([{"phone_number": "1", "timest)") << -1;
    QTest::newRow("not UTF-8") << QByteArray("[{\"phone_number\": \"\xFF\"}]") << -1;
}

void TestAppState::historyFileReading() {
    QFETCH(QByteArray, content);
    QFETCH(int, entries);
    Fixture f(apiOnly());
    QFile file(f.dir.filePath(QStringLiteral("call_history.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    LogCapture log;
    f.initialize();
    // A refused file gives an empty list, so the -1 of those rows is turned into 0.
    QCOMPARE(f.state->callHistory().size(), qMax(entries, 0));
    QCOMPARE(log.linesStartingWith(QStringLiteral("[AppState] Error loading call history: ")).size(),
             entries < 0 ? 1 : 0);
    // An unusable file is kept aside, whole, before anything can replace it.
    QFile kept(file.fileName() + QStringLiteral(".bad"));
    // The copy appears for refused files alone; a good one must not leave a .bad file behind.
    QCOMPARE(kept.exists(), entries < 0);
    if (entries < 0) {
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        QVERIFY(log.lines().contains(QStringLiteral("[AppState] Kept the unreadable call history as ") +
                                     kept.fileName()));
        // The file was moved, not copied: its old name is free, so the next save starts a new
        // list.
        QVERIFY(!file.exists());
    }
    if (entries == 1) {
        QCOMPARE(f.state->callHistory()[0].totalSpend, std::optional(120.0));
    }
}

void TestAppState::historySaveFailureKeepsFile() {
    Json config = apiOnly();
    config.erase("api_base_url");
    Fixture f(config);
    f.initialize();
    f.ring(callFrom(QStringLiteral("0412345678")));
    QVERIFY(f.waitForHistoryFile(1));

    // The next write fails part-way, as on a full disk.
    LogCapture log;
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // turns into an ordinary write error that the save can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old;
    // The soft limit alone is lowered, because a process without privileges could not raise the
    // hard one again. The limit holds for every file this process writes, so it is lifted before
    // any check that could leave the function.
    tiny.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &tiny);
    f.ring(callFrom(QStringLiteral("0298765432")));
    (void)QTest::qWaitFor(
        [&] {
            return !log.linesStartingWith(QStringLiteral("[AppState] Error saving call history: ")).isEmpty();
        },
        2000);
    // Reached even when the wait above ran out, since its result is ignored on purpose; the check
    // of the log comes after the clean-up.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(log.linesStartingWith(QStringLiteral("[AppState] Error saving call history: ")).size(), 1);
    QCOMPARE(f.historyFile().size(), size_t(1)); // still whole
    // The failed save costs nothing in memory: both calls are still in the list, one more than in
    // the file.
    QCOMPARE(f.state->callHistory().size(), 2);
    // The next call writes the whole list again.
    f.ring(callFrom(QStringLiteral("+61355501234")));
    // Three entries show that the call whose save failed was written along with the new one.
    QVERIFY(f.waitForHistoryFile(3));
}

// The data directory and its files are the user's alone, existing ones
// tightened at the next save.
void TestAppState::filesArePrivate() {
    Json config = apiOnly();
    config.erase("api_base_url");
    Fixture f(config);
    // In Qt's permission flags each hex digit is one class: owner, current user, group and others.
    // 0x7755 is therefore rwxr-xr-x and 0x6644 below is rw-r--r--, both readable by everyone.
    QFile::setPermissions(f.dir.path(), QFileDevice::Permissions(0x7755));
    QFile::setPermissions(f.dir.filePath(QStringLiteral("config.json")), QFileDevice::Permissions(0x6644));
    f.initialize();
    f.ring(callFrom(QStringLiteral("0412345678")));
    QVERIFY(f.waitForHistoryFile(1));
    // Changes an unrelated setting to make the program save config.json, as the ring did for the
    // history file.
    runTask(f.state->updateConfig(f.state->config().copyWith({.theme = QStringLiteral("dark")})));
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const QString& name : {QStringLiteral("call_history.json"), QStringLiteral("config.json")}) {
        const QFileDevice::Permissions permissions = QFileInfo(f.dir.filePath(name)).permissions();
        // The owner must still be able to read and write, and none of the six group and other
        // flags may be left.
        QVERIFY2((permissions & owner) == owner && !(permissions & others), qPrintable(name));
    }
    QVERIFY(!(QFileInfo(f.dir.path()).permissions() & others));
}

// A burst of calls: a few requests at a time, the newest call's context
// fetched, every call recorded once, and the history file written a few
// times rather than once per call.
void TestAppState::burstOfCalls() {
    Fixture f(apiOnly());
    f.initialize();
    // Slow answers keep the first fetches busy while the remaining calls come in.
    for (int i = 0; i < 6; ++i) {
        _sim.control(QStringLiteral("answer"), {{"delay_ms", 150}});
    }
    // Holds all the tasks so that the calls overlap. Waiting for each one in turn would never fill
    // the fetch slots.
    std::vector<QCoro::Task<>> calls;
    for (int i = 0; i < 40; ++i) {
        calls.push_back(f.state->handleIncomingCall(
            callFrom(QStringLiteral("0400 111 %1").arg(i, 3, 10, QLatin1Char('0')))));
    }
    IncomingCall last = callFrom(QStringLiteral("0412345678"));
    calls.push_back(f.state->handleIncomingCall(last));
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The last number is one the simulator has a customer for, so a customer in the
            // context is the sign that the newest call was fetched.
            return f.state->callerContext().has_value() && f.state->callerContext()->customer.has_value();
        },
        5000));
    QCOMPARE(f.state->callerContext()->displayName(), QStringLiteral("Margaret Chen"));
    // There were 41 calls, but the list keeps the newest 30.
    QVERIFY(f.waitForHistoryFile(30));
    QCOMPARE(f.state->callHistory().first().phoneNumber, last.phoneNumber);
    QCOMPARE(f.state->callHistory().first().customerName, std::optional(QStringLiteral("Margaret Chen")));
    // The first few asked the server; the ones in between did not.
    const Json requests = _sim.state()["requests"];
    // The first calls take the maxFetchesInFlight slots. Of those left waiting, only the newest is
    // still worth fetching when a slot becomes free, which adds one request.
    QCOMPARE(requests.size(), size_t(AppState::maxFetchesInFlight + 1));
}

void TestAppState::popupDurationBeyondTheTimer_data() {
    QTest::addColumn<qint64>("seconds");
    // 4294968 s are 4294968000 ms, which is 704 ms more than 2^32. Cut to 32 bits, the stay would
    // be 0.7 s. The largest 64-bit value already overflows when seconds are turned into
    // milliseconds.
    QTest::newRow("wraps to 0.7 s in 32 bits") << qint64(4294968);
    QTest::newRow("largest integer") << std::numeric_limits<qint64>::max();
}

// A stay too long for the timer is the longest it can hold, not a wrapped
// short one nor none at all.
void TestAppState::popupDurationBeyondTheTimer() {
    QFETCH(qint64, seconds);
    Json config = apiOnly();
    config["popup_duration_seconds"] = seconds;
    Fixture f(config);
    // Built again without the 20 ms popup second of the Fixture: with that, the first row would
    // come to about 86 million ms and would not wrap.
    f.state.reset(
        new AppState(std::make_unique<KeychainCredentialStore>(QStringLiteral("tolvane-test-app-state"),
                                                               QStringLiteral("api_key")),
                     std::make_unique<FreedesktopNotifier>(), AppState::Options{.directory = f.dir.path()}));
    f.initialize();
    f.ring(callFrom(QStringLiteral("0412345678")));
    QVERIFY(f.state->isPopupTimerActive());
    // Longer than the 704 ms that a wrapped value would give, so a popup still open afterwards has
    // not been cut short.
    QTest::qWait(900);
    QVERIFY(f.state->showPopup());
    QVERIFY(f.state->isPopupTimerActive());
}

// A user name and password written into the addresses are sent as the
// server's credentials: no line of the start-up shows them.
void TestAppState::credentialsInAddressesNotLogged() {
    const QStringList secrets{QStringLiteral("opal-user"), QStringLiteral("Tr0ub4dor"),
                              QStringLiteral("wsuser-4"), QStringLiteral("W5pass-9")};
    // Starts from the simulator's real address, so that both services still reach it and write
    // their usual log lines.
    QUrl api(_sim.baseUrl());
    api.setUserName(secrets[0]);
    api.setPassword(secrets[1]);
    QUrl ws(_sim.wsUrl());
    ws.setUserName(secrets[2]);
    ws.setPassword(secrets[3]);
    Json config = fullConfig();
    config["api_base_url"] = api.toString().toStdString();
    config["threecx_ws_url"] = ws.toString().toStdString();

    // The capture starts before the AppState is built, so that no line of the start-up is missed.
    LogCapture log;
    Fixture f(config);
    f.initialize();
    // The search below would pass on an empty log, so the link's line with its address must be
    // there first. The API client's line is required for the same reason.
    QVERIFY(QTest::qWaitFor(
        [&] { return !log.linesStartingWith(QStringLiteral("[WS] Connecting to: ")).isEmpty(); }));
    f.ring(callFrom(QStringLiteral("0412345678")));
    QVERIFY(!log.linesStartingWith(QStringLiteral("[API] Fetching: ")).isEmpty());
    for (const QString& line : log.lines()) {
        for (const QString& secret : secrets) {
            QVERIFY2(!line.contains(secret), qPrintable(line));
        }
    }
    // The address is still logged, with both parts replaced by asterisks, so the server stays
    // recognizable in the log.
    api.setUserName(QStringLiteral("***"));
    api.setPassword(QStringLiteral("***"));
    QVERIFY(log.lines().contains(QStringLiteral("[AppState]   apiBaseUrl: ") + api.toString()));
    f.state->dispose();
}

// Runs the tests with a QCoreApplication: timers, sockets and D-Bus get their event loop, and no
// display is needed.
QTEST_GUILESS_MAIN(TestAppState)
#include "tst_app_state.moc"

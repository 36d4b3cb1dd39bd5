// The main screen's QML scene offscreen over a real AppState, with the
// simulator as the server; clicks go through QTest at the items' places.
#include "support/log_capture.h"
#include "support/screen_fixture.h"
#include "support/simulator.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>

using test_support::runTask;

class TestMainScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void historyRowReopensTheCaller();
    void retryDismissAndCopy();
    void idleButtons();
    void addNameDialog();
    void systemThemeSwitch();
    void settingsPage();

private:
    Json config(const char* theme = "system") const {
        return {{"api_base_url", _sim.baseUrl().toStdString()},
                {"api_key", Simulator::defaultKey.toStdString()},
                {"my_extension", "201"},
                {"theme", theme},
                {"call_alert_mode", "window"},
                {"popup_duration_seconds", 0}};
    }
    static QString textOf(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

    Simulator _sim;
};

void TestMainScreen::initTestCase() {
    QVERIFY(_sim.start());
}

void TestMainScreen::init() {
    _sim.control(QStringLiteral("reset"));
}

void TestMainScreen::historyRowReopensTheCaller() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    QVERIFY(screen.find(QStringLiteral("emptyState"))->isVisible());

    runTask(screen.state->_handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0412345678"), .timestamp = DateTime::now()}));
    screen.state->dismissPopup();
    screen.settle();
    QVERIFY(!screen.find(QStringLiteral("emptyState"))->isVisible());
    const int requests = int(_sim.state()["requests"].size());

    QQuickItem* row = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (row = screen.find(QStringLiteral("historyRow0"))) != nullptr; }));
    screen.click(row);
    screen.settle();
    QVERIFY(screen.state->showPopup());
    QVERIFY(screen.find(QStringLiteral("callerPopup"))->isVisible());
    QCOMPARE(textOf(screen.find(QStringLiteral("callerName"))), QStringLiteral("Margaret Chen"));
    QCOMPARE(int(_sim.state()["requests"].size()), requests); // from the stored entry
}

void TestMainScreen::retryDismissAndCopy() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    _sim.control(QStringLiteral("answer"),
                 {{"status", 503}, {"reason", "Service Unavailable"}, {"body", "{}"}});
    runTask(screen.state->_handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("+61 3 5550 1234"), .timestamp = DateTime::now()}));
    screen.settle();
    QVERIFY(screen.find(QStringLiteral("errorState"))->isVisible());

    // "Retry" asks again, and the details arrive.
    screen.click(screen.find(QStringLiteral("retryButton")));
    QVERIFY(QTest::qWaitFor([&] { return screen.state->callerContext() && !screen.state->isLoading(); }));
    screen.settle();
    QVERIFY(!screen.find(QStringLiteral("errorState"))->isVisible());
    QCOMPARE(textOf(screen.find(QStringLiteral("callerName"))), QStringLiteral("Harbour Cafe Supplies"));

    // The copy button takes the number as received, not as shown.
    screen.click(screen.find(QStringLiteral("phoneFieldCopy")));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("+61 3 5550 1234"));

    // "Dismiss" returns to the idle view.
    screen.click(screen.find<QQuickItem>(QStringLiteral("popupHeader"))
                     ->findChild<QQuickItem*>(QStringLiteral("closeButton")));
    screen.settle();
    QVERIFY(!screen.state->showPopup());
    QVERIFY(screen.find(QStringLiteral("idleView"))->isVisible());
}

void TestMainScreen::idleButtons() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    QCOMPARE(textOf(screen.find(QStringLiteral("statusText"))), QStringLiteral("Disconnected"));
    auto* idleHeader = screen.find<QQuickItem>(QStringLiteral("idleHeader"));
    screen.click(idleHeader->findChild<QQuickItem*>(QStringLiteral("minimizeButton")));
    screen.click(idleHeader->findChild<QQuickItem*>(QStringLiteral("closeButton")));
    QCOMPARE(screen.minimized, 1);
    QCOMPARE(screen.hidden, 1);

    // Not connected: a click on the status asks for a reconnect (no link
    // yet, and an incomplete configuration: nothing happens, no crash).
    LogCapture log;
    screen.click(screen.find(QStringLiteral("statusArea")));
    QVERIFY(screen.find(QStringLiteral("statusArea"))->isEnabled());
}

void TestMainScreen::addNameDialog() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    runTask(screen.state->_handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0400 555 019"), .timestamp = DateTime::now()}));
    screen.settle();
    QQuickItem* addName = screen.find(QStringLiteral("addNameButton"));
    QVERIFY(addName && addName->isVisible());
    screen.click(addName);
    QObject* dialog = screen.find<QObject>(QStringLiteral("addNameDialog"));
    QVERIFY(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }));
    QCOMPARE(dialog->property("phone").toString(), QStringLiteral("0400 555 019"));

    // A blank name is refused silently: the dialog stays and nothing is sent.
    auto* name = screen.find<QQuickItem>(QStringLiteral("nameField"));
    auto* company = screen.find<QQuickItem>(QStringLiteral("companyField"));
    name->setProperty("text", QStringLiteral("   "));
    screen.click(screen.find(QStringLiteral("saveButton")));
    screen.settle();
    QVERIFY(dialog->property("visible").toBool());
    // Enter in the company field does not save.
    company->forceActiveFocus();
    QTest::keyClick(screen.window, Qt::Key_Return);
    screen.settle();
    QVERIFY(dialog->property("visible").toBool());
    QCOMPARE(int(_sim.state()["requests"].size()), 1);

    // Enter in the name field saves, trimmed; the popup picks the name up.
    name->setProperty("text", QStringLiteral("  Zoë Park "));
    company->setProperty("text", QStringLiteral(" Park & Co  "));
    name->forceActiveFocus();
    QTest::keyClick(screen.window, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }));
    QVERIFY(QTest::qWaitFor(
        [&] { return textOf(screen.find(QStringLiteral("callerName"))) == QStringLiteral("Zoë Park"); }));
    const Json sent = _sim.state()["requests"][1];
    QCOMPARE(QString::fromStdString(sent["body"].get<std::string>()),
             QStringLiteral("{\"phone\":\"0400 555 019\",\"name\":\"Zoë Park\",\"company\":\"Park & Co\"}"));

    // "Cancel" sends nothing.
    screen.click(screen.find(QStringLiteral("addNameButton")));
    screen.settle();
    if (dialog->property("opened").toBool()) {
        screen.click(screen.find(QStringLiteral("cancelButton")));
    }
    screen.settle();
    QVERIFY(!dialog->property("visible").toBool());
}

void TestMainScreen::systemThemeSwitch() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    auto* page = screen.find<QQuickItem>(QStringLiteral("page"));
    screen.settle(300);
    QCOMPARE(page->property("color").value<QColor>(), QColor(0xFA, 0xFA, 0xFC));
    scheme.set(true);
    screen.settle(400);
    QCOMPARE(page->property("color").value<QColor>(), QColor(0x0F, 0x0F, 0x12));

    // A configured "light" wins over the system.
    ScreenFixture light(config("light"), scheme);
    light.settle(300);
    QCOMPARE(light.find<QQuickItem>(QStringLiteral("page"))->property("color").value<QColor>(),
             QColor(0xFA, 0xFA, 0xFC));
}

void TestMainScreen::settingsPage() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    const AppConfig stored = screen.state->config().copyWith({.popupDurationSeconds = 45});
    screen.settings->openWith(stored);
    screen.settle();
    QVERIFY(screen.find(QStringLiteral("settingsScreen"))->isVisible());
    QVERIFY(!screen.find(QStringLiteral("idleView"))->isVisible());
    auto* key = screen.find(QStringLiteral("apiKeyField"));
    QCOMPARE(key->property("text").toString(), Simulator::defaultKey);
    QCOMPARE(key->property("displayText").toString(), QString(Simulator::defaultKey.size(), QChar(0x2022)));
    QCOMPARE(screen.find(QStringLiteral("durationBox"))->property("currentIndex").toInt(), -1);

    // A code fills the connection fields; a bad one shows its message.
    auto* code = screen.find(QStringLiteral("configCodeField"));
    code->setProperty("text", QStringLiteral("not a code"));
    screen.click(screen.find(QStringLiteral("applyButton")));
    QCOMPARE(screen.find(QStringLiteral("configCodeError"))->property("text").toString(),
             QStringLiteral("Invalid config code format"));
    code->setProperty(
        "text",
        QString::fromLatin1(
            QByteArray(R"({"url": "https://t.example:8443", "key": "new-key", "ext": "305"})").toBase64()));
    screen.click(screen.find(QStringLiteral("applyButton")));
    screen.settle();
    QVERIFY(screen.find(QStringLiteral("configApplied"))->isVisible());
    QVERIFY(!screen.find(QStringLiteral("configCodeError"))->isVisible());
    QCOMPARE(screen.find(QStringLiteral("wsUrlField"))->property("text").toString(),
             QStringLiteral("wss://t.example:8443/ws/calls"));

    // "Save" hands on the edited record: 45 seconds untouched, the rest new.
    screen.click(screen.find(QStringLiteral("saveSettings")));
    QCOMPARE(screen.saved.size(), size_t(1));
    QCOMPARE(screen.saved[0].apiBaseUrl, QStringLiteral("https://t.example:8443"));
    QCOMPARE(screen.saved[0].apiKey, QStringLiteral("new-key"));
    QCOMPARE(screen.saved[0].myExtension, QStringLiteral("305"));
    QCOMPARE(screen.saved[0].popupDurationSeconds, 45);

    // "Cancel" leaves without saving; the next visit starts afresh.
    screen.click(screen.find(QStringLiteral("cancelSettings")));
    screen.settle();
    QVERIFY(!screen.settings->isOpen());
    QVERIFY(screen.find(QStringLiteral("idleView"))->isVisible());
    QCOMPARE(screen.saved.size(), size_t(1));
    screen.settings->openWith(stored);
    screen.settle();
    QCOMPARE(screen.find(QStringLiteral("apiKeyField"))->property("text").toString(), Simulator::defaultKey);
    QCOMPARE(screen.find(QStringLiteral("configCodeField"))->property("text").toString(), QString());
    QVERIFY(!screen.find(QStringLiteral("configApplied"))->isVisible());
}

QTEST_MAIN(TestMainScreen)
#include "tst_main_screen.moc"

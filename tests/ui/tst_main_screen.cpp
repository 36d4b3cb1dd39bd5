// The main screen's QML scene offscreen over a real AppState, with the
// simulator as the server; clicks go through QTest at the items' places.
#include "support/edge_callers.h"
#include "support/log_capture.h"
#include "support/screen_fixture.h"
#include "support/simulator.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QSet>
#include <QSignalSpy>
#include <algorithm>
#include <cmath>

using test_support::runTask;

class TestMainScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void historyRowReopensTheCaller();
    void retryDismissAndCopy();
    void idleButtons();
    void firstRun();
    void addNameDialog();
    void connectionDetails();
    void systemThemeSwitch();
    void highContrast();
    void hiddenPopupWaitsUntilShown();
    void settingsPage();
    void outsideDataIsPlainText();
    void historyRowsShowTheListAsItIs();
    void failuresAreShown();
    void emptyOrderStatusHasNoBadge();
    void keyboard_data();
    void keyboard();
    void layoutHoldsUnderEdgeData_data();
    void layoutHoldsUnderEdgeData();
    void historyRowsStayAsTheyAre();
    void settingsSwitchFits_data();
    void settingsSwitchFits();
    void focusRingStandsOut_data();
    void focusRingStandsOut();
    void hintsAreNotValues_data();
    void hintsAreNotValues();
    void ringIsToldOnce_data();
    void ringIsToldOnce();
    void cutLineShowsWholeOnHover();
    void historyNotSavedNotice_data();
    void historyNotSavedNotice();
    void ringMakesNoItem();
    void changeWhileFirstImageIsDrawnFollows();

private:
    Json config(const char* theme = "system") const {
        return {{"api_base_url", _sim.baseUrl().toStdString()},
                {"threecx_ws_url", _sim.wsUrl().toStdString()},
                {"api_key", Simulator::defaultKey.toStdString()},
                {"my_extension", "201"},
                {"theme", theme},
                {"call_alert_mode", "window"},
                {"popup_duration_seconds", 0}};
    }
    static QString textOf(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }
    // Tabs until the item named `target` (or one inside it) has the focus.
    static bool tabTo(ScreenFixture& screen, const QString& target) {
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(screen.window, Qt::Key_Tab);
            if (!screen.settle()) {
                return false;
            }
            for (QQuickItem* item = screen.window->activeFocusItem(); item; item = item->parentItem()) {
                if (item->objectName() == target) {
                    return true;
                }
            }
        }
        return false;
    }

    Simulator _sim;
};

namespace {

// Every text item of the scene showing `marker`, and whether each shows it
// as plain text.
QList<QPair<QString, bool>> itemsShowing(QQuickItem* root, const QString& marker) {
    QList<QPair<QString, bool>> found;
    const QVariant text = root->property("text");
    const QVariant format = root->property("textFormat");
    if (text.isValid() && format.isValid() && text.toString().contains(marker) && root->isVisible()) {
        // Text.PlainText is 0.
        found << qMakePair(root->objectName() + QLatin1Char(' ') + text.toString().left(60),
                           format.toInt() == 0);
    }
    for (QQuickItem* child : root->childItems()) {
        found << itemsShowing(child, marker);
    }
    return found;
}

// What breaks a layout under long data, in the visible part of the scene
// below `root`: a text wider than its parent or the window, a button outside
// the window, and two items side by side in a row that overlap.
QStringList layoutFaults(QQuickItem* root, qreal windowWidth) {
    QStringList faults;
    if (!root->isVisible() || root->opacity() == 0) {
        return faults;
    }
    const auto name = [](QQuickItem* item) {
        const QString text = item->property("text").toString().left(30);
        return QString::fromLatin1(item->metaObject()->className()) + QLatin1Char(' ') + item->objectName() +
               (text.isEmpty() ? QString() : QStringLiteral(" \"") + text + QLatin1Char('"'));
    };
    const QRectF box = root->mapRectToScene(QRectF(0, 0, root->width(), root->height()));
    const bool isText =
        root->property("textFormat").isValid() && !root->property("text").toString().isEmpty();
    if (isText) {
        // What the text paints: elided or wrapped text stays within its width.
        const qreal painted = std::max(root->width(), root->property("contentWidth").toReal());
        const QRectF ink = root->mapRectToScene(QRectF(0, 0, painted, root->height()));
        if (ink.left() < -0.5 || ink.right() > windowWidth + 0.5) {
            faults << name(root) + QStringLiteral(" leaves the window");
        }
        // Every enclosing item that has a width is a column it must keep to.
        for (QQuickItem* parent = root->parentItem(); parent; parent = parent->parentItem()) {
            const QRectF column = parent->mapRectToScene(QRectF(0, 0, parent->width(), parent->height()));
            if (parent->width() > 0 &&
                (ink.left() < column.left() - 0.5 || ink.right() > column.right() + 0.5)) {
                faults << name(root) + QStringLiteral(" is wider than its column ") + name(parent);
                break;
            }
        }
    }
    if (root->inherits("QQuickAbstractButton") && root->width() > 0 &&
        (box.left() < -0.5 || box.right() > windowWidth + 0.5)) {
        faults << name(root) + QStringLiteral(" is outside the window");
    }
    const QByteArray type = root->metaObject()->className();
    if (type.contains("RowLayout") || type == "QQuickRow") {
        QList<QRectF> taken;
        for (QQuickItem* child : root->childItems()) {
            if (!child->isVisible() || child->width() <= 0) {
                continue;
            }
            const QRectF r(child->x(), 0, child->width(), 1);
            for (const QRectF& other : taken) {
                if (r.intersected(other).width() > 0.5) {
                    faults << name(child) + QStringLiteral(" overlaps its neighbour in ") + name(root);
                }
            }
            taken << r;
        }
    }
    for (QQuickItem* child : root->childItems()) {
        faults << layoutFaults(child, windowWidth);
    }
    return faults;
}

} // namespace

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

    runTask(screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0412345678"), .timestamp = DateTime::now()}));
    screen.state->dismissPopup();
    QTRY_VERIFY(!screen.find(QStringLiteral("emptyState"))->isVisible());
    const int requests = int(_sim.state()["requests"].size());

    QQuickItem* row = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (row = screen.find(QStringLiteral("historyRow0"))) != nullptr; }));
    screen.click(row);
    QTRY_VERIFY(screen.state->showPopup());
    QTRY_VERIFY(screen.find(QStringLiteral("callerPopup"))->isVisible());
    QTRY_COMPARE(textOf(screen.find(QStringLiteral("callerName"))), QStringLiteral("Margaret Chen"));
    QCOMPARE(int(_sim.state()["requests"].size()), requests); // from the stored entry
}

void TestMainScreen::retryDismissAndCopy() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    _sim.control(QStringLiteral("answer"),
                 {{"status", 503}, {"reason", "Service Unavailable"}, {"body", "{}"}});
    runTask(screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("+61 3 5550 1234"), .timestamp = DateTime::now()}));
    QTRY_VERIFY(screen.find(QStringLiteral("errorState"))->isVisible());

    // "Retry" asks again, and the details arrive.
    screen.click(screen.find(QStringLiteral("retryButton")));
    QVERIFY(QTest::qWaitFor([&] { return screen.state->callerContext() && !screen.state->isLoading(); }));
    QTRY_VERIFY(!screen.find(QStringLiteral("errorState"))->isVisible());
    QTRY_COMPARE(textOf(screen.find(QStringLiteral("callerName"))), QStringLiteral("Harbour Cafe Supplies"));

    // The copy button takes the number as received, not as shown.
    screen.click(screen.find(QStringLiteral("phoneFieldCopy")));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("+61 3 5550 1234"));

    // "Dismiss" returns to the idle view.
    screen.click(screen.find<QQuickItem>(QStringLiteral("popupHeader"))
                     ->findChild<QQuickItem*>(QStringLiteral("closeButton")));
    QTRY_VERIFY(!screen.state->showPopup());
    QTRY_VERIFY(screen.find(QStringLiteral("idleView"))->isVisible());
}

void TestMainScreen::idleButtons() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    auto* idleHeader = screen.find<QQuickItem>(QStringLiteral("idleHeader"));
    screen.click(idleHeader->findChild<QQuickItem*>(QStringLiteral("minimizeButton")));
    screen.click(idleHeader->findChild<QQuickItem*>(QStringLiteral("closeButton")));
    QCOMPARE(screen.minimized, 1);
    QCOMPARE(screen.hidden, 1);
    QVERIFY(!screen.find(QStringLiteral("setupNotice"))->isVisible());
}

// First run: without connection settings the idle view says what is
// missing, and both its button and the status line open the settings.
void TestMainScreen::firstRun() {
    Json incomplete = config();
    incomplete.erase("threecx_ws_url");
    incomplete.erase("api_key");
    FixedColorScheme scheme;
    ScreenFixture screen(incomplete, scheme);
    int opened = 0;
    QObject::connect(screen.model.get(), &MainScreenModel::settingsWanted, [&] { ++opened; });
    QTRY_COMPARE(textOf(screen.find(QStringLiteral("statusText"))), QStringLiteral("Not set up"));
    QVERIFY(screen.find(QStringLiteral("setupNotice"))->isVisible());
    QVERIFY(!screen.find(QStringLiteral("emptyState"))->isVisible());
    QCOMPARE(
        textOf(screen.find(QStringLiteral("setupText"))),
        QStringLiteral("Tolvane Pindrel is not set up yet: the API key and WebSocket URL are missing. Paste "
                       "the config code from your Tolvane dashboard in the settings."));
    screen.click(screen.find(QStringLiteral("openSettingsButton")));
    screen.click(screen.find(QStringLiteral("statusArea")));
    QCOMPARE(opened, 2);
}

void TestMainScreen::addNameDialog() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    runTask(screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0400 555 019"), .timestamp = DateTime::now()}));
    QVERIFY(screen.settle());
    QQuickItem* addName = screen.find(QStringLiteral("addNameButton"));
    QVERIFY(addName && addName->isVisible());
    // Not made before it is first wanted.
    QVERIFY(!screen.find<QObject>(QStringLiteral("addNameDialog")));
    screen.click(addName);
    QObject* dialog = screen.find<QObject>(QStringLiteral("addNameDialog"));
    QVERIFY(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }));
    QCOMPARE(dialog->property("phone").toString(), QStringLiteral("0400 555 019"));

    // A blank name is refused silently: the dialog stays and nothing is sent.
    auto* name = screen.find<QQuickItem>(QStringLiteral("nameField"));
    auto* company = screen.find<QQuickItem>(QStringLiteral("companyField"));
    name->setProperty("text", QStringLiteral("   "));
    screen.click(screen.find(QStringLiteral("saveButton")));
    QVERIFY(screen.settle());
    QVERIFY(dialog->property("visible").toBool());
    // Enter in the company field does not save.
    company->forceActiveFocus();
    QTest::keyClick(screen.window, Qt::Key_Return);
    QVERIFY(screen.settle());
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

    // "Cancel" sends nothing, even with a name typed in (another unknown
    // caller: this one now has a name and no "Add Name").
    runTask(screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0400 555 020"), .timestamp = DateTime::now()}));
    QVERIFY(QTest::qWaitFor([&] { return screen.find(QStringLiteral("addNameButton"))->isVisible(); }));
    const int requests = int(_sim.state()["requests"].size());
    screen.click(screen.find(QStringLiteral("addNameButton")));
    QVERIFY(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }));
    name->setProperty("text", QStringLiteral("Not sent"));
    screen.click(screen.find(QStringLiteral("cancelButton")));
    QVERIFY(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }));
    QTest::qWait(200); // a request would have been sent by now
    QCOMPARE(int(_sim.state()["requests"].size()), requests);

    // Escape closes the dialog and leaves the caller where it was.
    screen.click(screen.find(QStringLiteral("addNameButton")));
    QVERIFY(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }));
    QTest::keyClick(screen.window, Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }));
    QVERIFY(screen.settle());
    QVERIFY(screen.state->showPopup());
}

// The status line opens the link's details; what they show comes from
// outside (the settings, the server's address) and is shown as typed, and
// what they copy never holds the key or a password.
void TestMainScreen::connectionDetails() {
    Json configuration = config("dark");
    const QString extension = QStringLiteral("<b>201</b>") + QString(200, QLatin1Char('9'));
    configuration["my_extension"] = extension.toStdString();
    configuration["threecx_ws_url"] =
        QStringLiteral("ws://agent:pw-secret@127.0.0.1:%1").arg(_sim.port()).toStdString();
    FixedColorScheme scheme;
    ScreenFixture screen(configuration, scheme);
    int slidOut = 0;
    QObject::connect(screen.model.get(), &MainScreenModel::slideOutWanted, [&] { ++slidOut; });
    QTRY_VERIFY(screen.state->connectionStatus() == ConnectionStatus::connected);
    QVERIFY(!screen.find<QObject>(QStringLiteral("connectionDetailsDialog"))); // made when wanted

    screen.click(screen.find(QStringLiteral("statusArea")));
    auto* dialog = screen.find<QObject>(QStringLiteral("connectionDetailsDialog"));
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QTRY_VERIFY(screen.find(QStringLiteral("copyDetailsButton"))->hasActiveFocus());
    const auto shown = [&] {
        QMap<QString, QString> rows;
        for (const DetailRowView& row :
             qvariant_cast<ConnectionDetailsModel*>(dialog->property("rows"))->rows()) {
            rows.insert(row.label, row.value);
        }
        return rows;
    };
    QCOMPARE(shown().value(QStringLiteral("Status")), QStringLiteral("Connected"));
    QCOMPARE(shown().value(QStringLiteral("Server")),
             QStringLiteral("ws://***:***@127.0.0.1:%1/ws/calls").arg(_sim.port()));
    QCOMPARE(shown().value(QStringLiteral("Extension")), extension);
    QCOMPARE(shown().value(QStringLiteral("Proxy")), QStringLiteral("None")); // loopback is never proxied
    QVERIFY(shown().value(QStringLiteral("Connected since")).contains(QLatin1Char('(')));
    QCOMPARE(shown().value(QStringLiteral("Attempts since last connect")), QStringLiteral("0"));
    QCOMPARE(shown().value(QStringLiteral("Recent calls")), QStringLiteral("None yet"));
    QVERIFY(screen.settle());
    const QList<QPair<QString, bool>> markup =
        itemsShowing(screen.window->contentItem(), QStringLiteral("<b>201"));
    QVERIFY(std::any_of(markup.begin(), markup.end(), [](const auto& item) {
        return item.first.startsWith(QStringLiteral("detailValue"));
    }));
    for (const auto& [item, plain] : markup) {
        QVERIFY2(plain, qPrintable(item));
    }
    const QStringList faults = layoutFaults(screen.window->contentItem(), screen.window->width());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

    screen.click(screen.find(QStringLiteral("copyDetailsButton")));
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY(copied.startsWith(QStringLiteral("Tolvane Pindrel connection details\n")));
    QVERIFY(copied.contains(QStringLiteral("\nExtension: ") + extension + QLatin1Char('\n')));
    QVERIFY(copied.contains(QStringLiteral("\nLast ping: ")));
    QVERIFY(!copied.contains(Simulator::defaultKey));
    QVERIFY(!copied.contains(QStringLiteral("pw-secret")));
    QVERIFY(!copied.contains(QStringLiteral("agent")));

    // Escape closes the details, not the window.
    QTest::keyClick(screen.window, Qt::Key_Escape);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(slidOut, 0);

    // A link that is down: the status reconnects and shows how it goes.
    _sim.control(QStringLiteral("accept"), {{"on", false}});
    _sim.control(QStringLiteral("drop"));
    QTRY_VERIFY(screen.state->connectionStatus() == ConnectionStatus::reconnecting);
    LogCapture log;
    QVERIFY(screen.settle());
    screen.click(screen.find(QStringLiteral("statusArea")));
    QVERIFY(log.lines().contains(QStringLiteral("[WS] Manual reconnect requested")));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QTRY_COMPARE(shown().value(QStringLiteral("Status")), QStringLiteral("Reconnecting..."));
    QTRY_VERIFY(
        shown().value(QStringLiteral("Attempts since last connect")).contains(QStringLiteral(", next in ")));
    QCOMPARE(shown().value(QStringLiteral("Connected since")), QStringLiteral("Not connected"));
    _sim.control(QStringLiteral("accept"), {{"on", true}});
    screen.click(screen.find(QStringLiteral("detailsReconnectButton")));
    QTRY_COMPARE(shown().value(QStringLiteral("Status")), QStringLiteral("Connected"));
}

void TestMainScreen::systemThemeSwitch() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    auto* page = screen.find<QQuickItem>(QStringLiteral("page"));
    QVERIFY(screen.settle());
    QCOMPARE(page->property("color").value<QColor>(), QColor(0xFA, 0xFA, 0xFC));
    scheme.set(true);
    QVERIFY(screen.settle());
    QCOMPARE(page->property("color").value<QColor>(), QColor(0x0F, 0x0F, 0x12));

    // A configured "light" wins over the system.
    ScreenFixture light(config("light"), scheme);
    QVERIFY(light.settle());
    QCOMPARE(light.find<QQuickItem>(QStringLiteral("page"))->property("color").value<QColor>(),
             QColor(0xFA, 0xFA, 0xFC));
}

void TestMainScreen::highContrast() {
    const auto colourOf = [](QObject* item, const char* property) {
        return item->property(property).value<QColor>();
    };
    const auto pagePalette = [](ScreenFixture& screen) {
        return screen.find(QStringLiteral("settingsScreen"))->property("colours").value<QObject*>();
    };
    FixedColorScheme scheme;
    {
        // Chosen in the configuration: the sentiment word, green, reads on
        // its card (it does not in the default palette), and the settings
        // page follows.
        ScreenFixture screen(config("high-contrast"), scheme);
        runTask(screen.state->handleIncomingCall(
            IncomingCall{.phoneNumber = QStringLiteral("0412345678"), .timestamp = DateTime::now()}));
        QVERIFY(screen.settle());
        QCOMPARE(colourOf(screen.find(QStringLiteral("page")), "color"), QColor(Qt::white));
        const QColor word = colourOf(screen.find(QStringLiteral("sentimentStat")), "valueColour");
        QVERIFY2(AppTheme::contrast(word.rgb(), AppTheme{.highContrast = true}.surface()) >= 4.5,
                 qPrintable(word.name()));
        screen.settings->openWith(screen.state->config());
        QTRY_VERIFY(screen.find(QStringLiteral("settingsScreen")));
        QVERIFY(pagePalette(screen)->property("highContrast").toBool());
    }

    // Asked for by the desktop, live, in its light or dark.
    ScreenFixture screen(config(), scheme);
    screen.settings->openWith(screen.state->config());
    QTRY_VERIFY(screen.find(QStringLiteral("settingsScreen")));
    QObject* page = pagePalette(screen);
    QVERIFY(screen.settle());
    QCOMPARE(colourOf(screen.find(QStringLiteral("page")), "color"), QColor(0xFA, 0xFA, 0xFC));
    QVERIFY(!page->property("highContrast").toBool());
    scheme.setHighContrast(true);
    QVERIFY(screen.settle());
    QCOMPARE(colourOf(screen.find(QStringLiteral("page")), "color"), QColor(Qt::white));
    QVERIFY(page->property("highContrast").toBool());
    scheme.set(true);
    QVERIFY(screen.settle());
    QCOMPARE(colourOf(screen.find(QStringLiteral("page")), "color"), QColor(Qt::black));
    QCOMPARE(colourOf(page, "background"), QColor(Qt::black));
    scheme.setHighContrast(false);
    QVERIFY(screen.settle());
    QCOMPARE(colourOf(screen.find(QStringLiteral("page")), "color"), QColor(0x0F, 0x0F, 0x12));
    QVERIFY(!page->property("highContrast").toBool());
}

void TestMainScreen::hiddenPopupWaitsUntilShown() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    screen.window->hide();
    QTRY_VERIFY(!screen.model->onScreen());
    QSignalSpy popupChanges(screen.model.get(), &MainScreenModel::popupChanged);
    QAbstractItemModel* rows = screen.model->history();
    QSignalSpy rowChanges(rows, &QAbstractItemModel::rowsInserted);
    runTask(screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0412345678"), .timestamp = DateTime::now()}));
    QVERIFY(screen.state->callerContext() && screen.state->callerContext()->customer);
    QCOMPARE(screen.state->callHistory().size(), 1);
    QTest::qWait(50);
    QCOMPARE(popupChanges.size(), 0);
    QVERIFY(!screen.find(QStringLiteral("orderCard0")));
    // The history's rows wait too.
    QCOMPARE(rowChanges.size(), 0);
    QCOMPARE(rows->rowCount(), 0);

    // Not told to a screen reader either, until the window is there.
    QCOMPARE(screen.model->ringNotice(), QString());

    // Shown, the popup is the caller's at once, cards and all, and the
    // history has the call; the ring is told.
    screen.window->show();
    QTRY_COMPARE(screen.model->ringNotice(),
                 QStringLiteral("Incoming Call from Margaret Chen, 0412 345 678"));
    QTRY_COMPARE(popupChanges.size(), 1);
    QTRY_COMPARE(textOf(screen.find(QStringLiteral("callerName"))), QStringLiteral("Margaret Chen"));
    QVERIFY(screen.find(QStringLiteral("orderCard0")));
    QCOMPARE(rows->rowCount(), 1);
    QCOMPARE(rows->index(0, 0).data(CallHistoryModel::NameRole).toString(), QStringLiteral("Margaret Chen"));
}

void TestMainScreen::settingsPage() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    const AppConfig stored = screen.state->config().copyWith({.popupDurationSeconds = 45});
    // Not made before it is first opened.
    QVERIFY(!screen.find(QStringLiteral("settingsScreen")));
    screen.settings->openWith(stored);
    QTRY_VERIFY(screen.find(QStringLiteral("settingsScreen"))->isVisible());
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
    QTRY_VERIFY(screen.find(QStringLiteral("configApplied"))->isVisible());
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
    QTRY_VERIFY(!screen.settings->isOpen());
    QVERIFY(screen.find(QStringLiteral("idleView"))->isVisible());
    QCOMPARE(screen.saved.size(), size_t(1));
    screen.settings->openWith(stored);
    QTRY_COMPARE(screen.find(QStringLiteral("apiKeyField"))->property("text").toString(),
                 Simulator::defaultKey);
    QCOMPARE(screen.find(QStringLiteral("configCodeField"))->property("text").toString(), QString());
    QVERIFY(!screen.find(QStringLiteral("configApplied"))->isVisible());
}

// Markup in what the phone system and the server send is shown as it is,
// never rendered: an image in a caller's name must not make the desktop
// fetch anything.
void TestMainScreen::outsideDataIsPlainText() {
    const std::string markup =
        "<img src=\"http://127.0.0.1:" + std::to_string(_sim.port()) + "/x.png\"><b>Eve</b>";
    const Json order = {{"increment_id", markup},
                        {"total", 5.0},
                        {"status", markup},
                        {"date", "2026-01-01T10:00:00"},
                        {"items", {{{"name", markup}, {"qty", 1}, {"price", 5.0}}}},
                        {"url", nullptr}};
    const Json context = {
        {"success", true},
        {"phone_number", "0499000111"},
        {"customer",
         {{"name", markup}, {"email", markup}, {"url", nullptr}, {"total_spend", 5.0}, {"order_count", 1}}},
        {"orders", {order}},
        {"calls",
         {{{"date", "2026-01-01T10:00:00"},
           {"summary", markup},
           {"type", markup},
           {"sentiment", 0.5},
           {"staff", markup}}}},
        {"stats", {{"total_calls", 1}, {"avg_sentiment", 0.5}, {"last_staff", markup}}},
    };
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    _sim.control(QStringLiteral("answer"), {{"body", context.dump()}});
    const QString name = QString::fromStdString(markup);
    runTask(screen.state->handleIncomingCall(IncomingCall{.phoneNumber = QStringLiteral("0499000111"),
                                                          .callerName = name,
                                                          .timestamp = DateTime::now(),
                                                          .tagName = name,
                                                          .tagColor = QStringLiteral("#FF0000")}));
    QVERIFY(screen.settle());
    QCOMPARE(textOf(screen.find(QStringLiteral("callerName"))), name);
    auto shown = itemsShowing(screen.window->contentItem(), QStringLiteral("<img"));
    QVERIFY2(shown.size() >= 6, qPrintable(QString::number(shown.size())));

    // The server's reason phrase in the error text, and the history row.
    _sim.control(QStringLiteral("answer"), {{"status", 500}, {"reason", markup}, {"body", "{}"}});
    runTask(screen.state->retryFetchContext());
    QVERIFY(screen.settle());
    shown << itemsShowing(screen.window->contentItem(), QStringLiteral("<img"));
    screen.state->dismissPopup();
    QVERIFY(screen.settle());
    const auto rows = itemsShowing(screen.window->contentItem(), QStringLiteral("<img"));
    QVERIFY(!rows.isEmpty());
    shown << rows;
    for (const auto& [item, plain] : shown) {
        QVERIFY2(plain, qPrintable(item));
    }
    QTest::qWait(200);
    QCOMPARE(_sim.state()["other_requests"].dump(), std::string("[]"));
}

// A call recorded after its popup was dismissed: the list on the screen is
// the list as it is, and a row opens the caller it shows.
void TestMainScreen::historyRowsShowTheListAsItIs() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    runTask(screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0412345678"), .timestamp = DateTime::now()}));
    screen.state->dismissPopup();
    _sim.control(QStringLiteral("answer"), {{"delay_ms", 300}});
    QCoro::Task<> late = screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0298765432"), .timestamp = DateTime::now()});
    QVERIFY(screen.settle());
    screen.state->dismissPopup();
    runTask(std::move(late));
    QVERIFY(screen.settle());

    QQuickItem* top = screen.find(QStringLiteral("historyRow0"));
    QVERIFY(top);
    QCOMPARE(top->property("name").toString(), QStringLiteral("Daniel Okafor"));
    screen.click(top);
    QTRY_COMPARE(textOf(screen.find(QStringLiteral("callerName"))), QStringLiteral("Daniel Okafor"));
}

// A save that did not store the settings, a key the keyring could not give,
// and a name the server did not take are said where the user looks.
void TestMainScreen::failuresAreShown() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    screen.settings->openWith(screen.state->config(), SettingsScreenModel::unreadableKeyNote);
    QTRY_VERIFY(screen.find(QStringLiteral("keyNote"))->isVisible());
    const QByteArray code = QByteArray(R"({"url": "https://t.example", "key": "k", "ext": "7"})").toBase64();
    screen.find(QStringLiteral("configCodeField"))->setProperty("text", QString::fromLatin1(code));
    screen.click(screen.find(QStringLiteral("applyButton")));
    QTRY_VERIFY(screen.find(QStringLiteral("configApplied"))->isVisible());
    screen.settings->showSaveError(QStringLiteral("API key not stored: no keyring"));
    QVERIFY(screen.settle());
    QVERIFY(screen.find(QStringLiteral("settingsScreen"))->isVisible());
    QVERIFY(screen.find(QStringLiteral("saveError"))->isVisible());
    QCOMPARE(textOf(screen.find(QStringLiteral("saveError"))),
             QStringLiteral("Settings not saved: API key not stored: no keyring"));
    QVERIFY(!screen.find(QStringLiteral("configApplied"))->isVisible());
    screen.settings->closePage();

    // The server refuses the name: the dialog stays open and says so.
    runTask(screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0400 555 019"), .timestamp = DateTime::now()}));
    QVERIFY(screen.settle());
    screen.click(screen.find(QStringLiteral("addNameButton")));
    QObject* dialog = screen.find<QObject>(QStringLiteral("addNameDialog"));
    QVERIFY(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }));
    screen.find(QStringLiteral("nameField"))->setProperty("text", QStringLiteral("Zoë"));
    _sim.control(QStringLiteral("answer"),
                 {{"status", 500}, {"reason", "Internal Server Error"}, {"body", "{}"}});
    screen.click(screen.find(QStringLiteral("saveButton")));
    QVERIFY(QTest::qWaitFor([&] { return screen.find(QStringLiteral("nameError"))->isVisible(); }));
    QCOMPARE(textOf(screen.find(QStringLiteral("nameError"))), MainScreenModel::nameNotSavedMessage);
    QVERIFY(dialog->property("visible").toBool());
}

void TestMainScreen::emptyOrderStatusHasNoBadge() {
    const Json order = {{"increment_id", "100000400"},   {"total", 5.0},           {"status", ""},
                        {"date", "2026-01-01T10:00:00"}, {"items", Json::array()}, {"url", nullptr}};
    const Json context = {{"success", true},
                          {"phone_number", "0499000222"},
                          {"customer", {{"name", "Ola"}}},
                          {"orders", {order}},
                          {"calls", Json::array()},
                          {"stats", {{"total_calls", 0}, {"avg_sentiment", 0}}}};
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    _sim.control(QStringLiteral("answer"), {{"body", context.dump()}});
    runTask(screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0499000222"), .timestamp = DateTime::now()}));
    QTRY_COMPARE(textOf(screen.find(QStringLiteral("callerName"))), QStringLiteral("Ola"));
    QQuickItem* badge = screen.find(QStringLiteral("statusBadge"));
    QVERIFY(badge);
    QVERIFY(!badge->isVisible());
}

void TestMainScreen::keyboard_data() {
    QTest::addColumn<QString>("face"); // popup, long popup, error, idle, history, long history, unset
    // "tab:<objectName>" tabs until it has the focus; "ring" rings a call;
    // "away" and "back" give the keyboard to another window and back.
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("action"); // "reached": Tab got there; "in view": and it is on screen
    QTest::newRow("Escape dismisses the caller") << "popup" << QStringList{"Escape"} << "dismissed";
    QTest::newRow("Escape, nothing to dismiss: slides out") << "idle" << QStringList{"Escape"} << "slid out";
    QTest::newRow("Tab to the rows, Enter opens the first")
        << "history" << QStringList{"tab:historyList", "Return"} << "opened Daniel Okafor";
    QTest::newRow("Down moves to the next row")
        << "history" << QStringList{"tab:historyList", "Down", "Return"} << "opened Margaret Chen";
    QTest::newRow("Tab reaches the customer's link")
        << "popup" << QStringList{"tab:callerBlock"} << "reached";
    QTest::newRow("Tab reaches an order's link") << "popup" << QStringList{"tab:orderCard1"} << "reached";
    QTest::newRow("Tab below the fold of a long popup: the link scrolled into view")
        << "long popup" << QStringList{"tab:orderCard1"} << "in view";
    QTest::newRow("Tab into a scrolled list: a row in view")
        << "long history" << QStringList{"tab:historyList"} << "in view";
    QTest::newRow("Tab to Retry, Enter presses it")
        << "error" << QStringList{"tab:retryButton", "Return"} << "retried";
    QTest::newRow("not set up: Enter on the status opens the settings")
        << "unset" << QStringList{"tab:statusArea", "Return"} << "settings";
    QTest::newRow("not set up: Space on the button opens the settings")
        << "unset" << QStringList{"tab:openSettingsButton", "Space"} << "settings";
    QTest::newRow("first start: the button has the keyboard")
        << "unset" << QStringList{"Space"} << "settings";
    // A ring replaces the face the keyboard was on; Enter then acts on the
    // caller's face, never on the hidden status line.
    QTest::newRow("a ring while on the status line: on the caller")
        << "idle" << QStringList{"tab:statusArea", "ring", "Return"} << "on the caller";
    QTest::newRow("a ring while in another window: on the caller on coming back")
        << "idle" << QStringList{"tab:statusArea", "away", "ring", "back", "Return"} << "on the caller";
    QTest::newRow("a ring while on a row: on the caller")
        << "history" << QStringList{"tab:historyList", "ring", "Space"} << "on the caller";
}

void TestMainScreen::keyboard() {
    QFETCH(QString, face);
    QFETCH(QStringList, keys);
    QFETCH(QString, action);
    Json configuration = config();
    if (face == u"unset") {
        configuration.erase("api_key");
    }
    FixedColorScheme scheme;
    ScreenFixture screen(configuration, scheme);
    int slidOut = 0;
    int settingsOpened = 0;
    QObject::connect(screen.model.get(), &MainScreenModel::slideOutWanted, [&] { ++slidOut; });
    QObject::connect(screen.model.get(), &MainScreenModel::settingsWanted, [&] { ++settingsOpened; });
    const auto ring = [&](const char* number) {
        runTask(screen.state->handleIncomingCall(
            IncomingCall{.phoneNumber = QString::fromLatin1(number), .timestamp = DateTime::now()}));
    };
    if (face == u"history") {
        ring("0412345678");
        ring("0298765432");
        screen.state->dismissPopup();
    } else if (face == u"long history") {
        // More rows than the window holds, the list scrolled to its end.
        for (int i = 0; i < 16; ++i) {
            ring(qPrintable(QStringLiteral("04000000%1").arg(i, 2, 10, QLatin1Char('0'))));
        }
        screen.state->dismissPopup();
        QQuickItem* list = screen.find(QStringLiteral("historyList"));
        QTRY_VERIFY(list->isVisible());
        QVERIFY(screen.settle());
        const qreal end = list->property("contentHeight").toReal() - list->height();
        QVERIFY(end > 128);
        list->setProperty("contentY", end);
    } else if (face == u"long popup") {
        // The narrowest window: the second order ends below the fold.
        screen.window->resize(int(screen.window->minimumWidth()), int(screen.window->minimumHeight()));
        const test_support::EdgeCaller edge = test_support::edgeCallers().front();
        _sim.control(QStringLiteral("answer"), {{"body", edge.answer.dump()}});
        runTask(screen.state->handleIncomingCall(edge.call));
        QVERIFY(screen.settle());
        QQuickItem* card = screen.find(QStringLiteral("orderCard1"));
        auto* flick = screen.find(QStringLiteral("content"))->property("contentItem").value<QQuickItem*>();
        QVERIFY(card && flick);
        QVERIFY(card->mapToItem(flick, QPointF(0, card->height())).y() > flick->height());
    } else if (face == u"popup") {
        ring("0412345678");
    } else if (face == u"error") {
        _sim.control(QStringLiteral("answer"), {{"status", 503}, {"reason", "Busy"}, {"body", "{}"}});
        ring("0412345678");
    }
    screen.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(screen.window));
    QVERIFY(screen.settle());
    const int requests = int(_sim.state()["requests"].size());
    int detailsOpened = 0;
    QObject::connect(screen.model.get(), &MainScreenModel::connectionDetailsWanted, [&] { ++detailsOpened; });
    // The program the user is in when they are not in ours.
    QWindow elsewhere;
    elsewhere.resize(200, 200);

    for (const QString& key : keys) {
        if (key.startsWith(u"tab:")) {
            QVERIFY2(tabTo(screen, key.mid(4)),
                     qPrintable(key.mid(4) + QStringLiteral(" not reached by Tab")));
            continue;
        }
        if (key == u"ring") {
            // A number the server has no page for: Enter on its name opens
            // nothing.
            ring("0400000001");
            QVERIFY(screen.settle());
            continue;
        }
        if (key == u"away" || key == u"back") {
            QWindow* to = key == u"away" ? &elsewhere : screen.window;
            to->show();
            to->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(to));
            QVERIFY(screen.settle());
            continue;
        }
        const QKeySequence sequence(key);
        QTest::keyClick(screen.window, Qt::Key(sequence[0].key()));
        QVERIFY(screen.settle());
    }
    QVERIFY(screen.settle());

    if (action == u"dismissed") {
        QVERIFY(!screen.state->showPopup());
    } else if (action == u"slid out") {
        QCOMPARE(slidOut, 1);
    } else if (action.startsWith(u"opened ")) {
        QVERIFY(screen.state->showPopup());
        QCOMPARE(textOf(screen.find(QStringLiteral("callerName"))), action.mid(7));
        // The keyboard moved with the user, off the hidden row.
        QTRY_VERIFY2(screen.window->activeFocusItem() && screen.window->activeFocusItem()->isVisible(),
                     qPrintable(screen.window->activeFocusItem()->objectName()));
    } else if (action == u"in view") {
        // Wholly inside the scrolled area that holds it, and the window.
        QQuickItem* focused = screen.window->activeFocusItem();
        QVERIFY(focused);
        const QRectF box = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
        QVERIFY2(box.top() >= 0 && box.bottom() <= screen.window->height(),
                 qPrintable(focused->objectName() + QStringLiteral(" is off screen")));
        for (QQuickItem* item = focused->parentItem(); item; item = item->parentItem()) {
            if (item->inherits("QQuickFlickable")) {
                const QRectF port = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
                QVERIFY2(port.contains(box),
                         qPrintable(focused->objectName() + QStringLiteral(" is scrolled away")));
                break;
            }
        }
    } else if (action == u"retried") {
        QVERIFY(QTest::qWaitFor([&] { return int(_sim.state()["requests"].size()) == requests + 1; }));
    } else if (action == u"settings") {
        QCOMPARE(settingsOpened, 1);
    } else if (action == u"on the caller") {
        QVERIFY(screen.state->showPopup());
        QCOMPARE(detailsOpened, 0);
        QVERIFY(!screen.find<QObject>(QStringLiteral("connectionDetailsDialog")));
        QQuickItem* focused = screen.window->activeFocusItem();
        QVERIFY(focused);
        QVERIFY2(focused->isVisible(), qPrintable(focused->objectName() + QStringLiteral(" is hidden")));
        QVERIFY(screen.find(QStringLiteral("callerPopup"))->isAncestorOf(focused));
        // The ringing caller, not one a hidden row reopened.
        QCOMPARE(screen.state->currentCall()->phoneNumber, QStringLiteral("0400000001"));
    }
}

void TestMainScreen::layoutHoldsUnderEdgeData_data() {
    QTest::addColumn<int>("caller");
    const std::vector<test_support::EdgeCaller> callers = test_support::edgeCallers();
    for (size_t i = 0; i < callers.size(); ++i) {
        QTest::newRow(callers[i].name) << int(i);
    }
}

// Long, missing and many: every text stays in its column and the window,
// every button in reach, and nothing in a row is drawn over its neighbour —
// in the popup, scrolled to its end, and in the history row afterwards.
void TestMainScreen::layoutHoldsUnderEdgeData() {
    QFETCH(int, caller);
    const test_support::EdgeCaller edge = test_support::edgeCallers().at(size_t(caller));
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    _sim.control(QStringLiteral("answer"), {{"body", edge.answer.dump()}});
    runTask(screen.state->handleIncomingCall(edge.call));
    QTRY_VERIFY(screen.find(QStringLiteral("content")) &&
                screen.find(QStringLiteral("content"))->isVisible());
    QVERIFY(screen.settle());
    QQuickItem* popup = screen.find(QStringLiteral("callerPopup"));
    QStringList faults = layoutFaults(popup, screen.window->width());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

    // A popup longer than the window scrolls, with its scroll bar shown.
    QQuickItem* content = screen.find(QStringLiteral("content"));
    auto* flick = content->property("contentItem").value<QQuickItem*>();
    QVERIFY(flick);
    QQuickItem* bar = nullptr;
    for (QQuickItem* child : content->childItems()) {
        if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Vertical) {
            bar = child;
        }
    }
    QVERIFY(bar);
    const bool overflows = flick->property("contentHeight").toReal() > flick->height();
    // The handle fades in and out (Fusion's bar is drawn by its handle alone).
    auto* handle = bar->property("contentItem").value<QQuickItem*>();
    QTRY_COMPARE(handle->opacity() > 0, overflows);
    if (overflows) {
        flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
        QVERIFY(screen.settle());
        faults = layoutFaults(popup, screen.window->width());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    screen.state->dismissPopup();
    QTRY_VERIFY(screen.find(QStringLiteral("historyRow0")));
    QVERIFY(screen.settle());
    faults = layoutFaults(screen.find(QStringLiteral("idleView")), screen.window->width());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// A new call adds one row at the top; the rows already there stay the same
// objects, and the list keeps its place.
void TestMainScreen::historyRowsStayAsTheyAre() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    for (const char* number : {"0412345678", "0298765432", "0400555019"}) {
        runTask(screen.state->handleIncomingCall(
            IncomingCall{.phoneNumber = QString::fromLatin1(number), .timestamp = DateTime::now()}));
    }
    screen.state->dismissPopup();
    QTRY_VERIFY(screen.find(QStringLiteral("historyRow2")));
    QAbstractItemModel* rows = screen.model->history();
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QQuickItem* oldest = screen.find(QStringLiteral("historyRow2"));
    QCOMPARE(oldest->property("name").toString(), QStringLiteral("Margaret Chen"));

    runTask(screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0411000111"), .timestamp = DateTime::now()}));
    screen.state->dismissPopup();
    QTRY_COMPARE(rows->rowCount(), 4);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 0);
    QTRY_COMPARE(screen.find(QStringLiteral("historyRow3")), oldest);

    // The same caller again: their row moves to the top, the others stay.
    runTask(screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0412345678"), .timestamp = DateTime::now()}));
    QTRY_COMPARE(rows->rowCount(), 4);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(rows->index(0, 0).data(CallHistoryModel::NameRole).toString(), QStringLiteral("Margaret Chen"));

    // Ages are read afresh while the window is on screen.
    QCOMPARE(rows->index(0, 0).data(CallHistoryModel::TimeAgoRole).toString(), QStringLiteral("Just now"));
    QSignalSpy changedAges(rows, &QAbstractItemModel::dataChanged);
    QVERIFY(screen.model->onScreen());
    screen.model->history()->refreshAges();
    QCOMPARE(changedAges.size(), 1);
    QCOMPARE(changedAges.first().at(2).value<QList<int>>(), QList<int>{CallHistoryModel::TimeAgoRole});
}

void TestMainScreen::settingsSwitchFits_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

// The switch on the settings page, the narrowest window: its track wholly
// inside the window, and Tab to it scrolls it into view.
void TestMainScreen::settingsSwitchFits() {
    QFETCH(QString, theme);
    FixedColorScheme scheme;
    ScreenFixture screen(config(qPrintable(theme)), scheme);
    screen.window->resize(int(screen.window->minimumWidth()), int(screen.window->minimumHeight()));
    screen.settings->openWith(screen.state->config());
    QTRY_VERIFY(screen.find(QStringLiteral("settingsScreen")) &&
                screen.find(QStringLiteral("settingsScreen"))->isVisible());
    screen.window->requestActivate();
    QVERIFY(screen.settle());
    auto* control = screen.find(QStringLiteral("autoPopupSwitch"));
    QVERIFY(control);
    auto* track = control->property("indicator").value<QQuickItem*>();
    QVERIFY(track);
    const auto sceneBox = [](QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    const QRectF column = sceneBox(control->parentItem());
    QVERIFY2(sceneBox(control).contains(sceneBox(track)), "the track sticks out of the switch");
    QVERIFY2(column.contains(sceneBox(control)), "the switch sticks out of its row");
    QVERIFY(sceneBox(control).right() <= screen.window->width());

    // Below the fold in the short window; Tab brings it up.
    auto* flick = screen.find(QStringLiteral("settingsScroll"))->property("contentItem").value<QQuickItem*>();
    const QRectF port = sceneBox(flick);
    QVERIFY(!port.contains(sceneBox(control)));
    QVERIFY(tabTo(screen, QStringLiteral("autoPopupSwitch")));
    QVERIFY(control->hasActiveFocus());
    QVERIFY2(port.contains(sceneBox(control)), qPrintable(QStringLiteral("switch at %1, page shows %2 to %3")
                                                              .arg(sceneBox(control).top())
                                                              .arg(port.top())
                                                              .arg(port.bottom())));
}

namespace {
// The contrast ratio of two colours, as the web's accessibility guidelines
// define it: 3 or more tells a ring from what is next to it.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QQuickItem* ringOf(QQuickItem* control) {
    for (QQuickItem* child : control->childItems()) {
        if (child->objectName() == u"focusRing") {
            return child;
        }
    }
    return nullptr;
}
} // namespace

void TestMainScreen::focusRingStandsOut_data() {
    QTest::addColumn<QString>("control"); // the details' filled button, the settings' dropdown
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("highContrast");
    for (const char* control : {"details button", "settings dropdown"}) {
        QTest::addRow("%s, light", control) << control << false << false;
        QTest::addRow("%s, dark", control) << control << true << false;
        QTest::addRow("%s, high contrast", control) << control << false << true;
        QTest::addRow("%s, dark high contrast", control) << control << true << true;
    }
}

// The control the keyboard is on wears a ring in the text colour that
// stands out, in every palette, from what lies on either side of it: the
// dialog or page outside; inside, the band between ring and control (or the
// control's fill). The connection details open with it on their first
// button.
void TestMainScreen::focusRingStandsOut() {
    QFETCH(QString, control);
    QFETCH(bool, dark);
    QFETCH(bool, highContrast);
    FixedColorScheme scheme;
    scheme.dark = dark;
    scheme.highContrast = highContrast;
    ScreenFixture screen(config(), scheme);
    screen.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(screen.window));
    QQuickItem* focused = nullptr;
    if (control == u"details button") {
        screen.model->openConnectionDetails();
        auto* copy = screen.find(QStringLiteral("copyDetailsButton"));
        QTRY_VERIFY(copy && copy->hasActiveFocus());
        QVERIFY(screen.settle());
        QVERIFY(ringOf(copy));
        QVERIFY2(ringOf(copy)->isVisible(), "no ring on the first focus");
        QVERIFY(tabTo(screen, QStringLiteral("closeDetailsButton")));
        focused = screen.find(QStringLiteral("closeDetailsButton"));
        QVERIFY(focused->property("filled").toBool());
    } else {
        screen.settings->openWith(screen.state->config());
        QTRY_VERIFY(screen.find(QStringLiteral("settingsScreen")) &&
                    screen.find(QStringLiteral("settingsScreen"))->isVisible());
        QVERIFY(screen.settle());
        QVERIFY(tabTo(screen, QStringLiteral("themeBox")));
        focused = screen.find(QStringLiteral("themeBox"));
    }
    QVERIFY(screen.settle());
    QQuickItem* ring = ringOf(focused);
    QVERIFY2(ring && ring->isVisible(), "no ring");
    const auto borderColour = [](QQuickItem* item) {
        return item->property("border").value<QObject*>()->property("color").value<QColor>();
    };
    QQuickItem* gap = nullptr;
    for (QQuickItem* child : ring->childItems()) {
        gap = child->objectName() == u"focusGap" ? child : gap;
    }
    QObject* palette = focused->property("colours").value<QObject*>();
    QCOMPARE(palette->property("highContrast").toBool(), highContrast);
    const QColor ringColour = borderColour(ring);
    const QColor inside = gap ? borderColour(gap) : focused->property("fill").value<QColor>();
    const QColor outside =
        palette->property(control == u"details button" ? "surface" : "background").value<QColor>();
    QVERIFY2(contrast(ringColour, inside) >= 3,
             qPrintable(ringColour.name() + QStringLiteral(" against ") + inside.name()));
    QVERIFY2(contrast(ringColour, outside) >= 3,
             qPrintable(ringColour.name() + QStringLiteral(" against ") + outside.name()));
}

void TestMainScreen::hintsAreNotValues_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("highContrast");
    QTest::newRow("light") << false << false;
    QTest::newRow("dark") << true << false;
    QTest::newRow("high contrast") << false << true;
    QTest::newRow("dark high contrast") << true << true;
}

// An empty field's hint ("101") is plainly not a value: in italics, in the
// hint colour, where a typed value stands upright in the text colour; in
// high contrast the hint still reads (4.5:1 on the field).
void TestMainScreen::hintsAreNotValues() {
    QFETCH(bool, dark);
    QFETCH(bool, highContrast);
    FixedColorScheme scheme;
    scheme.dark = dark;
    scheme.highContrast = highContrast;
    Json unset = config();
    unset.erase("my_extension");
    ScreenFixture screen(unset, scheme);
    screen.settings->openWith(screen.state->config());
    QTRY_VERIFY(screen.find(QStringLiteral("settingsScreen")) &&
                screen.find(QStringLiteral("settingsScreen"))->isVisible());
    QVERIFY(screen.settle());
    QQuickItem* field = screen.find(QStringLiteral("extensionField"));
    QCOMPARE(field->property("text").toString(), QString());
    QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("101"));
    QObject* palette = field->property("colours").value<QObject*>();
    const QColor hint = field->property("placeholderTextColor").value<QColor>();
    const QColor typed = field->property("color").value<QColor>();
    const QColor fill = palette->property("surface").value<QColor>();
    QVERIFY(field->property("font").value<QFont>().italic());
    QVERIFY(hint != typed);
    if (highContrast) {
        QVERIFY2(contrast(hint, fill) >= 4.5, qPrintable(hint.name() + QStringLiteral(" on ") + fill.name()));
    }

    field->setProperty("text", QStringLiteral("201"));
    QVERIFY(!field->property("font").value<QFont>().italic());
}

// A name cut with "…" shows itself whole in a tooltip under the pointer; one
// that fits shows none.
void TestMainScreen::cutLineShowsWholeOnHover() {
    const test_support::EdgeCaller edge = test_support::edgeCallers().front();
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    _sim.control(QStringLiteral("answer"), {{"body", edge.answer.dump()}});
    runTask(screen.state->handleIncomingCall(edge.call));
    QTRY_VERIFY(screen.find(QStringLiteral("callerName")) &&
                screen.find(QStringLiteral("callerName"))->isVisible());
    QVERIFY(screen.settle());
    const auto hover = [&](QQuickItem* item) {
        QTest::mouseMove(screen.window,
                         item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    };
    // The one tooltip the attached ToolTip shares, made when first wanted.
    const auto tip = [&]() -> QObject* {
        for (QObject* child : screen.engine.children()) {
            if (child->inherits("QQuickToolTip") && child->property("opened").toBool()) {
                return child;
            }
        }
        return nullptr;
    };

    QQuickItem* name = screen.find(QStringLiteral("callerName"));
    QVERIFY(name->property("truncated").toBool());
    hover(name);
    QTRY_VERIFY(tip());
    QCOMPARE(tip()->property("text").toString(),
             QString::fromStdString(edge.answer.at("customer").at("name").get<std::string>()));
    // Outside text: drawn as it is, never as markup.
    QCOMPARE(tip()->property("contentItem").value<QObject*>()->property("textFormat").toInt(),
             int(Qt::PlainText));

    QQuickItem* phone = screen.find(QStringLiteral("phoneFieldText"));
    QVERIFY(!phone->property("truncated").toBool());
    hover(phone);
    QTRY_VERIFY(!tip());
    QTest::qWait(700); // longer than the tooltip's delay: none comes
    QVERIFY(!tip());
}

void TestMainScreen::historyNotSavedNotice_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("systemDark");
    QTest::newRow("light") << "light" << false;
    QTest::newRow("dark") << "dark" << false;
    QTest::newRow("high contrast") << "high-contrast" << false;
    QTest::newRow("high contrast, dark") << "high-contrast" << true;
}

// The calls cannot be saved, in a data folder of a long path: the idle
// view says so with the path, readable in every theme, within the window
// at its narrowest, reached by Tab, and named whole for a screen reader;
// gone once a save works again.
void TestMainScreen::historyNotSavedNotice() {
    QFETCH(QString, theme);
    QFETCH(bool, systemDark);
    FixedColorScheme scheme;
    scheme.dark = systemDark;
    const QString folder =
        QStringLiteral("a-folder-name-of-sixty-letters-with-no-blank-in-it-anywhere-at-all");
    ScreenFixture screen(config(qPrintable(theme)), scheme,
                         QStringList{folder, folder + folder + folder, folder}.join(QLatin1Char('/')));
    screen.window->resize(int(screen.window->minimumWidth()), int(screen.window->minimumHeight()));
    const QString path = screen.directory() + QStringLiteral("/call_history.json");
    // A folder where the file goes: the writes fail, for root too.
    QVERIFY(QDir().mkdir(path));
    runTask(screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0412345678"), .timestamp = DateTime::now()}));
    screen.state->dismissPopup();
    QQuickItem* notice = screen.find(QStringLiteral("historyNotice"));
    QVERIFY(notice);
    QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 5000);
    QVERIFY(screen.settle());
    const QString text = textOf(screen.find(QStringLiteral("historyNoticeText")));
    QCOMPARE(text, QStringLiteral("Calls cannot be saved to ") + path +
                       QStringLiteral(" (Is a directory). They are kept while Tolvane Pindrel runs and saved "
                                      "as soon as the file can be written again."));
    // A screen reader reads it whole, as an alert.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(notice);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::AlertMessage);
    QCOMPARE(accessible->text(QAccessible::Name), text);
    QStringList faults = layoutFaults(screen.find(QStringLiteral("idleView")), screen.window->width());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    // The history's rows start below it.
    QQuickItem* list = screen.find(QStringLiteral("historyList"));
    QVERIFY(list->mapToScene(QPointF(0, 0)).y() >= notice->mapToScene(QPointF(0, notice->height())).y());

    // The text on the notice's tint over the page.
    QObject* colours = screen.find(QStringLiteral("idleView"))->property("colours").value<QObject*>();
    QVERIFY(colours);
    const QColor tint = notice->property("color").value<QColor>();
    const QColor page = colours->property("background").value<QColor>();
    const auto mix = [&](double t, double p) { return t * tint.alphaF() + p * (1 - tint.alphaF()); };
    const QColor fill =
        QColor::fromRgbF(float(mix(tint.redF(), page.redF())), float(mix(tint.greenF(), page.greenF())),
                         float(mix(tint.blueF(), page.blueF())));
    const QColor ink = colours->property("textPrimary").value<QColor>();
    QVERIFY2(AppTheme::contrast(ink.rgb(), fill.rgb()) >= 4.5,
             qPrintable(ink.name() + QStringLiteral(" on ") + fill.name()));

    screen.window->requestActivate();
    QVERIFY(tabTo(screen, QStringLiteral("historyNotice")));

    // A save that works takes it away.
    QVERIFY(QDir().rmdir(path));
    runTask(screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0298765432"), .timestamp = DateTime::now()}));
    screen.state->dismissPopup();
    QVERIFY(QTest::qWaitFor([&] { return !screen.state->historySaveFailure(); }, 5000));
    QVERIFY(screen.settle());
    QVERIFY(screen.find(QStringLiteral("idleView"))->isVisible());
    QVERIFY(!notice->isVisible());
    // The keyboard moved on from it.
    QVERIFY(screen.window->activeFocusItem() && screen.window->activeFocusItem()->isVisible());
    QCOMPARE(CallHistoryStore(screen.directory()).load().size(), 2);
}

void TestMainScreen::ringIsToldOnce_data() {
    QTest::addColumn<QStringList>("rings");  // numbers, each with "|<the phone system's name>" or not
    QTest::addColumn<int>("answerDelayMs");  // how long the server takes over the details
    QTest::addColumn<QStringList>("told");   // what a screen reader is told, in order
    QTest::addColumn<bool>("beforeDetails"); // told while the details still load
    const QString margaret = QStringLiteral("Incoming Call from Margaret Chen, 0412 345 678");
    QTest::newRow("named by the server, once the details are in")
        << QStringList{"0412345678"} << 0 << QStringList{margaret} << false;
    QTest::newRow("named by the phone system: at once")
        << QStringList{"0400000001|Eve Park"} << 1000
        << QStringList{"Incoming Call from Eve Park, 0400 000 001"} << true;
    QTest::newRow("named by nobody: the number")
        << QStringList{"0400000001"} << 0 << QStringList{"Incoming Call from 0400 000 001"} << false;
    QTest::newRow("details slower than the wait: the number, not told again")
        << QStringList{"0412345678"} << MainScreenModel::ringNameWaitMs + 1500
        << QStringList{"Incoming Call from 0412 345 678"} << true;
    QTest::newRow("a second caller while the first is up")
        << QStringList{"0412345678", "0298765432"} << 0
        << QStringList{margaret, "Incoming Call from Daniel Okafor, 0298 765 432"} << false;
    QTest::newRow("the same caller rings again")
        << QStringList{"0412345678", "0412345678"} << 0 << QStringList{margaret, margaret} << false;
}

// A screen reader is told of every ring once, with the caller's name when
// anybody gave one, through a notification it speaks without the keyboard
// moving (the desktop tests hear Orca speak it); a caller reopened from the
// history is not a ring.
void TestMainScreen::ringIsToldOnce() {
    QFETCH(QStringList, rings);
    QFETCH(int, answerDelayMs);
    QFETCH(QStringList, told);
    QFETCH(bool, beforeDetails);
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    QQuickItem* notice = screen.find(QStringLiteral("ringNotice"));
    QVERIFY(notice);
    QVERIFY(!notice->isVisible());

    // What the notice said each time it was shown, and whether the details
    // were still loading then.
    QStringList heard;
    QList<bool> loading;
    QObject::connect(notice, &QQuickItem::visibleChanged, notice, [&] {
        if (!notice->isVisible()) {
            return;
        }
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(notice);
        QVERIFY(spoken);
        QCOMPARE(spoken->role(), QAccessible::Notification);
        heard << spoken->text(QAccessible::Name);
        loading << screen.state->isLoading();
    });

    const QDateTime now = QDateTime::currentDateTime();
    for (qsizetype i = 0; i < rings.size(); ++i) {
        const QStringList parts = rings[i].split(QLatin1Char('|'));
        if (answerDelayMs > 0) {
            _sim.control(QStringLiteral("answer"), {{"delay_ms", answerDelayMs}});
        }
        // Ten seconds apart: a ring is not taken for a repeat of the last.
        IncomingCall call{.phoneNumber = parts[0],
                          .callerName = parts.size() > 1 ? std::optional(parts[1]) : std::nullopt,
                          .timestamp = DateTime(now.addSecs(10 * (i - rings.size())))};
        runTask(screen.state->handleIncomingCall(call));
        QTRY_COMPARE(heard.size(), i + 1);
    }
    QVERIFY(screen.settle());
    QTest::qWait(100);
    QCOMPARE(heard, told);
    QCOMPARE(loading.front(), beforeDetails);
    QVERIFY(notice->isVisible());

    // Put away, the notice goes; a caller reopened from the history is not
    // told again.
    screen.model->dismiss();
    QTRY_VERIFY(!notice->isVisible());
    QQuickItem* row = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (row = screen.find(QStringLiteral("historyRow0"))) != nullptr; }));
    screen.click(row);
    QTRY_VERIFY(screen.find(QStringLiteral("callerPopup"))->isVisible());
    QVERIFY(screen.settle());
    QVERIFY(!notice->isVisible());
    QCOMPARE(heard.size(), told.size());
}

namespace {

// Every object of the scene below `item`: its QObject children and its
// child items (a view's delegates have no QObject parent to be found by).
void collectObjects(QObject* object, QSet<QObject*>& found) {
    if (!object || found.contains(object)) {
        return;
    }
    found.insert(object);
    for (QObject* child : object->children()) {
        collectObjects(child, found);
    }
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        for (QQuickItem* child : item->childItems()) {
            collectObjects(child, found);
        }
    }
}

} // namespace

// The popup is made once and filled for each caller: a ring, whatever the
// caller has (orders, item lines, earlier calls, or none), makes and
// destroys no object of the scene — making them is what a ringing call
// would otherwise wait for.
void TestMainScreen::ringMakesNoItem() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    QQuickItem* popup = screen.find(QStringLiteral("callerPopup"));
    QVERIFY(popup);
    const QDateTime now = QDateTime::currentDateTime();
    int ring = 0;
    const auto rings = [&](const QString& number, const QString& name) {
        // A minute apart: a ring is not taken for a repeat of the last.
        runTask(screen.state->handleIncomingCall(
            IncomingCall{.phoneNumber = number, .timestamp = DateTime(now.addSecs(60 * ++ring))}));
        // Filled once the details are in (or failed): the indicator is gone.
        return QTest::qWaitFor([&] {
                   return textOf(screen.find(QStringLiteral("callerName"))) == name &&
                          !screen.find(QStringLiteral("loadingIndicator"))->isVisible();
               }) &&
               screen.settle();
    };
    // The first ring shows the loading indicator for the first time.
    QVERIFY(rings(QStringLiteral("0412345678"), QStringLiteral("Margaret Chen")));
    QVERIFY(screen.find(QStringLiteral("orderCard1")));

    QSet<QObject*> made;
    collectObjects(popup, made);
    QList<QPointer<QObject>> kept(made.cbegin(), made.cend());
    const struct {
        QString number;
        QString name;
    } callers[] = {
        {QStringLiteral("+61355501234"), QStringLiteral("Harbour Cafe Supplies")}, // two lines, calls
        {QStringLiteral("0298765432"), QStringLiteral("Daniel Okafor")},           // one order, no calls
        {QStringLiteral("0400999001"), QStringLiteral("Unknown Caller")}, // the server fails: the error
        {QStringLiteral("0412345678"), QStringLiteral("Margaret Chen")},
    };
    for (const auto& caller : callers) {
        if (caller.name == u"Unknown Caller") {
            _sim.control(QStringLiteral("answer"), {{"status", 503}, {"reason", "Busy"}, {"body", "{}"}});
        }
        QVERIFY2(rings(caller.number, caller.name), qPrintable(caller.name));
        QSet<QObject*> now;
        collectObjects(popup, now);
        QVERIFY2(
            std::all_of(kept.cbegin(), kept.cend(), [](const QPointer<QObject>& o) { return !o.isNull(); }),
            qPrintable(caller.name + QStringLiteral(": an object of the popup was destroyed")));
        QVERIFY2(now.size() == made.size(),
                 qPrintable(caller.name +
                            QStringLiteral(": %1 objects, were %2").arg(now.size()).arg(made.size())));
    }
    // Filled for the last caller as for the first.
    QCOMPARE(textOf(screen.find(QStringLiteral("callerName"))), QStringLiteral("Margaret Chen"));
    QVERIFY(screen.find(QStringLiteral("orderCard1"))->isVisible());
}

// A window coming on screen draws its first image with what was worked out
// when it came; what changes meanwhile follows that image, and is not lost:
// a popup put away just then does not stay on screen.
void TestMainScreen::changeWhileFirstImageIsDrawnFollows() {
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    screen.window->hide();
    QTRY_VERIFY(!screen.model->onScreen());

    // A caller reopened while the window is away (no ring: nothing else is
    // due to refresh the screen), and put away again as the window comes.
    screen.state->showHistoryEntry(CallHistoryEntry{.phoneNumber = QStringLiteral("0412345678"),
                                                    .callerName = QStringLiteral("Margaret Chen"),
                                                    .timestamp = DateTime::now()});
    bool putAway = false;
    QObject::connect(screen.model.get(), &MainScreenModel::popupChanged, screen.window, [&] {
        if (!putAway) {
            putAway = true;
            screen.state->dismissPopup();
        }
    });
    screen.window->show();
    QTRY_VERIFY(putAway);
    QTRY_VERIFY(screen.find(QStringLiteral("idleView"))->isVisible());
    QVERIFY(!screen.find(QStringLiteral("callerPopup"))->isVisible());
}

QTEST_MAIN(TestMainScreen)
#include "tst_main_screen.moc"

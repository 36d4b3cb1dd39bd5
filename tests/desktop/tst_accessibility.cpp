// What a screen reader finds on each face of the window: the real scene on
// a private X server, its tree read back from the AT-SPI registry of the
// test session (at-spi2-core) by tests/desktop/atspi_tree.py (pyatspi).
#include "support/edge_callers.h"
#include "support/screen_fixture.h"
#include "support/simulator.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>

using test_support::runTask;

// Brings a real window to a given face, lets a separate Python process read the accessibility tree
// of this very process, and checks the nodes that come back. tree(), everyControlNamed() and the
// first half of keyNeverRead() share one cached reading for each face through treeOf(); focus()
// and the rest of keyNeverRead() build a screen of their own, because they change it.
class TestAccessibility : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void tree_data();
    void tree();
    void everyControlNamed_data();
    void everyControlNamed();
    void keyNeverRead();
    void focus_data();
    void focus();

private:
    // One line per shown object: role, name, actions, states, description.
    struct Node {
        // Filled by position in readTree(), so the order of the fields has to follow the columns
        // the Python script prints.
        QString role;
        QString name;
        // Comma-separated, as are the states; the tests split them and compare whole words.
        QString actions;
        QString states;
        QString description;
        QString text; // an editable field's
    };
    // The tree of each face, read once.
    const QList<Node>& treeOf(const QString& face);
    // Keyed by face. treeOf() hands out references into this hash, and a later insertion may move
    // its entries, so a test must be done with one face before it asks for another.
    QHash<QString, QList<Node>> _trees;
    QList<Node> readTree() {
        QProcess reader;
        reader.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(TOLVANE_ATSPI_TREE), QString::number(QCoreApplication::applicationPid())});
        // The program answers the reader's questions from its event loop,
        // so the loop runs while the reader works.
        if (!QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 30000)) {
            // After 30 seconds the reader is ended, and what it had printed by then is still
            // parsed below.
            reader.kill();
            reader.waitForFinished();
        }
        // Complaints of the script are shown as warnings but fail nothing by themselves; a reading
        // without nodes is caught by the tests.
        const QString err = QString::fromUtf8(reader.readAllStandardError());
        if (!err.isEmpty()) {
            qWarning().noquote() << err;
        }
        QList<Node> nodes;
        for (const QString& line :
             QString::fromUtf8(reader.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList f = line.split(QLatin1Char('\t'));
            // A line counts only with exactly seven tab-separated columns, the first of which is
            // not kept. The empty string that split() leaves after a final newline has one column
            // and drops out here.
            if (f.size() == 7) {
                nodes.append({f[1], f[2], f[3], f[4], f[5], f[6]});
            }
        }
        return nodes;
    }
    // The accessibility bridge tells the bus of new items after the frame
    // that shows them, and the connection details rebuild their rows every
    // second: read until two readings agree, and keep the fullest.
    QList<Node> readSettled() {
        // nodes is the fullest reading so far, last the size of the latest one. Readings agree
        // when their counts are equal; the contents are not compared. With counts of 40, 52, 50
        // and 50 the loop ends at the second 50 and the reading of 52 is returned.
        QList<Node> nodes = readTree();
        qsizetype last = nodes.size();
        // The limit is looked at only between readings, so a slow reading can run past the five
        // seconds. When it expires, the fullest reading is returned without two having agreed.
        for (const QDeadlineTimer deadline(5000); !deadline.hasExpired();) {
            // Waits with the event loop running, so the window can go on drawing and the bridge
            // can report new items.
            QTest::qWait(100);
            QList<Node> again = readTree();
            const bool same = again.size() == last;
            // Taken after the comparison above, which needs the previous count, and before the
            // move below, which may empty the list.
            last = again.size();
            if (again.size() > nodes.size()) {
                nodes = std::move(again);
            }
            if (same) {
                break;
            }
        }
        return nodes;
    }
    // The settings each screen starts with. The key is the simulator's own and is what
    // keyNeverRead() searches for; a popup duration of 0 is the one the settings page offers as
    // "Never".
    Json config() const {
        return {{"api_base_url", _sim.baseUrl().toStdString()},
                {"threecx_ws_url", _sim.wsUrl().toStdString()},
                {"api_key", Simulator::defaultKey.toStdString()},
                {"my_extension", "201"},
                {"call_alert_mode", "window"},
                {"popup_duration_seconds", 0}};
    }

    // One simulator serves the whole run: initTestCase() starts it and init() resets it.
    Simulator _sim;
};

void TestAccessibility::initTestCase() {
    QVERIFY(_sim.start());
    // The accessibility bus, as a desktop session starts it; Qt joins it
    // when it appears on the session bus.
    QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                       QStringLiteral("org.a11y.Bus"));
    // Asking for the address also proves that the accessibility bus can be reached. Without a
    // valid answer the run stops here with the D-Bus error, instead of each test failing on an
    // empty tree.
    const QDBusReply<QString> address = bus.call(QStringLiteral("GetAddress"));
    QVERIFY2(address.isValid(), qPrintable(address.error().message()));
    // Gives the event loop a moment, in which Qt can notice the bus and join it before the first
    // window is made.
    QTest::qWait(200);
}

// Qt Test calls this before each data row, so the reset comes ahead of the answers that treeOf()
// and focus() set for their callers.
void TestAccessibility::init() {
    _sim.control(QStringLiteral("reset"));
}

// Each row asks for one object on one face. The face picks the branch in treeOf(), the role must
// be equal, the name needs only to start as given, and an empty action leaves the actions
// unchecked.
void TestAccessibility::tree_data() {
    QTest::addColumn<QString>("face"); // popup, idle, unsaved (idle, calls not saved), details, settings
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("name");   // the start of its name
    QTest::addColumn<QString>("action"); // one of its actions ("SetFocus": it takes the focus)

    // The caller, with the data of the long edge case.
    // Told at once by the phone system's name, before the details are in.
    QTest::newRow("the ring, announced with the caller") << "popup"
                                                         << "notification"
                                                         << "Incoming Call from Bartholomew F., +441632960961"
                                                         << "";
    QTest::newRow("title") << "popup"
                           << "heading"
                           << "Incoming Call"
                           << "";
    QTest::newRow("the details' scroll bar") << "popup"
                                             << "scroll bar"
                                             << "Caller details"
                                             << "";
    QTest::newRow("tag banner") << "popup"
                                << "label"
                                << "Tag: PRIORITY ACCOUNT"
                                << "";
    QTest::newRow("caller, a link to the customer") << "popup"
                                                    << "link"
                                                    << "Bartholomew Fitzgerald"
                                                    << "Press";
    // Stops after the country code; as the name is compared by its start, the rest of the number
    // is not checked by this row.
    QTest::newRow("phone") << "popup"
                           << "label"
                           << "Phone: +44"
                           << "";
    QTest::newRow("copy phone") << "popup"
                                << "push button"
                                << "Copy phone"
                                << "Press";
    QTest::newRow("e-mail") << "popup"
                            << "label"
                            << "E-mail: bartholomew"
                            << "";
    QTest::newRow("spend chip") << "popup"
                                << "label"
                                << "4321 orders"
                                << "";
    QTest::newRow("orders heading") << "popup"
                                    << "heading"
                                    << "Recent Orders"
                                    << "";
    QTest::newRow("order card, a link") << "popup"
                                        << "link"
                                        << "Order #10004001, awaiting_supplier"
                                        << "Press";
    QTest::newRow("earlier call") << "popup"
                                  << "label"
                                  << "Called about the delayed sideboard"
                                  << "";
    QTest::newRow("calls figure") << "popup"
                                  << "label"
                                  << "Calls: 123456"
                                  << "";
    QTest::newRow("agent figure") << "popup"
                                  << "label"
                                  << "Last Agent: Maximilian-Alexander"
                                  << "";
    QTest::newRow("sentiment figure") << "popup"
                                      << "label"
                                      << "Sentiment: Negative"
                                      << "";
    QTest::newRow("dismiss") << "popup"
                             << "push button"
                             << "Dismiss"
                             << "Press";
    QTest::newRow("minimize") << "popup"
                              << "push button"
                              << "Minimize"
                              << "Press";

    // Between calls.
    QTest::newRow("status, opens the details") << "idle"
                                               << "push button"
                                               << "Connected to #201"
                                               << "Press";
    QTest::newRow("recent calls") << "idle"
                                  << "list"
                                  << "Recent calls"
                                  << "";
    // This caller rings after the twelve plain numbers that treeOf() puts into the history of the
    // idle face.
    QTest::newRow("history row") << "idle"
                                 << "list item"
                                 << "Bartholomew Fitzgerald"
                                 << "SetFocus";
    QTest::newRow("close to tray") << "idle"
                                   << "push button"
                                   << "Close to tray"
                                   << "Press";
    // The name is cut at the first slash of the path, because the rest is the directory of the
    // fixture and not known here.
    QTest::newRow("calls not saved, an alert") << "unsaved"
                                               << "alert"
                                               << "Calls cannot be saved to /"
                                               << "SetFocus";

    // The connection details.
    QTest::newRow("details title") << "details"
                                   << "heading"
                                   << "Connection details"
                                   << "";
    // Ends before the port, which belongs to the running simulator.
    QTest::newRow("details row") << "details"
                                 << "label"
                                 << "Server: ws://127.0.0.1:"
                                 << "";
    QTest::newRow("copy details") << "details"
                                  << "push button"
                                  << "Copy details"
                                  << "Press";

    // The settings page.
    QTest::newRow("settings title") << "settings"
                                    << "heading"
                                    << "Settings"
                                    << "";
    QTest::newRow("config code") << "settings"
                                 << "password text"
                                 << "Config code"
                                 << "SetFocus";
    // Only the role and the name are looked at here; that the content is masked is checked by
    // keyNeverRead().
    QTest::newRow("API key") << "settings"
                             << "password text"
                             << "API Key"
                             << "SetFocus";
    QTest::newRow("server URL") << "settings"
                                << "text"
                                << "Server URL"
                                << "";
    QTest::newRow("theme") << "settings"
                           << "combo box"
                           << "Theme"
                           << "SetFocus";
    QTest::newRow("auto-popup") << "settings"
                                << "check box"
                                << "Auto-popup on incoming call"
                                << "Toggle";
    QTest::newRow("save") << "settings"
                          << "push button"
                          << "Save"
                          << "Press";
}

const QList<TestAccessibility::Node>& TestAccessibility::treeOf(const QString& face) {
    // The rows of a face share one reading: building it takes a new screen, a call and at least
    // two runs of the Python reader.
    if (_trees.contains(face)) {
        return _trees[face];
    }
    // Declared before the screen built on it, so that it is destroyed after it.
    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    (void)QTest::qWaitFor([&] { return screen.state->connectionStatus() == ConnectionStatus::connected; },
                          5000);
    // Has to be in place before the call below, whose failed save is what the "unsaved" face
    // shows.
    if (face == u"unsaved") {
        // A folder where the history's file goes: its writes fail.
        QDir().mkdir(screen.directory() + QStringLiteral("/call_history.json"));
    }
    if (face == u"idle") {
        // Earlier callers, more than the list shows: it scrolls.
        for (int i = 0; i < 12; ++i) {
            // Numbers 0400000000 to 0400000011: the counter is padded to two digits, so the twelve
            // differ and have the same length.
            runTask(screen.state->handleIncomingCall(
                IncomingCall{.phoneNumber = QStringLiteral("04000000%1").arg(i, 2, 10, QLatin1Char('0')),
                             .timestamp = DateTime::now()}));
        }
    }
    // The first edge caller is the one whose name, orders and figures tree_data() spells out;
    // another one at the front would break those rows.
    const test_support::EdgeCaller edge = test_support::edgeCallers().front();
    // The simulator's answer is set before the call is handled, so it is there when the caller is
    // looked up.
    _sim.control(QStringLiteral("answer"), {{"body", edge.answer.dump()}});
    runTask(screen.state->handleIncomingCall(edge.call));
    // "popup" has no branch, since the call just handled leaves the screen on that face.
    // "settings" opens its page without dismissing the popup first, while "idle", "unsaved" and
    // "details" put the popup away.
    if (face == u"idle") {
        screen.state->dismissPopup();
    } else if (face == u"unsaved") {
        (void)QTest::qWaitFor([&] { return screen.state->historySaveFailure().has_value(); }, 5000);
        screen.state->dismissPopup();
    } else if (face == u"settings") {
        // Opened with the configuration in use, so the API Key field holds the simulator's key
        // when the tree is read.
        screen.settings->openWith(screen.state->config());
    } else if (face == u"details") {
        screen.state->dismissPopup();
        screen.model->openConnectionDetails();
    }
    // QFAIL would not compile in a function that returns a reference, so the failure is recorded
    // by hand. The reading goes on and is cached even then.
    if (!screen.settle()) {
        QTest::qFail("the screen kept drawing", __FILE__, __LINE__);
    }
    // Read while the screen still exists, as it goes away when this function returns. The right
    // side is evaluated first, so no reference into the hash is held while the event loop runs.
    return _trees[face] = readSettled();
}

void TestAccessibility::tree() {
    QFETCH(QString, face);
    QFETCH(QString, role);
    QFETCH(QString, name);
    QFETCH(QString, action);

    const QList<Node>& nodes = treeOf(face);
    // Keeps a broken connection to the bus apart from an object that is really absent.
    QVERIFY2(!nodes.isEmpty(), "nothing read from the accessibility bus");
    QStringList seen;
    for (const Node& node : nodes) {
        const QString& words = node.name;
        // The first node with the role and the start of the name decides. If it lacks the action,
        // the row fails, even if a later node would have it.
        if (node.role == role && words.startsWith(name)) {
            if (!action.isEmpty()) {
                QVERIFY2(node.actions.split(QLatin1Char(',')).contains(action),
                         qPrintable(name + QStringLiteral(" has the actions: ") + node.actions));
            }
            return;
        }
        // Gathered only for the failure message: it lists the nodes passed on the way, each name
        // cut to 50 characters.
        seen << node.role + QStringLiteral(" \"") + words.left(50) + QLatin1Char('"');
    }
    QFAIL(qPrintable(QStringLiteral("No %1 named \"%2...\" among:\n").arg(role, name) +
                     seen.join(QLatin1Char('\n'))));
}

void TestAccessibility::everyControlNamed_data() {
    QTest::addColumn<QString>("face");
    // "unsaved" is not among these faces; its alert is looked for by name in tree().
    for (const char* face : {"popup", "idle", "details", "settings"}) {
        QTest::newRow(face) << face;
    }
}

// What a screen reader user can reach or act on (a focusable item, one with
// actions, a scroll bar) or enters (a scrolled area) says what it is: an
// item without a name is read as its role alone ("scroll bar").
void TestAccessibility::everyControlNamed() {
    QFETCH(QString, face);
    const QList<Node>& nodes = treeOf(face);
    QVERIFY2(!nodes.isEmpty(), "nothing read from the accessibility bus");
    // All nameless nodes are collected before the check, so one failure shows the whole list.
    QStringList unnamed;
    for (const Node& node : nodes) {
        // One of these signs is enough. A push button with the action "Press" and a name of blanks
        // is reached, trims to nothing and is reported as "push button (Press)".
        const bool reached = node.states.split(QLatin1Char(',')).contains(QStringLiteral("focusable")) ||
                             !node.actions.isEmpty() || node.role == u"scroll bar" ||
                             node.role == u"scroll pane" || node.role == u"panel" || node.role == u"section";
        if (reached && node.name.trimmed().isEmpty()) {
            unnamed << node.role + QStringLiteral(" (") + node.actions + QLatin1Char(')');
        }
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(QStringLiteral("no name: ") + unnamed.join(QStringLiteral(", "))));
}

// The key is in the API Key field, masked on screen: a client of the
// accessibility bus reads it masked too, nowhere in clear.
void TestAccessibility::keyNeverRead() {
    const QList<Node>& nodes = treeOf(QStringLiteral("settings"));
    const QString key = Simulator::defaultKey;
    bool found = false;
    for (const Node& node : nodes) {
        // The name, the description and the text are all searched, on every node and not only on
        // the field itself.
        for (const QString& words : {node.name, node.description, node.text}) {
            QVERIFY2(!words.contains(key), qPrintable(node.role + QStringLiteral(" gives the key")));
        }
        if (node.name == u"API Key") {
            found = true;
            QCOMPARE(node.role, QStringLiteral("password text"));
            // One bullet for each character, so the length of the key can be read but none of its
            // characters: a key of eight would be read as eight bullets.
            QCOMPARE(node.text, QString(key.size(), QChar(0x2022)));
        }
    }
    // Without this, a page that lacks the field would pass, as the loop would find nothing to
    // object to.
    QVERIFY(found);

    // Pasted into the field, the key is announced masked too.
    FixedColorScheme scheme;
    // A second screen, because the one treeOf() read from is gone and the field has to be changed
    // while a listener is attached.
    ScreenFixture screen(config(), scheme);
    screen.settings->openWith(screen.state->config());
    screen.window->requestActivate();
    // An item has the active focus only in an active window, so this comes before the field is
    // given the focus.
    QVERIFY(QTest::qWaitForWindowActive(screen.window));
    QVERIFY(screen.settle());
    auto* field = screen.find(QStringLiteral("apiKeyField"));
    QVERIFY(field);
    QProcess listener;
    listener.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(TOLVANE_ATSPI_EVENTS), QString::number(QCoreApplication::applicationPid()),
                    QStringLiteral("3")});
    // The text must not change before the listener says it is ready, or the event could be missed.
    // Each check also takes the output it has read, so that part is not in what is read at the
    // end.
    QVERIFY(QTest::qWaitFor([&] { return listener.readAllStandardOutput().contains("ready"); }, 10000));
    field->forceActiveFocus();
    QVERIFY(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, 3000));
    // Text that does not occur by itself on the bus, so hearing even its first word shows that the
    // new content went out in clear.
    const QString typed = QStringLiteral("typed-key-42");
    // As a paste puts it there (typed keys reach the field the same way).
    QVERIFY(field->setProperty("text", key + typed));
    // The field itself holds the plain text; the masking looked for below therefore concerns what
    // the bus is told, not what was put in.
    QCOMPARE(field->property("text").toString(), key + typed);
    // The listener ends by itself, and its output is complete only then.
    QVERIFY(QTest::qWaitFor([&] { return listener.state() == QProcess::NotRunning; }, 10000));
    const QString heard = QString::fromUtf8(listener.readAllStandardOutput());
    // Guards the next check, which silence would pass as well.
    QVERIFY2(heard.contains(QStringLiteral("text-changed")), "no text change heard");
    QVERIFY2(!heard.contains(QStringLiteral("typed")) && !heard.contains(key), qPrintable(heard));
}

void TestAccessibility::focus_data() {
    QTest::addColumn<QString>("start");    // idle (a call in the history), popup, settings
    // Any other string is taken as the name of a key and pressed once.
    QTest::addColumn<QStringList>("keys"); // "tab:<objectName>" tabs until it has the focus; "ring"
    QTest::addColumn<QString>("focused");  // role and start of the name of the shown focused item
    // The expected heading starts with the name of the second edge caller, who rings while the
    // keyboard is on the status area.
    QTest::newRow("a ring, announced: the keyboard on the caller")
        << "idle" << QStringList{"tab:statusArea", "ring"} << "heading Li";
    QTest::newRow("Escape from the caller: on the rows")
        << "popup" << QStringList{"tab:callerBlock", "Escape"} << "list item Bartholomew Fitzgerald";
    QTest::newRow("a row opened: on the caller")
        << "idle" << QStringList{"tab:historyList", "Return"} << "link Bartholomew Fitzgerald";
    QTest::newRow("Escape from the settings: on the rows")
        << "settings" << QStringList{"Escape"} << "list item Bartholomew Fitzgerald";
}

// Where the keyboard is after the user puts a face away, and after a ring:
// never on a hidden item but on the face now shown; the ring is announced.
void TestAccessibility::focus() {
    QFETCH(QString, start);
    QFETCH(QStringList, keys);
    QFETCH(QString, focused);

    FixedColorScheme scheme;
    ScreenFixture screen(config(), scheme);
    QVERIFY(QTest::qWaitFor([&] { return screen.state->connectionStatus() == ConnectionStatus::connected; },
                            5000));
    const test_support::EdgeCaller edge = test_support::edgeCallers().front();
    // Sets the simulator's answer to this caller first and then lets the call in, the same order
    // as in treeOf().
    const auto ring = [&](const test_support::EdgeCaller& caller) {
        _sim.control(QStringLiteral("answer"), {{"body", caller.answer.dump()}});
        runTask(screen.state->handleIncomingCall(caller.call));
    };
    ring(edge);
    // The first call is put away for the other starts, which leaves its row in the history; the
    // rows expecting "list item Bartholomew Fitzgerald" depend on it.
    if (start != u"popup") {
        screen.state->dismissPopup();
    }
    if (start == u"settings") {
        screen.settings->openWith(screen.state->config());
    }
    screen.window->requestActivate();
    // Key clicks and the focus need the active window, and the scene has to be at rest before the
    // first key.
    QVERIFY(QTest::qWaitForWindowActive(screen.window));
    QVERIFY(screen.settle());

    // The shown items that report the focus (an item and the scopes
    // around it), as "role name".
    const auto focusedIn = [](const QList<Node>& nodes) {
        // Can hold several entries, so the check at the end looks for one match among them rather
        // than for equality.
        QStringList focused;
        for (const Node& node : nodes) {
            if (node.states.split(QLatin1Char(',')).contains(QStringLiteral("focused"))) {
                focused << node.role + QLatin1Char(' ') + node.name;
            }
        }
        return focused;
    };
    bool rang = false;
    for (const QString& key : keys) {
        if (key.startsWith(u"tab:")) {
            bool reached = false;
            // At most 30 tabs, so a face where the item cannot be reached fails instead of going
            // round for good.
            for (int i = 0; i < 30 && !reached; ++i) {
                QTest::keyClick(screen.window, Qt::Key_Tab);
                QVERIFY(screen.settle());
                for (QQuickItem* item = screen.window->activeFocusItem(); item && !reached;
                     item = item->parentItem()) {
                    // The focus may sit on an item inside the named one, so the parents are tried
                    // too. The first four characters are the "tab:" mark: "tab:statusArea" looks
                    // for "statusArea".
                    reached = item->objectName() == key.mid(4);
                }
            }
            QVERIFY2(reached, qPrintable(key.mid(4) + QStringLiteral(" not reached by Tab")));
        } else if (key == u"ring") {
            rang = true;
            // A caller other than the first, so the announcement looked for below cannot be the
            // one left from the first ring.
            ring(test_support::edgeCallers().at(1)); // another caller
        } else {
            // The name is parsed as a key sequence and its first key is sent without modifiers:
            // "Escape" works, while a combination would lose its modifier.
            QTest::keyClick(screen.window, Qt::Key(QKeySequence(key)[0].key()));
        }
        QVERIFY(screen.settle());
    }

    // Read once, after the last key, so the steps in between are checked only by the scene and not
    // on the bus.
    const QList<Node> nodes = readSettled();
    QVERIFY2(!nodes.isEmpty(), "nothing read from the accessibility bus");
    const QStringList focusedNow = focusedIn(nodes);
    if (rang) {
        // The announcement is a node of its own, separate from the heading that takes the focus,
        // so both are checked.
        QVERIFY2(std::any_of(nodes.begin(), nodes.end(),
                             [](const Node& node) {
                                 return node.role == u"notification" &&
                                        node.name.startsWith(QStringLiteral("Incoming Call from Li"));
                             }),
                 "the ring was not announced");
    }
    if (!focused.isEmpty()) {
        // Compared by the start of "role name": "list item Bartholomew Fitzgerald" also fits a row
        // whose name goes on after the caller. On failure the message adds the item the scene
        // itself holds as focused.
        QVERIFY2(std::any_of(focusedNow.begin(), focusedNow.end(),
                             [&](const QString& item) { return item.startsWith(focused); }),
                 qPrintable(QStringLiteral("focused: ") + focusedNow.join(QStringLiteral("; ")) +
                            QStringLiteral(" (in the scene: ") +
                            (screen.window->activeFocusItem() ? screen.window->activeFocusItem()->objectName()
                                                              : QStringLiteral("none")) +
                            QLatin1Char(')')));
        // The bus may name the right item while the scene keeps the focus on a hidden one, so the
        // scene is asked as well.
        QVERIFY(screen.window->activeFocusItem()->isVisible());
    }
}

int main(int argc, char* argv[]) {
    // The X server of the desktop session, with the accessibility bridge on
    // as a screen reader turns it on.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    // Made after the variables are set, because Qt picks its platform plugin while the application
    // object is constructed.
    QGuiApplication app(argc, argv);
    TestAccessibility test;
    // Runs the slots in the order of their declaration, with initTestCase() ahead of them; the
    // result is the exit status.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_accessibility.moc"

// Renders the screens, offscreen, to PNG files for review:
//   screenshots <directory>
// Runs inside scripts/test-env.sh; the caller details come from the server
// simulator.
#include "services/tray_manager.h"
#include "support/edge_callers.h"
#include "support/screen_fixture.h"
#include "support/simulator.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickItem>

namespace {

// The name and tag are part of the call itself, so they are there before the server has answered,
// as in the popup-loading picture.
IncomingCall taggedCall() {
    return IncomingCall{.phoneNumber = QStringLiteral("0412345678"),
                        .callerName = QStringLiteral("Margaret Chen"),
                        .timestamp = DateTime::now(),
                        .tagName = QStringLiteral("VIP"),
                        .tagColor = QStringLiteral("#7c3aed")};
}

// High contrast is configured here; its light or dark is the system's.
void render(Simulator& sim, bool dark, bool highContrast, const QString& out) {
    FixedColorScheme scheme;
    scheme.dark = dark;
    // High contrast wins over dark in the configured theme. With both set, the theme is
    // "high-contrast" and darkness comes only from `scheme`.
    const char* theme = highContrast ? "high-contrast" : dark ? "dark" : "light";
    // The addresses hold the port the simulator was given, so it must be running before this is
    // built, and the key is the one its `start` uses by default.
    const Json config{{"api_base_url", sim.baseUrl().toStdString()},
                      {"threecx_ws_url", sim.wsUrl().toStdString()},
                      {"api_key", Simulator::defaultKey.toStdString()},
                      {"my_extension", "201"},
                      {"theme", theme},
                      {"call_alert_mode", "window"},
                      {"popup_duration_seconds", 0}};
    // Each of the four combinations has its own ending, so the runs don't overwrite one another:
    // high contrast and dark give idle-empty-hc-dark.png.
    const QString suffix =
        QLatin1String(highContrast ? "-hc" : "") + QLatin1String(dark ? "-dark.png" : "-light.png");
    {
        // First run: nothing set up yet.
        ScreenFixture first(Json{{"theme", theme}}, scheme);
        // Grabbed directly because `shot` belongs to the configured screen, which is built only
        // after this block has destroyed the first one.
        first.grab(out + QStringLiteral("/idle-first-run") + suffix);
    }
    ScreenFixture screen(config, scheme);
    const auto shot = [&](const char* name) {
        screen.grab(out + QLatin1Char('/') + QLatin1String(name) + suffix);
    };
    (void)QTest::qWaitFor([&] { return screen.state->connectionStatus() == ConnectionStatus::connected; },
                          5000);

    // The result of the wait above is dropped: without a connection after 5 seconds the pictures
    // are still taken, showing whatever status there is.
    shot("idle-empty");

    // Loading: the answer is held back while the picture is taken.
    sim.control(QStringLiteral("answer"), {{"delay_ms", 1500}});
    // A QCoro task starts running at once and comes back at its first suspension, so the lookup is
    // under way when the next picture is taken. That picture has to be done within the 1500 ms
    // delay.
    QCoro::Task<> loading = screen.state->handleIncomingCall(taggedCall());
    shot("popup-loading");
    // Runs the held-back call to its end, so that the popup is filled before the next picture and
    // the call is over before the simulator's answer is changed.
    test_support::runTask(std::move(loading));
    shot("popup-full");

    sim.control(QStringLiteral("answer"),
                {{"status", 503}, {"reason", "Service Unavailable"}, {"body", "{}"}});
    test_support::runTask(screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("+61355501234"), .timestamp = DateTime::now()}));
    shot("popup-error");

    test_support::runTask(screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0400 555 019"), .timestamp = DateTime::now()}));
    shot("popup-unknown");

    // The button belongs to the popup of the unknown caller, so this has to come while that popup
    // is still up.
    screen.click(screen.find<QQuickItem>(QStringLiteral("addNameButton")));
    shot("add-name-dialog");
    // Sent so that the dialog does not stay over the pictures that follow.
    QTest::keyClick(screen.window, Qt::Key_Escape);

    // What a real shop has: long, missing, unknown, forty orders.
    for (const test_support::EdgeCaller& edge : test_support::edgeCallers()) {
        // The answer has to be set before the call that fetches it. The body is passed as JSON
        // text, not as a nested object.
        sim.control(QStringLiteral("answer"), {{"body", edge.answer.dump()}});
        test_support::runTask(screen.state->handleIncomingCall(edge.call));
        // The joined name is a temporary that lives until the end of this statement, long enough
        // for `shot` to use its pointer.
        shot((QByteArray("popup-edge-") + edge.name).constData());
        // A popup longer than the window, scrolled to its end.
        auto* flick = screen.find(QStringLiteral("content"))->property("contentItem").value<QQuickItem*>();
        // A content height of 900 in a view 600 high leaves 300, and a contentY of 300 shows
        // exactly the last part. At zero or less everything fits and the second picture is left
        // out.
        const qreal overflow = flick->property("contentHeight").toReal() - flick->height();
        if (overflow > 0) {
            flick->setProperty("contentY", overflow);
            shot((QByteArray("popup-edge-") + edge.name + "-scrolled").constData());
        }
    }

    // Clears the last edge caller's popup. The next call brings its customer data with it, and its
    // popup is dismissed too, so that idle-history shows the idle screen after calls where
    // idle-empty showed it before them.
    screen.state->dismissPopup();
    test_support::runTask(screen.state->handleIncomingCall(
        IncomingCall{.phoneNumber = QStringLiteral("0298765432"),
                     .timestamp = DateTime::now().toUtc().toLocal(),
                     .customerData = IncomingCall::CustomerData{{QStringLiteral("name"), "Daniel Okafor"}}}));
    screen.state->dismissPopup();
    shot("idle-history");

    // The link's details, from the status line.
    screen.click(screen.find<QQuickItem>(QStringLiteral("statusArea")));
    shot("connection-details");
    QTest::keyClick(screen.window, Qt::Key_Escape);

    // The page is filled from the config it is given: a default one for the empty picture, then
    // the running one. It is closed before each reopening.
    screen.settings->openWith(AppConfig{});
    shot("settings-empty");
    screen.settings->closePage();
    screen.settings->openWith(screen.state->config());
    shot("settings-filled");
    // The keyboard on the switch further down: the page scrolls to it.
    screen.find(QStringLiteral("autoPopupSwitch"))->forceActiveFocus(Qt::TabFocusReason);
    // Qt Quick Controls show keyboard focus only for reasons such as Tab, so the reason passed
    // above decides whether the focus mark appears in this picture.
    shot("settings-switch-focused");
    screen.settings->closePage();
    screen.settings->openWith(screen.state->config());
    QQuickItem* code = screen.find(QStringLiteral("configCodeField"));
    code->setProperty("text", QStringLiteral("not-a-config-code"));
    screen.click(screen.find(QStringLiteral("applyButton")));
    shot("settings-code-error");
    // A code is the Base64 form of a JSON object with the keys url, key and ext. It replaces the
    // bad text in the same open page, so the error picture has to be taken first.
    code->setProperty(
        "text", QString::fromLatin1(
                    QByteArray(R"({"url": "https://tolvane.example.com", "key": "k-123", "ext": "305"})")
                        .toBase64()));
    screen.click(screen.find(QStringLiteral("applyButton")));
    shot("settings-code-applied");
    // The message is handed straight to the page, so the picture needs no keyring that really
    // fails.
    screen.settings->showSaveError(QStringLiteral("API key not stored: the keyring refused the entry"));
    shot("settings-save-error");
}

// The tray icon's sizes side by side, four times enlarged, with each badge,
// on a light and a dark panel.
void renderTray(const QString& out) {
    const QIcon base(TrayManager::iconAsset);
    const std::pair<TrayManager::Badge, const char*> badges[] = {
        {TrayManager::Badge::connected, "connected"},
        {TrayManager::Badge::connecting, "connecting"},
        {TrayManager::Badge::disconnected, "disconnected"},
    };
    for (const auto& [badge, name] : badges) {
        const QIcon icon = TrayManager::badged(base, badge);
        // Four icons need five gaps of 8: 16 + 24 + 32 + 48 + 40 is 160, times 4 is 640 pixels
        // wide. The height is 4 × (96 + 24), or 480.
        QImage sheet(4 * (16 + 24 + 32 + 48 + 5 * 8), 4 * (2 * 48 + 3 * 8), QImage::Format_ARGB32);
        QPainter painter(&sheet);
        // The two panels are filled before the painter is scaled, so these are real pixels, 240
        // for each half. Together they cover the whole sheet, which a new QImage leaves
        // uninitialized.
        painter.fillRect(0, 0, sheet.width(), sheet.height() / 2, QColor(0xF0, 0xF0, 0xF0));
        painter.fillRect(0, sheet.height() / 2, sheet.width(), sheet.height() / 2, QColor(0x20, 0x20, 0x24));
        painter.scale(4, 4);
        for (int row = 0; row < 2; ++row) {
            int x = 8;
            for (const int side : {16, 24, 32, 48}) {
                // Coordinates are now in unscaled units: the icons start at x = 8, 32, 64 and 104,
                // and the rows at y = 8 and 72, on either side of the panels' border at 60.
                painter.drawPixmap(x, 8 + row * 64, icon.pixmap(side));
                x += side + 8;
            }
        }
        // Ends the painting before the image is saved; otherwise the painter would stay active on
        // it until the end of the loop body.
        painter.end();
        sheet.save(out + QStringLiteral("/tray-%1.png").arg(QLatin1String(name)));
    }
}

} // namespace

// The application object comes first because the simulator's process and network objects need it.
// There is no exec call: events are handled inside the waits and tasks that the rendering runs.
int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);
    Simulator sim;
    // Fails when the simulator has not reported its port within 10 seconds, and the program then
    // ends with 1 before any picture is taken.
    if (!sim.start()) {
        qCritical("The simulator did not start");
        return 1;
    }
    // All four renderings share one simulator process, while each builds its own screens. The tray
    // sheets don't depend on the theme, so they are made once afterwards.
    for (const bool highContrast : {false, true}) {
        render(sim, false, highContrast, out);
        render(sim, true, highContrast, out);
    }
    renderTray(out);
    qInfo("Screenshots written to %s", qPrintable(out));
    return 0;
}

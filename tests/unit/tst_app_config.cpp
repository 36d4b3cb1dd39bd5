/*
 * Checks how settings pass between JSON and AppConfig: what is read, what is refused, the exact
 * text written, which settings count as complete, and how a changed copy is made. The reading
 * tests parse JSON text, hand it to fromJson and compare the result with a whole AppConfig, or
 * expect a FormatError. Many expected values come from a default AppConfig through copyWith, so a
 * change in copyWith can shift the reading rows too. The tests share no state and need no order.
 */
#include "models/app_config.h"
#include "support/json_text.h"

#include <QTest>

// Lets QTest keep an AppConfig in a data column and QFETCH take it out again. The macro has to
// stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(AppConfig)

class TestAppConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest pairs these by name: a slot ending in _data is not a test itself but fills the table,
    // and its namesake then runs once per row. Renaming one without the other leaves QFETCH
    // without its data.
    void reading_data();
    void reading();
    void rejects_data();
    void rejects();
    void defaultWrittenExactly();
    void writing();
    void isValid_data();
    void isValid();
    void copyWith();
};

void TestAppConfig::reading_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<AppConfig>("expected");

    const AppConfig d;
    // The defaults with just the named fields replaced, so a row built this way also checks that
    // no other field moved.
    const auto with = [&d](AppConfigChanges c) { return d.copyWith(c); };
    QTest::newRow("empty object") << QByteArray("{}") << d;
    // A null counts like a missing key: the field keeps its default and nothing is thrown.
    QTest::newRow("all null") << QByteArray(
                                     R"({"threecx_ws_url": null, "my_extension": null, "api_base_url": null,
        "api_key": null, "accent_color": null, "theme": null, "auto_popup": null, "popup_duration_seconds": null,
        "start_minimized": null, "launch_at_login": null, "call_alert_mode": null})")
                              << d;
    QTest::newRow("every field") << QByteArray(R"({"threecx_ws_url": " wss://pbx/ws ", "my_extension": "201",
        "api_base_url": "https://t.example", "api_key": "k", "accent_color": "#112233", "theme": "dark",
        "auto_popup": false, "popup_duration_seconds": 45, "start_minimized": false, "launch_at_login": false,
        "call_alert_mode": "both"})")
                                 << AppConfig{.threecxWsUrl = QStringLiteral(" wss://pbx/ws "),
                                              .myExtension = QStringLiteral("201"),
                                              .apiBaseUrl = QStringLiteral("https://t.example"),
                                              .apiKey = QStringLiteral("k"),
                                              .accentColor = 0xFF112233,
                                              .theme = QStringLiteral("dark"),
                                              .autoPopup = false,
                                              .popupDurationSeconds = 45,
                                              .startMinimized = false,
                                              .launchAtLogin = false,
                                              .callAlertMode = CallAlertMode::both};
    // An unknown theme is kept as written, whereas an unknown alert mode, further down, falls back
    // to the default.
    QTest::newRow("unknown theme kept")
        << QByteArray(R"({"theme": "blue"})") << with({.theme = QStringLiteral("blue")});
    QTest::newRow("extra keys ignored") << QByteArray(R"({"window_x": 12, "nested": {"a": [1]}})") << d;
    // Zero and negative seconds come through unchanged: reading does not clamp them.
    QTest::newRow("duration 0") << QByteArray(R"({"popup_duration_seconds": 0})")
                                << with({.popupDurationSeconds = 0});
    QTest::newRow("duration negative")
        << QByteArray(R"({"popup_duration_seconds": -5})") << with({.popupDurationSeconds = -5});
    QTest::newRow("mode window") << QByteArray(R"({"call_alert_mode": "window"})")
                                 << with({.callAlertMode = CallAlertMode::window});
    // Mode names match by exact case, so "Window" is an unknown word and gives the default,
    // notification.
    QTest::newRow("mode Window") << QByteArray(R"({"call_alert_mode": "Window"})") << d;
    QTest::newRow("mode empty") << QByteArray(R"({"call_alert_mode": ""})") << d;
    // 00D9FF is the default accent, so this row and the next, with a hash and in lower case, must
    // both equal the defaults. Empty text gives the default as well.
    QTest::newRow("colour six digits") << QByteArray(R"({"accent_color": "00D9FF"})") << d;
    QTest::newRow("colour with hash") << QByteArray(R"({"accent_color": "#00d9ff"})") << d;
    QTest::newRow("colour empty") << QByteArray(R"({"accent_color": ""})") << d;
    // With eight digits the first two are the alpha: 80, then the colour 00D9FF. With six, the
    // alpha becomes FF.
    QTest::newRow("colour with alpha")
        << QByteArray(R"({"accent_color": "#8000D9FF"})") << with({.accentColor = 0x8000D9FF});
    // Hashes are dropped wherever they stand: 12#34#56# becomes 123456, and the opaque alpha makes
    // it 0xFF123456.
    QTest::newRow("hashes anywhere") << QByteArray(R"({"accent_color": "12#34#56#"})")
                                     << with({.accentColor = 0xFF123456});
    // Sixteen digits do not fit in 32 bits; the last eight, 11223344, remain, so the alpha here is
    // 11.
    QTest::newRow("long colour keeps low bits")
        << QByteArray(R"({"accent_color": "ABCDEF0011223344"})") << with({.accentColor = 0x11223344});
}

void TestAppConfig::reading() {
    QFETCH(QByteArray, json);
    QFETCH(AppConfig, expected);
    const AppConfig config = AppConfig::fromJson(Json::parse(json.toStdString()));
    QVERIFY(config == expected);
}

// Each row is well-formed JSON with a value of the wrong type or form. Such input throws, unlike a
// null or an unknown mode, which quietly gives the default.
void TestAppConfig::rejects_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("top-level array") << QByteArray("[]");
    QTest::newRow("extension as number") << QByteArray(R"({"my_extension": 101})");
    // A number written with a fraction or an exponent is not taken as an integer, even though 30.0
    // and 3e1 both equal 30.
    QTest::newRow("duration 30.0") << QByteArray(R"({"popup_duration_seconds": 30.0})");
    QTest::newRow("duration 3e1") << QByteArray(R"({"popup_duration_seconds": 3e1})");
    QTest::newRow("duration as text") << QByteArray(R"({"popup_duration_seconds": "30"})");
    QTest::newRow("auto_popup as text") << QByteArray(R"({"auto_popup": "true"})");
    QTest::newRow("theme as number") << QByteArray(R"({"theme": 5})");
    QTest::newRow("colour not hex") << QByteArray(R"({"accent_color": "#00D9FG"})");
    // The text is not trimmed, and the trailing blank is no hex digit.
    QTest::newRow("colour with blank") << QByteArray(R"({"accent_color": "00D9FF "})");
    // 55807 is 0x00D9FF, the default accent as a number, yet a colour is accepted only as text.
    QTest::newRow("colour as number") << QByteArray(R"({"accent_color": 55807})");
    QTest::newRow("mode as number") << QByteArray(R"({"call_alert_mode": 1})");
}

void TestAppConfig::rejects() {
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(FormatError, AppConfig::fromJson(Json::parse(json.toStdString())));
}

// Compares the whole text, so it pins the key order, the two-space indent and the lack of a final
// newline along with the default values.
void TestAppConfig::defaultWrittenExactly() {
    QCOMPARE(AppConfig{}.toJsonString(), QStringLiteral("{\n"
                                                        "  \"threecx_ws_url\": \"\",\n"
                                                        "  \"my_extension\": \"\",\n"
                                                        "  \"api_base_url\": \"\",\n"
                                                        "  \"api_key\": \"\",\n"
                                                        "  \"accent_color\": \"#00D9FF\",\n"
                                                        "  \"theme\": \"system\",\n"
                                                        "  \"auto_popup\": true,\n"
                                                        "  \"popup_duration_seconds\": 30,\n"
                                                        "  \"start_minimized\": true,\n"
                                                        "  \"launch_at_login\": true,\n"
                                                        "  \"call_alert_mode\": \"notification\"\n"
                                                        "}"));
}

void TestAppConfig::writing() {
    // The extension mixes a non-ASCII letter with characters JSON must escape. The slash after
    // \x01 also ends that escape: a hex digit there would be read as part of it.
    const AppConfig config{.myExtension = QStringLiteral("Ä \"x\"\\\n\t\x01/"),
                           .accentColor = 0x80000A0B,
                           .callAlertMode = CallAlertMode::window};
    const Json json = config.toJson();
    // The alpha byte is not written: a translucent colour comes back opaque.
    QCOMPARE(jsonText(json["accent_color"]), QStringLiteral("\"#000A0B\""));
    QCOMPARE(jsonText(json["call_alert_mode"]), QStringLiteral("\"window\""));
    QVERIFY(config.toJsonString().contains(
        QStringLiteral("\"my_extension\": \"Ä \\\"x\\\"\\\\\\n\\t\\u0001/\"")));
    const AppConfig back = AppConfig::fromJson(Json::parse(config.toJsonString().toStdString()));
    QCOMPARE(back.myExtension, config.myExtension);
    QCOMPARE(back.accentColor, QRgb(0xFF000A0B));
}

void TestAppConfig::isValid_data() {
    QTest::addColumn<AppConfig>("config");
    QTest::addColumn<bool>("valid");
    const AppConfig full{.threecxWsUrl = QStringLiteral("w"),
                         .myExtension = QStringLiteral("e"),
                         .apiBaseUrl = QStringLiteral("a"),
                         .apiKey = QStringLiteral("k")};
    QTest::newRow("complete") << full << true;
    // Only emptiness counts: a single blank is enough for a field to pass.
    QTest::newRow("blanks count") << AppConfig{.threecxWsUrl = QStringLiteral(" "),
                                               .myExtension = QStringLiteral(" "),
                                               .apiBaseUrl = QStringLiteral(" "),
                                               .apiKey = QStringLiteral(" ")}
                                  << true;
    // An empty string given to copyWith replaces the old value rather than meaning "unchanged".
    // Each row empties one of the four fields, which shows that every one of them is required.
    QTest::newRow("no ws url") << full.copyWith({.threecxWsUrl = QString()}) << false;
    QTest::newRow("no extension") << full.copyWith({.myExtension = QString()}) << false;
    QTest::newRow("no base url") << full.copyWith({.apiBaseUrl = QString()}) << false;
    QTest::newRow("no key") << full.copyWith({.apiKey = QString()}) << false;
}

void TestAppConfig::isValid() {
    QFETCH(AppConfig, config);
    QFETCH(bool, valid);
    QCOMPARE(config.isValid(), valid);
}

void TestAppConfig::copyWith() {
    // These values differ from the defaults (both flags default to true), so the checks below can
    // tell a value carried over from base from one reset to its default.
    const AppConfig base{.accentColor = 0xFF123456, .startMinimized = false, .launchAtLogin = false};
    const AppConfig changed = base.copyWith({.apiKey = QStringLiteral("k"),
                                             .theme = QStringLiteral("light"),
                                             .popupDurationSeconds = 0,
                                             .callAlertMode = CallAlertMode::both});
    QCOMPARE(changed.apiKey, QStringLiteral("k"));
    QCOMPARE(changed.theme, QStringLiteral("light"));
    // Zero is a value to set, not a sign that the field was left out.
    QCOMPARE(changed.popupDurationSeconds, 0);
    QVERIFY(changed.callAlertMode == CallAlertMode::both);
    QCOMPARE(changed.accentColor, base.accentColor);
    QCOMPARE(changed.startMinimized, false);
    QCOMPARE(changed.launchAtLogin, false);
    QVERIFY(base.copyWith({}) == base);
}

// Runs on a QCoreApplication, without a GUI or display. The moc include below is needed because
// the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestAppConfig)
#include "tst_app_config.moc"

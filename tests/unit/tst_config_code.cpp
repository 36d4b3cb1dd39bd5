/*
 * Checks how a pasted config code becomes connection fields, and how the settings form becomes a
 * saved record. Each table row is encoded to a code, run through applyConfigCode() on the same
 * starting fields, and compared on all four fields, so a refused code has to hand the starting
 * fields back unchanged. The other tests need no window: edited() lays a form over a base record,
 * and the index functions turn stored values into dropdown positions, with -1 for a value that has
 * no entry.
 */
#include "ui/config_code.h"
#include "ui/settings_screen_model.h"

#include <QTest>

// Lets the fields travel in a QVariant, which the "after" column and its QFETCH depend on.
Q_DECLARE_METATYPE(ConnectionFields)

namespace {

QString code(const QByteArray& json, QByteArray::Base64Options options = QByteArray::Base64Encoding) {
    return QString::fromLatin1(json.toBase64(options));
}

// The extension "100" differs from the "201" in the full code, so a row shows whether it was
// replaced or kept.
const ConnectionFields before{QStringLiteral("https://old.example"), QStringLiteral("old-key"),
                              QStringLiteral("wss://old.example/ws/calls"), QStringLiteral("100")};

} // namespace

class TestConfigCode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void codes_data();
    void codes();
    void savedRecord();
    void dropdownIndexes();
};

void TestConfigCode::codes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error"); // empty: applied
    QTest::addColumn<ConnectionFields>("after");

    // The "+" and "/" in the key must come out as they went in. The code carries no WebSocket
    // address: the expected one is derived from the URL, with https giving wss.
    const QByteArray full = R"({"url": "https://tolvane.example.com", "key": "k+/y", "ext": "201"})";
    const ConnectionFields filled{QStringLiteral("https://tolvane.example.com"), QStringLiteral("k+/y"),
                                  QStringLiteral("wss://tolvane.example.com/ws/calls"),
                                  QStringLiteral("201")};
    const QString format = QStringLiteral("Invalid config code format");

    QTest::newRow("good, blanks around")
        << QStringLiteral("  \n") + code(full) + QStringLiteral(" \n") << QString() << filled;
    QTest::newRow("empty") << QString() << "Please paste a config code" << before;
    QTest::newRow("blanks only") << " \n\t "
                                 << "Please paste a config code" << before;
    // Its standard form has "+", so the URL-safe form has "-".
    const QByteArray urlSafe = R"({"url": "https://a.b", "key": "k>>?~"})";
    QTest::newRow("URL-safe alphabet")
        << code(urlSafe, QByteArray::Base64UrlEncoding) << QString()
        << ConnectionFields{"https://a.b", "k>>?~", "wss://a.b/ws/calls", "100"};
    // The JSON is 11 bytes, so its Base64 is 16 characters with one "=". Without it 15 are left,
    // not a multiple of four, and the code is refused.
    QTest::newRow("padding missing") << code(R"({"url":"x"})").remove(QLatin1Char('=')) << format << before;
    // Position 8 lies between two whole groups of four, so only the blank itself is at fault;
    // blanks are dropped at the ends alone.
    QTest::newRow("blank inside") << code(full).insert(8, QLatin1Char(' ')) << format << before;
    QTest::newRow("not base64") << "!!!!" << format << before;
    // Good Base64, but the byte FF occurs nowhere in UTF-8, so it is the decoded text that is
    // refused.
    QTest::newRow("bad UTF-8") << code("{\"url\": \"https://a\xFF\"}") << format << before;
    QTest::newRow("not JSON") << code("url=https://a.b") << format << before;
    // This and the next row are valid JSON of the wrong shape. Only the start of the message is
    // given, as codes() takes a trailing ": " to mean that details follow.
    QTest::newRow("an array") << code(R"(["https://a.b"])") << "Error: " << before;
    QTest::newRow("ext a number") << code(R"({"url": "https://a.b", "ext": 101})") << "Error: " << before;
    QTest::newRow("no url") << code(R"({"key": "k", "ext": "201"})")
                            << "Invalid config code: missing server URL" << before;
    QTest::newRow("empty url") << code(R"({"url": "", "key": "k"})")
                               << "Invalid config code: missing server URL" << before;
    QTest::newRow("url only: key emptied, extension kept")
        << code(R"({"url": "http://pbx.local"})") << QString()
        << ConnectionFields{"http://pbx.local", "", "ws://pbx.local/ws/calls", "100"};
    // The base URL is kept as typed. The WebSocket address loses the path, query and fragment, and
    // also 443, the default port of wss.
    QTest::newRow("https, port 443 and a path")
        << code(R"({"url": "https://t.example:443/app?x=1#f", "key": "k"})") << QString()
        << ConnectionFields{"https://t.example:443/app?x=1#f", "k", "wss://t.example/ws/calls", "100"};
    QTest::newRow("http with 8080") << code(R"({"url": "http://t.example:8080", "key": "k"})") << QString()
                                    << ConnectionFields{"http://t.example:8080", "k",
                                                        "ws://t.example:8080/ws/calls", "100"};
    // Port 80 is the default of http but not of https, so here it has to stay in the address.
    QTest::newRow("https with 80") << code(R"({"url": "https://t.example:80", "key": "k"})") << QString()
                                   << ConnectionFields{"https://t.example:80", "k",
                                                       "wss://t.example:80/ws/calls", "100"};
    // Without a scheme the text is a relative path by URL syntax, so there is no host to carry
    // over; the code still counts as applied.
    QTest::newRow("bare host") << code(R"({"url": "t.example.com", "key": "k"})") << QString()
                               << ConnectionFields{"t.example.com", "k", "ws:///ws/calls", "100"};
    QTest::newRow("unparsable url") << code(R"({"url": "http://[::1", "key": "k"})") << format << before;
}

void TestConfigCode::codes() {
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(ConnectionFields, after);
    const ConfigCodeResult result = applyConfigCode(text, before);
    if (error.isEmpty()) {
        QVERIFY2(result.applied && !result.error, qPrintable(result.error.value_or(QString())));
    } else {
        QVERIFY(!result.applied);
        // A prefix must be followed by some detail: "Error: " on its own fails. Other messages
        // have to match exactly.
        QVERIFY2(error.endsWith(QLatin1String(": "))
                     ? result.error->startsWith(error) && result.error->size() > error.size()
                     : result.error == error,
                 qPrintable(result.error.value_or(QStringLiteral("<none>"))));
    }
    QCOMPARE(result.fields.apiBaseUrl, after.apiBaseUrl);
    QCOMPARE(result.fields.apiKey, after.apiKey);
    QCOMPARE(result.fields.wsUrl, after.wsUrl);
    QCOMPARE(result.fields.extension, after.extension);
}

void TestConfigCode::savedRecord() {
    // Neither "blue" nor 45 is a dropdown entry, and the forms below leave the accent colour and
    // the two start options unset, so each of these can only come from the base record.
    const AppConfig base{.accentColor = 0xFF112233,
                         .theme = QStringLiteral("blue"),
                         .popupDurationSeconds = 45,
                         .startMinimized = false,
                         .launchAtLogin = false};
    // Untouched dropdowns (-1) keep values that are not among their entries.
    AppConfig saved =
        SettingsScreenModel::edited(base, SettingsForm{.apiBaseUrl = QStringLiteral(" https://t.example "),
                                                       .apiKey = QStringLiteral(" key "),
                                                       .extension = QStringLiteral(" 201"),
                                                       .themeIndex = -1,
                                                       .autoPopup = false,
                                                       .durationIndex = -1,
                                                       .alertModeIndex = 2});
    QCOMPARE(saved.apiBaseUrl, QStringLiteral("https://t.example"));
    QCOMPARE(saved.apiKey, QStringLiteral("key"));
    // The form sets no WebSocket address, and none is derived from the base URL on saving.
    QCOMPARE(saved.threecxWsUrl, QString());
    QCOMPARE(saved.myExtension, QStringLiteral("201"));
    QCOMPARE(saved.theme, QStringLiteral("blue"));
    QCOMPARE(saved.popupDurationSeconds, 45);
    QVERIFY(saved.callAlertMode == CallAlertMode::both);
    QCOMPARE(saved.autoPopup, false);
    QCOMPARE(saved.accentColor, QRgb(0xFF112233));
    QCOMPARE(saved.startMinimized, false);
    QCOMPARE(saved.launchAtLogin, false);

    // Positions turn into stored values: theme 2 is "dark", and duration 3, shown as "Never", is
    // saved as 0 seconds.
    saved = SettingsScreenModel::edited(
        base, SettingsForm{.themeIndex = 2, .autoPopup = true, .durationIndex = 3, .alertModeIndex = 1});
    QCOMPARE(saved.theme, QStringLiteral("dark"));
    QCOMPARE(saved.popupDurationSeconds, 0);
    QVERIFY(saved.callAlertMode == CallAlertMode::window);
    saved = SettingsScreenModel::edited(base, SettingsForm{.themeIndex = 3});
    QCOMPARE(saved.theme, QStringLiteral("high-contrast"));
}

void TestConfigCode::dropdownIndexes() {
    QCOMPARE(SettingsScreenModel::themeIndex(QStringLiteral("system")), 0);
    // The match is case-sensitive: the stored value is "dark".
    QCOMPARE(SettingsScreenModel::themeIndex(QStringLiteral("Dark")), -1);
    QCOMPARE(SettingsScreenModel::themeIndex(QStringLiteral("high-contrast")), 3);
    QCOMPARE(SettingsScreenModel::themeEntries().value(3), QStringLiteral("High contrast"));
    QCOMPARE(SettingsScreenModel::durationIndex(60), 2);
    // The -1 for 45 is what edited() takes as untouched, so a form filled from such a record and
    // saved again keeps the 45.
    QCOMPARE(SettingsScreenModel::durationIndex(45), -1);
    QCOMPARE(SettingsScreenModel::alertModeIndex(CallAlertMode::notification), 0);
    QCOMPARE(SettingsScreenModel::durationEntries(),
             QStringList({QStringLiteral("15 seconds"), QStringLiteral("30 seconds"),
                          QStringLiteral("1 minute"), QStringLiteral("Never")}));
}

QTEST_GUILESS_MAIN(TestConfigCode)
#include "tst_config_code.moc"

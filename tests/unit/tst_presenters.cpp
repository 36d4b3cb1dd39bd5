#include "theme/app_theme.h"
#include "ui/presenters.h"

#include <QTest>
#include <cmath>

using namespace presenters;

Q_DECLARE_METATYPE(ConnectionStatus)
Q_DECLARE_METATYPE(AppTheme::Tone)

class TestPresenters : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void status_data();
    void status();
    void theme_data();
    void theme();
    void callerLines();
    void hexColours_data();
    void hexColours();
    void tagBanner();
    void dates_data();
    void dates();
    void callMeta();
    void sentiments_data();
    void sentiments();
    void badges_data();
    void badges();
    void amounts();
    void urls_data();
    void urls();
    void historyNotSaved_data();
    void historyNotSaved();
};

void TestPresenters::status_data() {
    QTest::addColumn<ConnectionStatus>("status");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("text");
    QTest::addColumn<AppTheme::Tone>("dot");
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("connected") << ConnectionStatus::connected << "201"
                               << "Connected to #201" << AppTheme::Tone::green << false;
    QTest::newRow("connected, no extension") << ConnectionStatus::connected << ""
                                             << "Connected to #" << AppTheme::Tone::green << false;
    QTest::newRow("reconnecting") << ConnectionStatus::reconnecting << "201"
                                  << "Reconnecting..." << AppTheme::Tone::amber << true;
    QTest::newRow("connecting") << ConnectionStatus::connecting << "201"
                                << "Disconnected" << AppTheme::Tone::red << true;
    QTest::newRow("disconnected") << ConnectionStatus::disconnected << "201"
                                  << "Disconnected" << AppTheme::Tone::red << true;
}

void TestPresenters::status() {
    QFETCH(ConnectionStatus, status);
    QFETCH(QString, extension);
    QFETCH(QString, text);
    QFETCH(AppTheme::Tone, dot);
    QFETCH(bool, reconnect);
    const Status s = connectionStatus(status, extension);
    QCOMPARE(s.text, text);
    QCOMPARE(s.dot, dot);
    QCOMPARE(s.canReconnect, reconnect);
}

void TestPresenters::theme_data() {
    QTest::addColumn<QString>("configured");
    QTest::addColumn<bool>("systemDark");
    QTest::addColumn<bool>("systemHigh");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("high");
    QTest::newRow("dark on a light system") << "dark" << false << false << true << false;
    QTest::newRow("light on a dark system") << "light" << true << false << false << false;
    QTest::newRow("system, dark") << "system" << true << false << true << false;
    QTest::newRow("Dark is not dark") << "Dark" << false << false << false << false;
    QTest::newRow("auto follows") << "auto" << true << false << true << false;
    QTest::newRow("empty follows") << "" << false << false << false << false;
    QTest::newRow("high-contrast, light system") << "high-contrast" << false << false << false << true;
    QTest::newRow("high-contrast, dark system") << "high-contrast" << true << false << true << true;
    QTest::newRow("High-Contrast is unknown") << "High-Contrast" << true << false << true << false;
    QTest::newRow("system asks, light kept") << "light" << true << true << false << true;
    QTest::newRow("system asks, dark kept") << "dark" << false << true << true << true;
    QTest::newRow("system asks, system") << "system" << true << true << true << true;
}

void TestPresenters::theme() {
    QFETCH(QString, configured);
    QFETCH(bool, systemDark);
    QFETCH(bool, systemHigh);
    QFETCH(bool, dark);
    QFETCH(bool, high);
    const AppTheme t = AppTheme::forConfig(configured, systemDark, 0xFF123456, systemHigh);
    QCOMPARE(t.isDark, dark);
    QCOMPARE(t.highContrast, high);
    QCOMPARE(t.accentColor, QRgb(0xFF123456));
    if (!high) {
        // The default palette as it always was.
        QCOMPARE(t.accent(), QRgb(0xFF123456));
        QCOMPARE(t.background(), dark ? QRgb(0xFF0F0F12) : QRgb(0xFFFAFAFC));
        QCOMPARE(t.textTertiary(), dark ? QRgb(0xFF6B7280) : QRgb(0xFF9CA3AF));
    } else {
        QCOMPARE(t.background(), dark ? QRgb(0xFF000000) : QRgb(0xFFFFFFFF));
    }
}

void TestPresenters::callerLines() {
    const IncomingCall call{.phoneNumber = QStringLiteral("0412345678")};
    CallerContext context = CallerContext::empty(call.phoneNumber);
    // No context yet.
    QCOMPARE(callerAvatarLetter(std::nullopt), QStringLiteral("U"));
    QCOMPARE(callerNameLine(std::nullopt), QStringLiteral("Unknown Caller"));
    QVERIFY(showAddName(call, std::nullopt));
    QVERIFY(!showAddName(std::nullopt, std::nullopt));
    // A context without a customer.
    QCOMPARE(callerNameLine(context), QStringLiteral("Unknown"));
    // The server does not know the caller: the phone system's name, if any.
    IncomingCall named = call;
    named.callerName = QStringLiteral("Eve Park");
    QCOMPARE(callerNameLine(named, context), QStringLiteral("Eve Park"));
    QCOMPARE(callerNameLine(named, std::nullopt), QStringLiteral("Eve Park"));
    QCOMPARE(callerNameLine(call, context), QStringLiteral("Unknown"));
    named.callerName = QStringLiteral("  ");
    QCOMPARE(callerNameLine(named, context), QStringLiteral("Unknown"));
    named.callerName = QStringLiteral("Eve Park");
    QVERIFY(showAddName(call, context));
    // A customer with an empty name; then a named one.
    context.customer = Customer{.name = QString()};
    QCOMPARE(callerAvatarLetter(context), QStringLiteral("U"));
    QVERIFY(!showAddName(call, context));
    context.customer = Customer{.name = QStringLiteral("émile")};
    QCOMPARE(callerAvatarLetter(context), QStringLiteral("É"));

    CallHistoryEntry entry{.phoneNumber = QStringLiteral("1"), .callerName = QStringLiteral("Bo")};
    QCOMPARE(historyAvatarLetter(entry), QString());
    entry.customerName = QString();
    QCOMPARE(historyAvatarLetter(entry), QString());
    entry.customerName = QStringLiteral("ann");
    QCOMPARE(historyAvatarLetter(entry), QStringLiteral("A"));
    QCOMPARE(groupedPhone(QStringLiteral("04 1234 5678")), QStringLiteral("0412 345 678"));
}

void TestPresenters::hexColours_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("colour"); // -1: not a colour
    QTest::newRow("#RRGGBB") << "#6b7280" << qint64(0xFF6B7280);
    QTest::newRow("RRGGBB") << "7c3aed" << qint64(0xFF7C3AED);
    QTest::newRow("#AARRGGBB") << "#806b7280" << qint64(0x806B7280);
    QTest::newRow("three digits: transparent") << "#fff" << qint64(0x00000FFF);
    QTest::newRow("only the first # goes") << "#12#456" << qint64(-1);
    QTest::newRow("not hex") << "#zzzzzz" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
}

void TestPresenters::hexColours() {
    QFETCH(QString, text);
    QFETCH(qint64, colour);
    const std::optional<QRgb> parsed = parseHexColor(text);
    QCOMPARE(parsed ? qint64(*parsed) : qint64(-1), colour);
}

void TestPresenters::tagBanner() {
    QVERIFY(!presenters::tagBanner(std::nullopt).visible);
    IncomingCall call{.phoneNumber = QStringLiteral("1"), .tagColor = QStringLiteral("#ff0000")};
    QVERIFY(!presenters::tagBanner(call).visible); // a colour without a name
    call.tagName = QStringLiteral("vip");
    call.tagColor.reset();
    TagBanner banner = presenters::tagBanner(call);
    QVERIFY(banner.visible);
    QCOMPARE(banner.text, QStringLiteral("VIP"));
    QCOMPARE(banner.color, QRgb(0xFF6B7280));
    call.tagColor = QStringLiteral("crimson"); // not hexadecimal: the default grey
    QCOMPARE(presenters::tagBanner(call).color, QRgb(0xFF6B7280));
    call.tagColor = QStringLiteral("#16a34a");
    QCOMPARE(presenters::tagBanner(call).color, QRgb(0xFF16A34A));
}

void TestPresenters::dates_data() {
    QTest::addColumn<DateTime>("date");
    QTest::addColumn<QString>("text");
    const DateTime now = DateTime::local(2024, 3, 15, 12, 0);
    const auto ago = [&](qint64 hours) { return DateTime(now.qDateTime().addSecs(-hours * 3600)); };
    QTest::newRow("an hour ago") << ago(1) << "Today";
    QTest::newRow("in the future") << ago(-5) << "Today";
    QTest::newRow("30 hours") << ago(30) << "Yesterday";
    QTest::newRow("3 days") << ago(72) << "3d ago";
    QTest::newRow("6 days 23 hours") << ago(167) << "6d ago";
    QTest::newRow("10 days") << ago(240) << "5/3/2024";
    QTest::newRow("UTC date keeps its own day") << DateTime::utc(2024, 3, 1, 23, 30) << "1/3/2024";
}

void TestPresenters::dates() {
    QFETCH(DateTime, date);
    QFETCH(QString, text);
    QCOMPARE(formatDate(date, DateTime::local(2024, 3, 15, 12, 0)), text);
}

void TestPresenters::callMeta() {
    const DateTime now = DateTime::local(2024, 3, 15, 12, 0);
    CallSummary call{.date = DateTime::local(2024, 3, 15, 9, 0), .summary = QStringLiteral("s")};
    QCOMPARE(formatCallMeta(call, now), QStringLiteral("Today"));
    call.type = QString();
    call.staff = QStringLiteral("Priya");
    QCOMPARE(formatCallMeta(call, now), QStringLiteral("Today \u00B7 Priya"));
    call.type = QStringLiteral("inbound");
    QCOMPARE(formatCallMeta(call, now), QStringLiteral("inbound \u00B7 Today \u00B7 Priya"));
}

void TestPresenters::sentiments_data() {
    QTest::addColumn<double>("score");
    QTest::addColumn<QString>("word");
    QTest::addColumn<AppTheme::Tone>("tone");
    QTest::newRow("0.21") << 0.21 << "Positive" << AppTheme::Tone::green;
    QTest::newRow("0.2") << 0.2 << "Neutral" << AppTheme::Tone::grey;
    QTest::newRow("-0.2") << -0.2 << "Neutral" << AppTheme::Tone::grey;
    QTest::newRow("-0.25") << -0.25 << "Negative" << AppTheme::Tone::amber;
    QTest::newRow("not a number") << std::nan("") << "Neutral" << AppTheme::Tone::grey;
}

void TestPresenters::sentiments() {
    QFETCH(double, score);
    QFETCH(QString, word);
    QFETCH(AppTheme::Tone, tone);
    QCOMPARE(sentiment(score).word, word);
    QCOMPARE(sentiment(score).tone, tone);
}

void TestPresenters::badges_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QRgb>("text");
    QTest::addColumn<QRgb>("fill");
    QTest::newRow("Completed") << "Completed" << QRgb(0xFF166534) << QRgb(0xFFDCFCE7);
    QTest::newRow("delivered") << "delivered" << QRgb(0xFF1E40AF) << QRgb(0xFFDBEAFE);
    QTest::newRow("Pending") << "Pending" << QRgb(0xFF92400E) << QRgb(0xFFFEF3C7);
    QTest::newRow("CANCELED") << "CANCELED" << QRgb(0xFFDC2626) << QRgb(0xFFFEE2E2);
    QTest::newRow("refunded") << "refunded" << QRgb(0xFF4B5563) << QRgb(0xFFF3F4F6);
    QTest::newRow("leading blank") << " shipped" << QRgb(0xFF4B5563) << QRgb(0xFFF3F4F6);
}

void TestPresenters::badges() {
    QFETCH(QString, status);
    QFETCH(QRgb, text);
    QFETCH(QRgb, fill);
    // The default palette's colours.
    const AppTheme theme;
    QCOMPARE(theme.badgeText(statusBadge(status)), text);
    QCOMPARE(AppTheme::badgeFill(statusBadge(status)), fill);
}

void TestPresenters::amounts() {
    QCOMPARE(money(42, 2), QStringLiteral("$42.00"));
    QCOMPARE(money(99.5, 2), QStringLiteral("$99.50"));
    QCOMPARE(money(1234567.891, 2), QStringLiteral("$1234567.89"));
    QCOMPARE(money(9.5, 0), QStringLiteral("$10"));
    QCOMPARE(money(19.99, 0), QStringLiteral("$20"));
    QCOMPARE(money(-2.5, 0), QStringLiteral("$-3"));
    QCOMPARE(money(-0.4, 0), QStringLiteral("$0"));
    QCOMPARE(quantity(2), QStringLiteral("2\u00D7"));
    QCOMPARE(moreItems(3), QStringLiteral("+1 more"));
    QCOMPARE(moreItems(7), QStringLiteral("+5 more"));
    QCOMPARE(moreItems(2), QString());
    QCOMPARE(moreItems(0), QString());
}

void TestPresenters::urls_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://shop.example.com/admin/customers/1042" << true;
    QTest::newRow("http, upper case") << "HTTP://shop.example.com/o/1" << true;
    QTest::newRow("file") << "file:///usr/bin/xterm" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("custom scheme") << "ms-settings:privacy" << false;
    QTest::newRow("no host") << "https://" << false;
    QTest::newRow("not a URL") << "shop example" << false;
    QTest::newRow("user and password") << "http://user:pass@shop.example.com/" << false;
    QTest::newRow("host disguised as a user") << "https://shop.example.com@evil.example/" << false;
    QTest::newRow("at sign in the path") << "https://shop.example.com/@orders/1" << true;
    QTest::newRow("4 KiB") << "https://shop.example.com/" + QString(4096 - 25, u'a') << true;
    QTest::newRow("longer than 4 KiB") << "https://shop.example.com/" + QString(4096 - 24, u'a') << false;
}

void TestPresenters::urls() {
    QFETCH(QString, url);
    QFETCH(bool, opens);
    QCOMPARE(isOpenableUrl(url), opens);
}

void TestPresenters::historyNotSaved_data() {
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("notice");
    const QString path = QStringLiteral("/home/ana/.local/share/tolvane-pindrel/call_history.json");
    const QString rest =
        QStringLiteral(". They are kept while Tolvane Pindrel runs and saved as soon as the file "
                       "can be written again.");
    QTest::newRow("full disk") << "Cannot write " + path + ": No space left on device"
                               << "Calls cannot be saved to " + path + " (No space left on device)" + rest;
    QTest::newRow("read-only folder")
        << "Cannot write " + path + ": Read-only file system"
        << "Calls cannot be saved to " + path + " (Read-only file system)" + rest;
    QTest::newRow("another file named")
        << "Cannot write /elsewhere: Permission denied"
        << "Calls cannot be saved to " + path + " (Cannot write /elsewhere: Permission denied)" + rest;
    QTest::newRow("no reason") << ""
                               << "Calls cannot be saved to " + path + rest;
}

// Where and why, the path named once.
void TestPresenters::historyNotSaved() {
    QFETCH(QString, error);
    QFETCH(QString, notice);
    const QString path = QStringLiteral("/home/ana/.local/share/tolvane-pindrel/call_history.json");
    QCOMPARE(historyNotSavedNotice(path, error), notice);
    QCOMPARE(historyNotSavedToolTip(path), "Calls cannot be saved to " + path);
}

QTEST_GUILESS_MAIN(TestPresenters)
#include "tst_presenters.moc"

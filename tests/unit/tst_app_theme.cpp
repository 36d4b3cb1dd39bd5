// The high-contrast palettes measured: every text against what it is drawn
// on, indicators and control borders against what they sit on (WCAG 2.1 AA).
#include "theme/app_theme.h"

#include <QTest>

using Tone = AppTheme::Tone;

// Two data-driven Qt tests measure colours by contrast ratio. The first pins AppTheme::contrast to
// known ratios, and the second relies on that same function to judge the palettes. Each test slot
// is fed by the slot of the same name ending in _data, and the column names and types there must
// match the QFETCH calls. The palette rows are built from themes in light and dark mode with
// several accents, each row carrying its own minimum ratio.
class TestAppTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ratios_data();
    void ratios();
    void highContrastPairs_data();
    void highContrastPairs();
};

void TestAppTheme::ratios_data() {
    QTest::addColumn<QRgb>("a");
    QTest::addColumn<QRgb>("b");
    QTest::addColumn<double>("ratio");
    // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance, so 1.05 / 0.05 = 21,
    // the highest possible.
    QTest::newRow("black on white") << QRgb(0xFF000000) << QRgb(0xFFFFFFFF) << 21.0;
    QTest::newRow("either way round") << QRgb(0xFFFFFFFF) << QRgb(0xFF000000) << 21.0;
    QTest::newRow("same colour") << QRgb(0xFF00D9FF) << QRgb(0xFF00D9FF) << 1.0;
    // Known values: the grey just short of 4.5:1 on white, and the default
    // palette's light tertiary text.
    QTest::newRow("#777 on white") << QRgb(0xFF777777) << QRgb(0xFFFFFFFF) << 4.48;
    QTest::newRow("default tertiary") << QRgb(0xFF9CA3AF) << QRgb(0xFFFFFFFF) << 2.54;
    // Only red, green and blue count, so a translucent colour must be blended with what lies under
    // it before it is measured.
    QTest::newRow("alpha ignored") << QRgb(0x00000000) << QRgb(0x80FFFFFF) << 21.0;
}

void TestAppTheme::ratios() {
    QFETCH(QRgb, a);
    QFETCH(QRgb, b);
    QFETCH(double, ratio);
    // Rounded to two decimals to match the table: about 4.478 becomes 448 / 100 = 4.48.
    QCOMPARE(qRound(AppTheme::contrast(a, b) * 100) / 100.0, ratio);
}

void TestAppTheme::highContrastPairs_data() {
    QTest::addColumn<QRgb>("foreground");
    QTest::addColumn<QRgb>("background");
    QTest::addColumn<double>("minimum");
    constexpr double text = 4.5;
    constexpr double indicator = 3.0;

    // The default accent, the settings page's, and accents a user might
    // configure, down to the extremes.
    const QRgb accents[] = {0xFF00D9FF, AppTheme::settingsAccent, 0xFFFFFF00, 0xFF7C3AED, 0xFFFFFFFF,
                            0xFF000000};
    for (const bool dark : {false, true}) {
        for (const QRgb accent : accents) {
            // The accent here is only the configured one. The rows read t.accent(), the colour the
            // theme gives back for it.
            const AppTheme t{.isDark = dark, .highContrast = true, .accentColor = accent};
            // The mask drops the alpha byte, so 0xFF00D9FF is named #00d9ff. The name is formatted
            // into the row's tag during the call, so a temporary string may be passed.
            const auto row = [&](const char* name, QRgb fg, QRgb bg, double minimum) {
                QTest::addRow("%s, accent #%06x: %s", dark ? "dark" : "light", accent & 0xFFFFFF, name)
                    << fg << bg << minimum;
            };
            // Runs parallel to groundNames: both arrays and the loops up to 3 must change
            // together.
            const QRgb grounds[] = {t.background(), t.surface(), t.control()};
            const char* groundNames[] = {"background", "surface", "control"};
            row("accent on its tint", t.accent(), t.accentTint(), text);
            row("accent on its tint on a card", t.accent(),
                AppTheme::blend(t.accent(), t.surface(), AppTheme::accentTintOpacity), text);
            row("text on the accent", t.onAccent(), t.accent(), text);
            row("text on the tint (a dropdown's entry)", t.textPrimary(), t.accentTint(), text);
            for (int g = 0; g < 3; ++g) {
                row((QByteArray("accent on ") + groundNames[g]).constData(), t.accent(), grounds[g], text);
            }
            // The rows below are added once per mode, with the first accent. A colour that comes
            // to depend on the accent must be checked above this line.
            if (accent != accents[0]) {
                continue; // the rest does not depend on the accent
            }
            for (int g = 0; g < 3; ++g) {
                const QByteArray on = QByteArray(" on ") + groundNames[g];
                row(("primary" + on).constData(), t.textPrimary(), grounds[g], text);
                row(("secondary" + on).constData(), t.textSecondary(), grounds[g], text);
                row(("tertiary" + on).constData(), t.textTertiary(), grounds[g], text);
                // Sentiment words and the settings page's messages.
                row(("green" + on).constData(), t.tone(Tone::green), grounds[g], text);
                row(("amber" + on).constData(), t.tone(Tone::amber), grounds[g], text);
                row(("red" + on).constData(), t.tone(Tone::red), grounds[g], text);
                row(("grey" + on).constData(), t.tone(Tone::grey), grounds[g], text);
                row(("border" + on).constData(), t.border(), grounds[g], indicator);
            }
            row("letter on the avatar", AppTheme::white, t.avatarFill(), text);
            row("message on the error bar", t.textPrimary(), t.errorTint(), text);
            const std::pair<Tone, const char*> badges[] = {{Tone::green, "badge complete"},
                                                           {Tone::blue, "badge shipped"},
                                                           {Tone::amber, "badge pending"},
                                                           {Tone::red, "badge cancelled"},
                                                           {Tone::grey, "badge other"}};
            for (const auto& [tone, name] : badges) {
                row(name, t.badgeText(tone), AppTheme::badgeFill(tone), text);
            }
            // A tag's colour is the server's: its text is chosen for it. The
            // greys near #777 are where black and white come closest; a
            // translucent tag is read as it shows on the background.
            for (const QRgb tag :
                 {0xFF7C3AED, 0xFF6B7280, 0xFF777777, 0xFF787878, 0xFFFFD700, 0xFF0000FF, 0x80000000}) {
                // Alpha 0x80 gives 128 / 255, about half tag and half background; an opaque tag
                // gives 1.0 and stays as it is.
                const QRgb shown = AppTheme::blend(tag, t.background(), qAlpha(tag) / 255.0);
                // tagText gets the tag with its alpha, while the ratio is taken against the
                // blended colour.
                row(QByteArray("tag #").append(QByteArray::number(tag, 16)).constData(), t.tagText(tag),
                    shown, text);
            }
        }
    }
}

void TestAppTheme::highContrastPairs() {
    QFETCH(QRgb, foreground);
    QFETCH(QRgb, background);
    QFETCH(double, minimum);
    const double ratio = AppTheme::contrast(foreground, background);
    // Compared unrounded: 4.497 fails a minimum of 4.5 although the message shows it as 4.50.
    if (ratio < minimum) {
        QFAIL(qPrintable(QStringLiteral("#%1 on #%2: %3:1, below %4:1")
                             .arg(foreground & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                             .arg(background & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                             .arg(ratio, 0, 'f', 2)
                             .arg(minimum)));
    }
}

// No application object is made, as these tests only compute colours and need no event loop.
QTEST_APPLESS_MAIN(TestAppTheme)
#include "tst_app_theme.moc"

#pragma once

#include <QColor>
#include <QStringList>

// The main screen's palette and accent: one value, made afresh whenever the
// configured theme or the system's light/dark or contrast setting may have
// changed.
struct AppTheme {
    bool isDark = false;
    // Every text reaches 4.5:1 against what it is drawn on, indicators and
    // control borders 3:1 (WCAG 2.1 AA), in the default palette's hues.
    bool highContrast = false;
    QRgb accentColor = 0xFF00D9FF;

    // The default palette's fixed colours.
    static constexpr QRgb green = 0xFF22C55E;
    static constexpr QRgb amber = 0xFFF59E0B;
    static constexpr QRgb red = 0xFFEF4444;
    static constexpr QRgb grey = 0xFF6B7280;
    static constexpr QRgb white = 0xFFFFFFFF;
    // The settings page keeps its own accent.
    static constexpr QRgb settingsAccent = 0xFF00B8D4;

    // What a status, a sentiment or an order's state means; each palette
    // has its own colour for it.
    enum class Tone { green, amber, red, grey, blue };
    QRgb tone(Tone tone) const;
    // An order's status badge: its text on its fill.
    QRgb badgeText(Tone tone) const;
    static QRgb badgeFill(Tone tone);

    QRgb background() const;
    QRgb surface() const;
    QRgb border() const;
    QRgb textPrimary() const;
    QRgb textSecondary() const;
    QRgb textTertiary() const;
    QRgb avatarFill() const;
    // The fill of buttons, dropdowns and switches' tracks.
    QRgb control() const;
    // The configured accent; in high contrast made darker (lighter on dark)
    // in its own hue until text in it reads on every background.
    QRgb accent() const;
    // Text on the accent: near-black on a light accent, white on a dark one.
    QRgb onAccent() const { return textOn(accent()); }
    // Text on a fill of any colour: black or white, whichever contrasts more.
    QRgb textOn(QRgb fill) const;
    // Text on a tag's banner, whose colour (translucent, perhaps) is the
    // server's: white, or in high contrast whichever reads on it.
    QRgb tagText(QRgb tag) const;
    // A colour laid over another at an opacity (the tints under text).
    static QRgb blend(QRgb over, QRgb under, double opacity);
    // The tints lie under text as translucent fills; these are what they
    // come to on the page.
    QRgb accentTint() const { return blend(accent(), background(), accentTintOpacity); }
    QRgb errorTint() const { return blend(tone(Tone::red), background(), errorTintOpacity); }
    static constexpr double accentTintOpacity = 0.1;
    static constexpr double errorTintOpacity = 0.2;

    // WCAG 2.1 relative luminance (0 black to 1 white) and the contrast
    // ratio of two colours (1 to 21), alpha ignored.
    static double luminance(QRgb colour);
    static double contrast(QRgb a, QRgb b);

    // The monospaced style's fonts, in order of preference.
    static QStringList monoFamilies() {
        return {QStringLiteral("SF Mono"), QStringLiteral("Consolas"), QStringLiteral("Monaco"),
                QStringLiteral("monospace")};
    }
    // The first of them installed here; "monospace" lets fontconfig choose.
    static QString monoFamily();

    // "dark" and "light" win; any other text follows the system.
    // "high-contrast", or the system asking for it, gives the high-contrast
    // palette, light or dark as above.
    static AppTheme forConfig(const QString& theme, bool systemIsDark, QRgb accent,
                              bool systemHighContrast = false);
    static inline const QString highContrastName = QStringLiteral("high-contrast");

    bool operator==(const AppTheme&) const = default;
};

#pragma once

#include <QColor>
#include <QStringList>

// The main screen's palette and accent: one value, made afresh whenever the
// configured theme or the system's light/dark setting may have changed.
struct AppTheme {
    bool isDark = false;
    QRgb accentColor = 0xFF00D9FF;

    // Fixed colours, the same in both palettes.
    static constexpr QRgb green = 0xFF22C55E;
    static constexpr QRgb amber = 0xFFF59E0B;
    static constexpr QRgb red = 0xFFEF4444;
    static constexpr QRgb grey = 0xFF6B7280;
    static constexpr QRgb white = 0xFFFFFFFF;
    // The settings page keeps its own accent.
    static constexpr QRgb settingsAccent = 0xFF00B8D4;

    QRgb background() const { return isDark ? 0xFF0F0F12 : 0xFFFAFAFC; }
    QRgb surface() const { return isDark ? 0xFF1A1A1F : 0xFFFFFFFF; }
    QRgb border() const { return isDark ? 0xFF2D2D35 : 0xFFE5E7EB; }
    QRgb textPrimary() const { return isDark ? 0xFFF9FAFB : 0xFF111827; }
    QRgb textSecondary() const { return isDark ? 0xFFB0B3B8 : 0xFF4B5563; }
    QRgb textTertiary() const { return isDark ? 0xFF6B7280 : 0xFF9CA3AF; }
    QRgb avatarFill() const { return isDark ? 0xFF3B82F6 : 0xFF6366F1; }
    // The fill of buttons, dropdowns and switches' tracks.
    QRgb control() const { return isDark ? 0xFF24242A : 0xFFF3F4F6; }
    // Text on the accent: near-black on a light accent, white on a dark one.
    QRgb onAccent() const;

    // The monospaced style's fonts, in order of preference.
    static QStringList monoFamilies() {
        return {QStringLiteral("SF Mono"), QStringLiteral("Consolas"), QStringLiteral("Monaco"),
                QStringLiteral("monospace")};
    }
    // The first of them installed here; "monospace" lets fontconfig choose.
    static QString monoFamily();

    // "dark" and "light" win; any other text follows the system.
    static AppTheme forConfig(const QString& theme, bool systemIsDark, QRgb accent);

    bool operator==(const AppTheme&) const = default;
};

#pragma once

#include "theme/app_theme.h"

#include <QColor>
#include <QObject>
#include <QtQmlIntegration>

class QQmlEngine;
class MainScreenModel;
class SettingsScreenModel;

// One palette as the QML scene reads it: every colour a screen draws with.
class ThemePalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Read from Theme")
    Q_PROPERTY(bool isDark READ isDark NOTIFY changed)
    Q_PROPERTY(bool highContrast READ highContrast NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY changed)
    Q_PROPERTY(QColor accentTint READ accentTint NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor control READ control NOTIFY changed)
    Q_PROPERTY(QColor border READ border NOTIFY changed)
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY changed)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY changed)
    Q_PROPERTY(QColor textTertiary READ textTertiary NOTIFY changed)
    Q_PROPERTY(QColor avatarFill READ avatarFill NOTIFY changed)
    Q_PROPERTY(QColor onAvatar READ onAvatar CONSTANT)
    Q_PROPERTY(QColor green READ green NOTIFY changed)
    Q_PROPERTY(QColor amber READ amber NOTIFY changed)
    Q_PROPERTY(QColor red READ red NOTIFY changed)
    Q_PROPERTY(QColor grey READ grey NOTIFY changed)
    Q_PROPERTY(QColor errorTint READ errorTint NOTIFY changed)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)

public:
    using QObject::QObject;

    void set(const AppTheme& theme);
    const AppTheme& theme() const { return _theme; }

    bool isDark() const { return _theme.isDark; }
    bool highContrast() const { return _theme.highContrast; }
    QColor accent() const { return colour(_theme.accent()); }
    QColor onAccent() const { return colour(_theme.onAccent()); }
    QColor accentTint() const;
    QColor background() const { return colour(_theme.background()); }
    QColor surface() const { return colour(_theme.surface()); }
    QColor control() const { return colour(_theme.control()); }
    QColor border() const { return colour(_theme.border()); }
    QColor textPrimary() const { return colour(_theme.textPrimary()); }
    QColor textSecondary() const { return colour(_theme.textSecondary()); }
    QColor textTertiary() const { return colour(_theme.textTertiary()); }
    QColor avatarFill() const { return colour(_theme.avatarFill()); }
    static QColor onAvatar() { return colour(AppTheme::white); }
    QColor green() const { return colour(_theme.tone(AppTheme::Tone::green)); }
    QColor amber() const { return colour(_theme.tone(AppTheme::Tone::amber)); }
    QColor red() const { return colour(_theme.tone(AppTheme::Tone::red)); }
    QColor grey() const { return colour(_theme.tone(AppTheme::Tone::grey)); }
    QColor errorTint() const;
    static QString monoFamily() { return AppTheme::monoFamily(); }

Q_SIGNALS:
    void changed();

private:
    static QColor colour(QRgb value) { return QColor::fromRgba(value); }
    AppTheme _theme;
};

// The scene's colours, read from one place: `Theme.screen` is the main
// screen's palette (the configured theme and accent), `Theme.page` the
// settings page's and the standard controls' (the system's light or dark
// setting, the settings accent). Both are the high-contrast palettes when the
// desktop asks for high contrast.
class ScreenTheme : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(ThemePalette* screen READ screen CONSTANT)
    Q_PROPERTY(ThemePalette* page READ page CONSTANT)

public:
    using QObject::QObject;

    // The engine's instance (made on first use). The screens' types must be
    // registered first (loadScreens does).
    static ScreenTheme* of(QQmlEngine& engine);

    ThemePalette* screen() { return &_screen; }
    ThemePalette* page() { return &_page; }

    // From here on the palettes follow the screens' models.
    void follow(const MainScreenModel& mainScreen, const SettingsScreenModel& settings);

private:
    ThemePalette _screen;
    ThemePalette _page;
};

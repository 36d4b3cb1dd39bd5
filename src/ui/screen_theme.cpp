/*
 * Reads the theme's colours out for the QML scene and refreshes both palettes whenever either
 * screen model reports a change.
 */
#include "ui/screen_theme.h"

#include "ui/main_screen_model.h"
#include "ui/settings_screen_model.h"

#include <QQmlEngine>

void ThemePalette::set(const AppTheme& theme) {
    // Either model's change sets both palettes, so the one whose theme stayed the same stops here
    // and its bindings are not evaluated again.
    if (theme == _theme) {
        return;
    }
    _theme = theme;
    Q_EMIT changed();
}

QColor ThemePalette::accentTint() const {
    QColor tint = accent();
    tint.setAlphaF(float(AppTheme::accentTintOpacity));
    return tint;
}

QColor ThemePalette::errorTint() const {
    QColor tint = red();
    tint.setAlphaF(float(AppTheme::errorTintOpacity));
    return tint;
}

ScreenTheme* ScreenTheme::of(QQmlEngine& engine) {
    return engine.singletonInstance<ScreenTheme*>(qmlTypeId("Tolvane.Screens", 1, 0, "Theme"));
}

void ScreenTheme::follow(const MainScreenModel& mainScreen, const SettingsScreenModel& settings) {
    const auto update = [this, &mainScreen, &settings] {
        _screen.set(mainScreen.screenTheme());
        _page.set(settings.pageTheme());
    };
    connect(&mainScreen, &MainScreenModel::changed, this, update);
    connect(&settings, &SettingsScreenModel::changed, this, update);
    // The connections bring later changes only; the current themes are taken over here.
    update();
}

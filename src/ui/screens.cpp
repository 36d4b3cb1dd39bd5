#include "ui/screens.h"

#include "ui/main_screen_model.h"
#include "ui/screen_theme.h"
#include "ui/secret_field_accessibility.h"
#include "ui/settings_screen_model.h"

#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

// Generated with the QML module.
void qml_register_types_Tolvane_Screens();

QQuickWindow* loadScreens(QQmlApplicationEngine& engine, MainScreenModel& mainScreen,
                          SettingsScreenModel& settings) {
    // Once per process: the style is fixed by the first engine that loads
    // a control.
    static const bool registered = [] {
        // The controls the screens do not draw themselves keep one look on
        // every desktop.
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        qml_register_types_Tolvane_Screens();
        // Before any item is asked for its interface, which is then kept.
        installSecretFieldAccessibility();
        return true;
    }();
    Q_UNUSED(registered);

    ScreenTheme::of(engine)->follow(mainScreen, settings);
    engine.setInitialProperties({
        {QStringLiteral("mainScreen"), QVariant::fromValue(&mainScreen)},
        {QStringLiteral("settings"), QVariant::fromValue(&settings)},
    });
    engine.load(QUrl(QStringLiteral("qrc:/Tolvane/Screens/Main.qml")));
    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (window) {
        QObject::connect(window, &QQuickWindow::frameSwapped, &mainScreen, &MainScreenModel::framePresented);
    }
    return window;
}

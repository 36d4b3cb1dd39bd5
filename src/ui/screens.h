#pragma once

class MainScreenModel;
class QQmlApplicationEngine;
class QQuickWindow;
class SettingsScreenModel;

// Loads the program's window (the Tolvane.Screens module's Main.qml) into
// the engine, hidden, with the two screen models and the theme following
// them, and the main screen told of every frame the window presents. Null
// when it could not be loaded.
QQuickWindow* loadScreens(QQmlApplicationEngine& engine, MainScreenModel& mainScreen,
                          SettingsScreenModel& settings);

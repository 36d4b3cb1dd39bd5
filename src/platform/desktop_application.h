#pragma once

#include <QGuiApplication>
#include <memory>

// The application object, made first, before anything else of Qt. On Linux it
// is a plain QGuiApplication unless the desktop's only tray is an XEmbed one,
// which takes Qt Widgets (a QApplication, and the tray from a module loaded
// for it); on Windows it is always a QApplication (the notification-area icon
// is Qt Widgets' there). createTrayIcon() then gives the matching tray.
// `atLogin`: started with the session, perhaps before its panel; a desktop
// with no tray yet is given a few seconds to show one before the choice.
std::unique_ptr<QGuiApplication> createApplication(int& argc, char** argv, bool atLogin = false);

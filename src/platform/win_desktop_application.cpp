/*
 * Creates the Windows application object as a widgets QApplication behind the QGuiApplication
 * type, and a tray icon that wraps a new WidgetsTray.
 */
#include "platform/desktop_application.h"
#include "platform/tray_icon.h"
#include "platform/widgets_tray.h"
#include "platform/widgets_tray_icon.h"

#include <QApplication>

std::unique_ptr<QGuiApplication> createApplication(int& argc, char** argv, bool /*atLogin*/) {
    return std::make_unique<QApplication>(argc, argv);
}

std::unique_ptr<TrayIcon> createTrayIcon() {
    return std::make_unique<WidgetsTrayIcon>(new WidgetsTray);
}

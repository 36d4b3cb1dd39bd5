// The module the Linux build loads for an XEmbed-only tray: the QApplication
// in place of the QGuiApplication, and Qt's tray icon. Only this module links
// Qt Widgets.
#include "platform/widgets_tray.h"

#include <QApplication>

extern "C" {

Q_DECL_EXPORT QGuiApplication* tolvaneWidgetsApplication(int& argc, char** argv) {
    return new QApplication(argc, argv);
}

Q_DECL_EXPORT QObject* tolvaneWidgetsTray() {
    return new WidgetsTray;
}
}

#include "app/sorvel_app.h"
#include "common/logging.h"
#include "platform/color_scheme.h"
#include "platform/credential_store.h"
#include "platform/desktop_notifier.h"
#include "platform/global_hotkey.h"
#include "platform/quit_signals.h"
#include "platform/tray_icon.h"

#include <QApplication>
#include <QQuickWindow>

int main(int argc, char* argv[]) {
#ifdef Q_OS_LINUX
    // Wayland lets no client place its own window or grab a global key.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
#endif
    logging::install();
    // Rounded rectangles, text and opacity need no GPU: the software
    // renderer keeps an all-day program small.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tolvane-pindrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tolvane Pindrel"));
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationRequests(app);

    SorvelApp shell(SorvelApp::Parts{
        .credentials = createCredentialStore(),
        .notifier = createDesktopNotifier(),
        .tray = createTrayIcon(),
        .hotkey = createGlobalHotkey(),
        .colorScheme = createSystemColorScheme(),
        .options = {},
    });
    return QApplication::exec();
}

#include "common/logging.h"
#include "platform/credential_store.h"
#include "platform/desktop_notifier.h"
#include "platform/quit_signals.h"
#include "state/app_state.h"

#include <QApplication>

int main(int argc, char* argv[]) {
#ifdef Q_OS_LINUX
    // Wayland lets no client place its own window or grab a global key.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
#endif
    logging::install();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tolvane-pindrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tolvane Pindrel"));
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationRequests(app);

    AppState state(createCredentialStore(), createDesktopNotifier(), AppState::Options{});
    state.initialize();

    const int status = QApplication::exec();
    state.dispose();
    return status;
}

#include "app/command_line.h"
#include "app/sorvel_app.h"
#include "common/atomic_file.h"
#include "common/logging.h"
#include "platform/color_scheme.h"
#include "platform/credential_store.h"
#include "platform/desktop_notifier.h"
#include "platform/global_hotkey.h"
#include "platform/log_directory.h"
#include "platform/parent_console.h"
#include "platform/quit_signals.h"
#include "platform/session_end.h"
#include "platform/single_instance.h"
#include "platform/system_events.h"
#include "platform/tray_icon.h"
#include "services/config_service.h"

#include <QApplication>
#include <QNetworkProxyFactory>
#include <QQuickWindow>
#include <QStandardPaths>
#include <cstdio>

namespace {

QStringList argumentsOf(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

// --quit: asks the session's running instance to end; 0 once it took the
// request or when none runs.
int quitRunning(int argc, char* argv[]) {
    const QCoreApplication app(argc, argv);
    const std::unique_ptr<SingleInstance> instance =
        createSingleInstance(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    switch (instance->claim()) {
    case SingleInstance::Claim::claimed:
        TLOG(lcWindow) << "Not running in this session";
        return 0;
    case SingleInstance::Claim::unavailable:
        TLOG(lcWindow) << "Cannot tell whether the program runs in this session";
        return 1;
    case SingleInstance::Claim::heldElsewhere:
        break;
    }
    if (!instance->quitRunning()) {
        TLOG(lcWindow) << "Running in this session, but it did not answer";
        return 1;
    }
    TLOG(lcWindow) << "Asked the running program to quit";
    return 0;
}

// The log on disk, in a folder of the user's own: the lines since the start
// first. Kept by the one instance of the session alone, so that no two
// processes rotate the same files.
void keepLogFile() {
    const QString directory = logDirectory();
    makePrivateDirectory(directory);
    if (logging::startFile(directory)) {
        TLOG(lcWindow) << "Log kept in: " << directory;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    useParentConsole();
    QCoreApplication::setApplicationName(QStringLiteral("tolvane-pindrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
    const CommandLine commandLine = CommandLine::parse(argumentsOf(argc, argv));
    if (commandLine.exitCode) {
        std::fputs(commandLine.output.toLocal8Bit().constData(),
                   *commandLine.exitCode == 0 ? stdout : stderr);
        return *commandLine.exitCode;
    }

    logging::install();
    if (commandLine.quit) {
        return quitRunning(argc, argv);
    }
    if (commandLine.autostart && !ConfigService::launchAtLogin()) {
        TLOG(lcConfig) << "Not starting at login: launch_at_login is off";
        return 0;
    }

#ifdef Q_OS_LINUX
    // Wayland lets no client place its own window or grab a global key.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
#endif
    // Rounded rectangles, text and opacity need no GPU: the software
    // renderer keeps an all-day program small.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Qt Widgets for the tray icon's menu.
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Tolvane Pindrel"));
    QApplication::setDesktopFileName(applicationId);
    QApplication::setQuitOnLastWindowClosed(false);
    // Both links go through the proxy the system names (environment
    // variables, the desktop's settings or a PAC file; WinHTTP's settings on
    // Windows).
    QNetworkProxyFactory::setUseSystemConfiguration(true);

    // One instance per session: a second start brings the first one's window
    // in and ends (a start at login only ends).
    const std::unique_ptr<SingleInstance> instance =
        createSingleInstance(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    switch (instance->claim()) {
    case SingleInstance::Claim::claimed:
        break;
    case SingleInstance::Claim::unavailable:
        TLOG(lcWindow) << "Cannot tell whether the program already runs in this session; starting";
        break;
    case SingleInstance::Claim::heldElsewhere:
        if (commandLine.autostart) {
            TLOG(lcWindow) << "Already running in this session";
            return 0;
        }
        if (instance->activateRunning()) {
            TLOG(lcWindow) << "Already running in this session: asked it to show its window";
            return 0;
        }
        TLOG(lcWindow) << "Already running in this session, but it did not answer";
        return 1;
    }
    keepLogFile();
    quitOnTerminationRequests(app);

    std::unique_ptr<TrayIcon> tray = createTrayIcon(commandLine.autostart);
    std::unique_ptr<DesktopNotifier> notifier = createDesktopNotifier(*tray);
    SorvelApp shell(SorvelApp::Parts{
        .credentials = createCredentialStore(),
        .notifier = std::move(notifier),
        .tray = std::move(tray),
        .hotkey = createGlobalHotkey(),
        .colorScheme = createSystemColorScheme(),
        .systemEvents = createSystemEvents(),
        .sessionEnd = createSessionEnd(),
        .options = {},
        .showAtStart = commandLine.show,
    });
    QObject::connect(instance.get(), &SingleInstance::activationRequested, &shell, &SorvelApp::showRequested);
    QObject::connect(instance.get(), &SingleInstance::quitRequested, &shell, &SorvelApp::quitRequested);
    return QApplication::exec();
}

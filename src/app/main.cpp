#include "common/logging.h"
#include "platform/credential_store.h"
#include "platform/quit_signals.h"
#include "services/config_service.h"

#include <QApplication>
#include <QCoro/QCoroTask>

namespace {

QCoro::Task<> start(ConfigService& configService) {
    const AppConfig config = co_await configService.load();
    TLOG(lcAppState) << "Config loaded:";
    TLOG(lcAppState) << "  apiBaseUrl: " << config.apiBaseUrl;
    TLOG(lcAppState) << "  apiKey: " << (config.apiKey.isEmpty() ? "EMPTY" : "set");
    TLOG(lcAppState) << "  threecxWsUrl: " << config.threecxWsUrl;
    TLOG(lcAppState) << "  myExtension: " << config.myExtension;
}

} // namespace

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

    const auto credentials = createCredentialStore();
    ConfigService configService(*credentials);
    start(configService);

    return QApplication::exec();
}

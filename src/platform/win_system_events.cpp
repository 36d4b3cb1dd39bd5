#include "platform/system_events.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QNetworkInformation>
#include <windows.h>

namespace {

// Sleep and wake-up from the power broadcast every top-level window gets
// (the program's window is made at start and kept, hidden or not); the
// network's return from Qt's network information (the Network List
// Manager).
class WindowsSystemEvents : public SystemEvents, public QAbstractNativeEventFilter {
public:
    WindowsSystemEvents() {
        QCoreApplication::instance()->installNativeEventFilter(this);
        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            QNetworkInformation* network = QNetworkInformation::instance();
            _reachability = network->reachability();
            connect(network, &QNetworkInformation::reachabilityChanged, this,
                    [this](QNetworkInformation::Reachability reachability) {
                        const bool back = reachability == QNetworkInformation::Reachability::Online &&
                                          _reachability != reachability;
                        _reachability = reachability;
                        if (back) {
                            Q_EMIT networkChanged(QStringLiteral("the network came back"));
                        }
                    });
        }
    }

    ~WindowsSystemEvents() override {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->removeNativeEventFilter(this);
        }
    }

    bool isWatching() const override { return true; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "windows_generic_MSG") {
            return false;
        }
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_POWERBROADCAST) {
            if (msg->wParam == PBT_APMSUSPEND) {
                Q_EMIT goingToSleep();
            } else if (msg->wParam == PBT_APMRESUMEAUTOMATIC) {
                // Sent on every resume (the user's too, which adds
                // PBT_APMRESUMESUSPEND): one wake-up each.
                Q_EMIT wokeUp();
            }
        }
        return false;
    }

private:
    QNetworkInformation::Reachability _reachability = QNetworkInformation::Reachability::Unknown;
};

} // namespace

std::unique_ptr<SystemEvents> createSystemEvents() {
    return std::make_unique<WindowsSystemEvents>();
}

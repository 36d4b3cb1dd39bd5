#include "platform/win_system_events.h"

#include "common/logging.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <utility>
#include <vector>
// winsock2.h before windows.h
#include <winsock2.h>
// then ws2ipdef.h and windows.h
#include <windows.h>
#include <ws2ipdef.h>
// iphlpapi.h after them, before netioapi.h
#include <iphlpapi.h>
// netioapi.h last
#include <netioapi.h>

std::unique_ptr<SystemEvents> createSystemEvents() {
    return std::make_unique<WindowsSystemEvents>();
}

WindowsSystemEvents::WindowsSystemEvents(AddressReader readAddresses, QObject* parent)
    : SystemEvents(parent)
    , _readAddresses(std::move(readAddresses))
    , _known(_readAddresses()) {
    QCoreApplication::instance()->installNativeEventFilter(this);

    _settle.setSingleShot(true);
    _settle.setInterval(settleTime);
    connect(&_settle, &QTimer::timeout, this, &WindowsSystemEvents::_settled);

    // An interface's going up or down, and an address's coming, going or
    // becoming usable. The addresses' first call confirms the registration
    // (on real Windows from another thread, perhaps before the call
    // returns): it reads them again, which tells nothing when they are the
    // same.
    HANDLE interfaces = nullptr;
    HANDLE addresses = nullptr;
    const NETIO_STATUS interfaceStatus = NotifyIpInterfaceChange(
        AF_UNSPEC, [](PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) { _heard(context); }, this,
        FALSE, &interfaces);
    const NETIO_STATUS addressStatus = NotifyUnicastIpAddressChange(
        AF_UNSPEC, [](PVOID context, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) { _heard(context); },
        this, TRUE, &addresses);
    _interfaces = interfaceStatus == NO_ERROR ? interfaces : nullptr;
    _addresses = addressStatus == NO_ERROR ? addresses : nullptr;
    _watchingNetwork = interfaceStatus == NO_ERROR || addressStatus == NO_ERROR;
    if (!_watchingNetwork) {
        TLOG(lcWs) << "Network changes are not watched: Windows refused the notification (error "
                   << interfaceStatus << ", " << addressStatus << ")";
    } else {
        TLOG(lcWs) << "Watching network changes (" << _known.size() << " network addresses)";
    }
}

WindowsSystemEvents::~WindowsSystemEvents() {
    // Waits for a call in progress: none comes for this object afterwards,
    // and what it posted goes with it.
    for (void* registration : {_interfaces, _addresses}) {
        if (registration) {
            CancelMibChangeNotify2(registration);
        }
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeNativeEventFilter(this);
    }
}

void WindowsSystemEvents::_heard(void* context) {
    auto* events = static_cast<WindowsSystemEvents*>(context);
    QMetaObject::invokeMethod(
        events,
        [events] {
            if (!events->_settle.isActive()) {
                events->_settle.start();
            }
        },
        Qt::QueuedConnection);
}

void WindowsSystemEvents::_settled() {
    const QStringList before = std::exchange(_known, _readAddresses());
    // Losing the network is not worth a reconnect: its return is.
    if (_known.isEmpty() || _known == before) {
        return;
    }
    Q_EMIT networkChanged(before.isEmpty() ? QStringLiteral("the network came back")
                                           : QStringLiteral("the network changed"));
}

QStringList WindowsSystemEvents::networkAddresses() {
    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The table may grow between asking for its size and reading it.
    ULONG size = 16 * 1024;
    std::vector<char> buffer;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        status = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    QStringList addresses;
    if (status != NO_ERROR) {
        return addresses;
    }
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
            continue;
        }
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            // IPv6's temporary addresses are replaced every day or so on the
            // same network: not a change a link must hear of.
            const bool usable =
                unicast->DadState == IpDadStatePreferred || unicast->DadState == IpDadStateDeprecated;
            const QHostAddress address(unicast->Address.lpSockaddr);
            if (!usable || unicast->SuffixOrigin == IpSuffixOriginRandom || address.isNull() ||
                address.isLoopback() || address.isLinkLocal()) {
                continue;
            }
            addresses << address.toString();
        }
    }
    addresses.sort();
    addresses.removeDuplicates();
    return addresses;
}

bool WindowsSystemEvents::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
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

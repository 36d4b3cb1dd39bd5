#pragma once

#include "platform/system_events.h"

#include <QAbstractNativeEventFilter>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>

// Sleep and wake-up from the power broadcast every top-level window gets
// (the program's window is made at start and kept, hidden or not); the
// network from the IP Helper's change notifications (interfaces going up or
// down, addresses coming and going), which come on a thread of Windows' own.
class WindowsSystemEvents : public SystemEvents, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // What of the network a link depends on: the addresses the machine can
    // be reached at beyond itself, sorted.
    using AddressReader = std::function<QStringList()>;
    // Changes come in flurries (the interface, then each of its addresses):
    // the addresses are read once, this long after the first.
    static constexpr std::chrono::milliseconds settleTime{250};

    // `readAddresses` is the machine's own (networkAddresses) but in tests.
    explicit WindowsSystemEvents(AddressReader readAddresses = &WindowsSystemEvents::networkAddresses,
                                 QObject* parent = nullptr);
    ~WindowsSystemEvents() override;

    WindowsSystemEvents(const WindowsSystemEvents&) = delete;
    WindowsSystemEvents& operator=(const WindowsSystemEvents&) = delete;

    // The power broadcast is always heard.
    bool isWatching() const override { return true; }
    // Whether Windows took the request to tell network changes.
    bool isWatchingNetwork() const { return _watchingNetwork; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

    // The unicast addresses of the interfaces that are up, but loopback and
    // link-local ones (an address Windows gives itself when no network
    // answers), IPv6's temporary ones and those still being checked for
    // duplicates.
    static QStringList networkAddresses();

private:
    friend class TestWindowsPlatform;

    // From any thread: a change was notified (or the registration
    // confirmed).
    static void _heard(void* context);
    void _settled();

    AddressReader _readAddresses;
    // The addresses as last read.
    QStringList _known;
    QTimer _settle;
    bool _watchingNetwork = false;
    // The IP Helper's registrations, to be cancelled (a HANDLE each).
    void* _interfaces = nullptr;
    void* _addresses = nullptr;
};

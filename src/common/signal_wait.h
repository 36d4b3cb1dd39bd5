#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <utility>

// co_await waitForSignal(sender, &Sender::done, timeout) suspends until the
// signal is emitted or the time-out passes, and yields true when the signal
// came first (false on time-out, or when the sender is destroyed while
// waited for).
//
// Whichever comes first disconnects the other before resuming, and the
// connections belong to a context object owned by the awaiter: once the
// coroutine has resumed, or its frame has been destroyed while suspended,
// nothing is left that could resume it again. Both are delivered directly,
// never through a queued call, so a signal and a time-out that become due in
// the same busy moment resume the coroutine exactly once.
//
// The caller checks beforehand whether the awaited thing has already
// happened (a reply that is finished will not emit finished again).
template <typename Sender, typename Signal> class SignalWait {
public:
    SignalWait(Sender* sender, Signal signal, std::chrono::milliseconds timeout)
        : _sender(sender)
        , _signal(signal)
        , _timeout(timeout) {}
    // A frame destroyed while it waits takes its connections with it.
    ~SignalWait() { _release(); }

    // Moved only before it waits (the coroutine machinery passes it on by
    // value): once suspended, its connections point at this very object.
    SignalWait(SignalWait&& other) noexcept
        : _sender(other._sender)
        , _signal(other._signal)
        , _timeout(other._timeout) {
        Q_ASSERT(!other._context);
    }
    SignalWait(const SignalWait&) = delete;
    SignalWait& operator=(const SignalWait&) = delete;
    SignalWait& operator=(SignalWait&&) = delete;

    bool await_ready() const noexcept { return !_sender; }

    void await_suspend(std::coroutine_handle<> handle) {
        _handle = handle;
        _context = new QObject;
        _timer = new QTimer(_context);
        _timer->setSingleShot(true);
        QObject::connect(
            _sender, _signal, _context, [this] { _finish(true); }, Qt::DirectConnection);
        QObject::connect(
            _sender, &QObject::destroyed, _context, [this] { _finish(false); }, Qt::DirectConnection);
        QObject::connect(
            _timer, &QTimer::timeout, _context, [this] { _finish(false); }, Qt::DirectConnection);
        _timer->start(_timeout);
    }

    bool await_resume() const noexcept { return _signalled; }

private:
    void _finish(bool signalled) {
        if (!_handle) {
            return;
        }
        _signalled = signalled;
        _release();
        // The coroutine may finish and free this awaiter while it runs:
        // nothing of `this` is touched after resuming.
        std::exchange(_handle, {}).resume();
    }

    // Cuts every connection to the context at once, so that neither a later
    // emission nor a timer already due can reach this awaiter again. The
    // object itself goes once the emission that got us here has unwound.
    void _release() {
        if (!_context) {
            return;
        }
        if (_sender) {
            QObject::disconnect(_sender, nullptr, _context, nullptr);
        }
        _timer->stop();
        QObject::disconnect(_timer, nullptr, _context, nullptr);
        std::exchange(_context, nullptr)->deleteLater();
        _timer = nullptr;
    }

    QPointer<Sender> _sender;
    Signal _signal;
    std::chrono::milliseconds _timeout;
    std::coroutine_handle<> _handle;
    QObject* _context = nullptr;
    QTimer* _timer = nullptr;
    bool _signalled = false;
};

template <typename Sender, typename Signal>
SignalWait<Sender, Signal> waitForSignal(Sender* sender, Signal signal, std::chrono::milliseconds timeout) {
    return SignalWait<Sender, Signal>(sender, signal, timeout);
}

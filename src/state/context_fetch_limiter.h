#pragma once

#include "models/caller_context.h"
#include "models/incoming_call.h"

#include <QHash>
#include <QString>
#include <optional>

// Keeps a burst of calls from flooding the server with context requests: a
// few fetches run at once, and of the calls that come meanwhile only the
// newest waits for a free slot. The one it pushes out will never be shown
// again, so its owner records it with what its event told.
//
// Refreshes of the shown caller's context (the server changed the contact,
// the call was processed) take the same slots. However many come for one
// number, one runs and at most one follows it: a fetch of that number under
// way may have been answered before the change, so the next one waits for
// it to end.
class ContextFetchLimiter {
public:
    static constexpr int defaultLimit = 4;

    // A call whose fetch waits, with what its own event told of the caller.
    struct WaitingCall {
        IncomingCall call;
        std::optional<CallerContext> preview;
    };

    explicit ContextFetchLimiter(int limit = defaultLimit);

    bool hasFreeSlot() const { return _inFlight < _limit; }
    int inFlight() const { return _inFlight; }
    bool hasWaitingCall() const { return _waiting.has_value(); }

    // A fetch takes a slot / gives it back.
    void fetchStarted();
    void fetchFinished();
    // The same, for a fetch of `phone` (the number exactly as fetched).
    void fetchStarted(const QString& phone);
    void fetchFinished(const QString& phone);

    // A refresh that waits: for which number, and whether the contact
    // changed on the server (then a context cached meanwhile, perhaps by
    // the fetch it waited for, is out of date).
    struct WaitingRefresh {
        QString phone;
        bool contactChanged = false;
    };

    // True when a refresh of `phone` may start now; otherwise it waits, once
    // however often asked, in place of any other number's waiting refresh.
    bool askRefresh(const QString& phone, bool contactChanged);
    bool hasWaitingRefresh() const { return _waitingRefresh.has_value(); }
    // The waiting refresh, taken out, when it may start now.
    std::optional<WaitingRefresh> takeWaitingRefresh();

    // Makes `call` the waiting one; returns the call it pushed out, if any.
    std::optional<WaitingCall> wait(WaitingCall call);
    // The waiting call, taken out, when there is one and a slot is free.
    std::optional<WaitingCall> takeWaitingCall();

private:
    int _limit;
    int _inFlight = 0;
    std::optional<WaitingCall> _waiting;
    // Fetches under way by number.
    QHash<QString, int> _fetching;
    std::optional<WaitingRefresh> _waitingRefresh;
};

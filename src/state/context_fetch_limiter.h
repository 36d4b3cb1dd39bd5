#pragma once

#include "models/caller_context.h"
#include "models/incoming_call.h"

#include <optional>

// Keeps a burst of calls from flooding the server with context requests: a
// few fetches run at once, and of the calls that come meanwhile only the
// newest waits for a free slot. The one it pushes out will never be shown
// again, so its owner records it with what its event told.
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

    // Makes `call` the waiting one; returns the call it pushed out, if any.
    std::optional<WaitingCall> wait(WaitingCall call);
    // The waiting call, taken out, when there is one and a slot is free.
    std::optional<WaitingCall> takeWaitingCall();

private:
    int _limit;
    int _inFlight = 0;
    std::optional<WaitingCall> _waiting;
};

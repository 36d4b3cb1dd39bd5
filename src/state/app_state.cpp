/*
 * Turns call events into a popup, an announcement and a history entry, and keeps the settings and
 * network services behind them. handleIncomingCall() shows what the event told, lists the call as
 * unrecorded and either fetches its context or queues it; _completeCall() then records it and
 * starts the popup's timer. _currentCall ties these steps together: after waiting, a fetch
 * compares it with the call it started for, so a late answer cannot land in another caller's
 * popup. initialize() loads settings and history before it creates the services, and
 * updateConfig() replaces those services while fetches may still be running.
 */
#include "state/app_state.h"

#include "common/atomic_file.h"
#include "common/detached.h"
#include "common/logging.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <limits>
#include <utility>

using json_fields::memberText;

namespace {

// Drops everything but ASCII digits and then the front of a long number, where country code and
// trunk zero differ: "+61 412 345 678" becomes "61412345678" and then "412345678". A number of
// nine digits or fewer is kept whole, so a short extension matches only the same digits.
QString digitSuffix(const QString& number) {
    QString digits;
    for (const QChar c : number) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits += c;
        }
    }
    return digits.size() > 9 ? digits.right(9) : digits;
}

// A JSON string is taken without the quotes dump() would put around it; any other value becomes
// its JSON text, so 42 gives "42".
QString textOf(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get_ref<const std::string&>())
                             : QString::fromStdString(value.dump());
}

} // namespace

// Passes a null factory on, which makes the other constructor build the default one.
AppState::AppState(std::unique_ptr<CredentialStore> credentials, std::unique_ptr<DesktopNotifier> notifier,
                   Options options, QObject* parent)
    : AppState(std::move(credentials), std::move(notifier), std::move(options), nullptr, parent) {}

// _options is declared first and so is initialised first; the members after it read _options,
// because the `options` parameter has already been moved from.
AppState::AppState(std::unique_ptr<CredentialStore> credentials, std::unique_ptr<DesktopNotifier> notifier,
                   Options options, std::unique_ptr<NetworkServiceFactory> services, QObject* parent)
    : QObject(parent)
    , _options(std::move(options))
    , _services(
          services ? std::move(services)
                   : std::make_unique<DefaultNetworkServiceFactory>(_options.linkTiming, _options.apiTimeout))
    , _credentials(std::move(credentials))
    , _configService(*_credentials, _options.directory)
    , _historyStore(_options.directory)
    , _notificationService(std::move(notifier)) {
    // One start gives one dismissal; _completeCall() starts it anew for each call that earns a
    // time limit.
    _popupTimer.setSingleShot(true);
    connect(&_popupTimer, &QTimer::timeout, this, &AppState::dismissPopup);
    // The screens say so while the calls cannot be saved.
    connect(&_historyStore, &CallHistoryStore::saveFailureChanged, this, &AppState::notifyListeners);
    // A click on a call's notification, in whichever mode announced it.
    _notificationService.onNotificationClicked = [this] {
        TLOG(lcAppState) << (_config.callAlertMode == CallAlertMode::both
                                 ? "Notification clicked (both mode)! Calling onShowWindowWithFocus"
                                 : "Notification clicked! Calling onShowWindowWithFocus");
        // The callbacks are optional, and calling an empty std::function would throw.
        if (onShowWindowWithFocus) {
            onShowWindowWithFocus();
        }
    };
}

AppState::~AppState() = default;

void AppState::notifyListeners() {
    Q_EMIT changed();
}

bool AppState::samePhone(const QString& a, const QString& b) {
    return digitSuffix(a) == digitSuffix(b);
}

QString AppState::duplicateKey(const IncomingCall& call) {
    // Integer division puts the time into fixed 5-second intervals: 12,000 ms and 14,999 ms both
    // give 2, while 15,000 ms gives 3.
    const qint64 ms = call.timestamp.microsecondsSinceEpoch() / 1000;
    return call.phoneNumber + QLatin1Char('_') + QString::number(ms / 5000);
}

// --- start-up and configuration -------------------------------------------

QCoro::Task<> AppState::initialize() {
    // The file at once, so that the window, tray and hotkey need not wait
    // for a credential store that may take up to a minute to answer.
    const std::optional<AppConfig> fromFile = _configService.loadFile();
    // Without a readable file the defaults apply, and the credential store is not asked at all; it
    // is asked only when a file was loaded that carries no key.
    _config = fromFile.value_or(AppConfig{});
    _callHistory = _historyStore.load();
    Q_EMIT historyChanged();
    if (fromFile && _config.apiKey.isEmpty()) {
        // Set before the wait, because updateConfig() reads it to tell whether it ran while the
        // key was still on its way.
        _waitingForKey = true;
        // The object may be destroyed while the coroutine is suspended, so no member may be
        // touched afterwards until this pointer has been checked.
        QPointer<AppState> self(this);
        const QString key = co_await _configService.loadKey();
        if (!self) {
            co_return;
        }
        _waitingForKey = false;
        // A configuration saved meanwhile has the last word.
        if (!_configSavedMeanwhile) {
            // Writing the key unconditionally would replace one the user entered during the wait
            // with the older stored one.
            _config.apiKey = key;
        }
    }
    TLOG(lcAppState) << "Config loaded:";
    TLOG(lcAppState) << "  apiBaseUrl: " << logging::withoutCredentials(_config.apiBaseUrl);
    TLOG(lcAppState) << "  apiKey: " << (_config.apiKey.isEmpty() ? "EMPTY" : "set");
    TLOG(lcAppState) << "  threecxWsUrl: " << logging::withoutCredentials(_config.threecxWsUrl);
    TLOG(lcAppState) << "  myExtension: " << _config.myExtension;
    TLOG(lcAppState) << "  callHistory: " << _callHistory.size() << " entries";
    notifyListeners();
    // Comes after the key, since both the API client and the event link are given it when they are
    // created.
    _initializeServices();
}

QCoro::Task<> AppState::updateConfig(AppConfig config) {
    // In force at once, before the save: if save() throws, the new settings stay in memory, but
    // the listeners are not told and the services are not rebuilt.
    _config = config;
    // Has to be set before the wait below, as the stored key may arrive in initialize() while the
    // save is still running.
    _configSavedMeanwhile = _waitingForKey;
    co_await _configService.save(config);
    notifyListeners();
    // A configuration that is not valid is still saved, but the services already running are left
    // as they are.
    if (config.isValid()) {
        _initializeServices();
    }
}

// Builds the two services independently: the API client needs the server URL and key, the event
// link the WebSocket URL and extension. Either may exist without the other.
void AppState::_initializeServices() {
    if (!_config.apiBaseUrl.isEmpty() && !_config.apiKey.isEmpty()) {
        if (_apiService) {
            // Ends the old client's work before it is replaced. A fetch under way holds its own
            // shared pointer, so the object itself lives until that fetch has returned.
            _apiService->dispose();
        }
        // The last reference may be dropped by a coroutine that the client itself has just
        // resumed, so deletion is left to the event loop instead of happening inside the client's
        // own call.
        _apiService = std::shared_ptr<ContextApiService>(
            _services->createContextApi(_config.apiBaseUrl, _config.apiKey).release(),
            [](ContextApiService* service) { service->deleteLater(); });
        TLOG(lcAppState) << "API service initialized";
    } else {
        TLOG(lcAppState) << "API service NOT initialized (missing apiBaseUrl or apiKey)";
    }

    if (_config.threecxWsUrl.isEmpty() || _config.myExtension.isEmpty()) {
        TLOG(lcAppState) << "3CX service NOT initialized (missing threecxWsUrl or myExtension)";
        return;
    }
    if (_threecxService) {
        // The old link is disconnected first, because deleteLater() leaves it alive until the
        // event loop runs and two links would otherwise report the same calls.
        _threecxService->disconnect();
        _threecxService->deleteLater();
    }
    ThreeCXService* link =
        _services->createEventLink(_config.threecxWsUrl, _config.myExtension, _config.apiKey).release();
    // release() left the link without an owner; from here this object owns it as its parent, and
    // _threecxService merely observes it.
    link->setParent(this);
    _threecxService = link;
    // The handlers are stored in the link itself, so the captured `link` cannot outlive it.
    link->onIncomingCall = [this, link](const IncomingCall& call) {
        // The call's own local time stamp: no second clock and time-zone
        // lookup on the way to the popup.
        _callTimings.callArrived(call.timestamp.toLocal().time(), call.phoneNumber, link->lastMessageAt());
        startDetached(handleIncomingCall(call), this, lcAppState(), "Call handling");
    };
    link->onCallProcessed = [this](const Json& event) { _handleCallProcessed(event); };
    link->onContactUpdated = [this](const QString& phone, const QString& name, const QString& company) {
        _handleContactUpdated(phone, name, company);
    };
    link->onStatusChanged = [this](ConnectionStatus status) { _handleStatusChanged(status); };
    // Last, so that every handler is in place before the first status or call can come in.
    link->connect();
    TLOG(lcAppState) << "3CX service initialized";
}

// The handlers look up _threecxService when the event comes, not now. A link created or replaced
// later by updateConfig() is therefore reached without calling this again, and without a link the
// event is ignored.
void AppState::watch(SystemEvents& events) {
    connect(&events, &SystemEvents::goingToSleep, this, [this] {
        if (_threecxService) {
            _threecxService->sleep();
        }
    });
    connect(&events, &SystemEvents::wokeUp, this, [this] {
        if (_threecxService) {
            _threecxService->reconnectNow(QStringLiteral("the system woke up"));
        }
    });
    connect(&events, &SystemEvents::networkChanged, this, [this](const QString& why) {
        if (_threecxService) {
            _threecxService->reconnectNow(why);
        }
    });
}

void AppState::notePopupPainted() {
    // The window can paint with no call in it, and then there is no number to look up.
    if (!_showPopup || !_currentCall) {
        return;
    }
    const std::optional<std::chrono::microseconds> painted =
        _callTimings.popupPainted(_currentCall->phoneNumber);
    if (!painted) {
        return;
    }
    // Dividing by a double keeps the fraction: 12,345 microseconds are logged as 12.3 ms.
    TLOG(lcAppState) << "Popup on screen " << QString::number(double(painted->count()) / 1000.0, 'f', 1)
                     << " ms after the call's event arrived";
}

void AppState::_handleStatusChanged(ConnectionStatus status) {
    _connectionStatus = status;
    notifyListeners();
}

// Values are trimmed first, so a field holding nothing but spaces is reported as missing.
QStringList AppState::missingSettings() const {
    QStringList missing;
    if (_config.apiBaseUrl.trimmed().isEmpty()) {
        missing << QStringLiteral("server URL");
    }
    if (_config.apiKey.trimmed().isEmpty()) {
        missing << QStringLiteral("API key");
    }
    if (_config.threecxWsUrl.trimmed().isEmpty()) {
        missing << QStringLiteral("WebSocket URL");
    }
    if (_config.myExtension.trimmed().isEmpty()) {
        missing << QStringLiteral("extension");
    }
    return missing;
}

// With a link, the link itself reconnects. Without one, complete settings create the services, and
// incomplete ones are handed to onSetupNeeded so that the user can fill them in.
void AppState::reconnect() {
    if (!_threecxService) {
        if (_config.isValid()) {
            _initializeServices();
        } else {
            TLOG(lcAppState) << "Cannot connect, not set up: missing "
                             << missingSettings().join(QStringLiteral(", "));
            if (onSetupNeeded) {
                onSetupNeeded();
            }
        }
        return;
    }
    _threecxService->reconnect();
}

void AppState::saveHistoryNow() {
    if (!_unrecordedCalls.isEmpty()) {
        // The program may end before their context comes: what the events
        // told goes in now, and a context that still comes replaces it.
        // Oldest first, so that the newest call ends up on top.
        const QList<ContextFetchLimiter::WaitingCall> calls = std::exchange(_unrecordedCalls, {});
        TLOG(lcAppState) << "Recording " << calls.size() << " calls whose context has not come";
        for (const auto& [call, preview] : calls) {
            _addToCallHistory(call, preview);
        }
    }
    // Needed even when no call was waiting, since an earlier save may not have reached the file
    // yet.
    _historyStore.flush();
}

void AppState::dispose() {
    _popupTimer.stop();
    // Every announced call must reach the file even when the program ends at
    // once.
    saveHistoryNow();
    if (_threecxService) {
        _threecxService->disconnect();
    }
    if (_apiService) {
        _apiService->dispose();
    }
    // Cuts every receiver off from changed(), so that nothing arriving during shutdown reaches a
    // screen. The other signals stay connected.
    disconnect(this, &AppState::changed, nullptr, nullptr);
}

// --- the popup --------------------------------------------------------------

void AppState::simulateIncomingCall(const QString& number) {
    TLOG(lcAppState) << "Simulating call from: " << number;
    startDetached(handleIncomingCall(IncomingCall{.phoneNumber = number, .timestamp = DateTime::now()}), this,
                  lcAppState(), "Call handling");
}

// Clearing _currentCall also tells a fetch still under way that its popup is gone: its result is
// then not shown, though _completeCall() still puts it into the history.
void AppState::dismissPopup() {
    _popupTimer.stop();
    _showPopup = false;
    _currentCall.reset();
    _callerContext.reset();
    _error.reset();
    notifyListeners();
}

// Fills the popup from the stored entry alone, without asking the server. It replaces
// _currentCall, so a fetch for the call shown before finds that the popup has moved on.
void AppState::showHistoryEntry(const CallHistoryEntry& entry) {
    _currentCall = IncomingCall{
        .phoneNumber = entry.phoneNumber, .callerName = entry.callerName, .timestamp = entry.timestamp};
    std::vector<CallSummary> calls = entry.calls();
    // Must be computed before `calls` is moved into the context below.
    CallStats stats = CallStats::ofCalls(calls);
    _callerContext = CallerContext{
        .phoneNumber = entry.phoneNumber,
        .customer = entry.customer(),
        .orders = entry.orders(),
        .calls = std::move(calls),
        .stats = std::move(stats),
    };
    _showPopup = true;
    _isLoading = false;
    _error.reset();
    notifyListeners();
    // A timer left from an earlier call would close the entry while it is being read; a reopened
    // entry stays until it is dismissed or replaced.
    _popupTimer.stop();
}

// --- incoming calls ---------------------------------------------------------

QCoro::Task<> AppState::handleIncomingCall(IncomingCall call) {
    // With the automatic popup off the call goes no further: it is neither announced nor recorded.
    if (!_config.autoPopup) {
        co_return;
    }
    const QString key = duplicateKey(call);
    // Compared with the last accepted call only. For A, B, A within one interval, the second A
    // counts as a new call, because B's key has replaced the first.
    if (key == _lastCallKey) {
        TLOG(lcAppState) << "Ignoring duplicate call: " << key;
        co_return;
    }
    _lastCallKey = key;

    _currentCall = call;
    // The previous caller's record must not stand under this caller's name.
    _callerContext.reset();
    _isLoading = true;
    _error.reset();
    _showPopup = true;
    notifyListeners();
    Q_EMIT callArrived();

    // A name in the event's customer data takes precedence over the caller name sent with the
    // call.
    std::optional<QString> name = call.callerName;
    if (call.customerData) {
        if (const auto it = call.customerData->find(QStringLiteral("name")); it != call.customerData->end()) {
            name = textOf(it->second);
        }
    }
    // The announcement goes its own way: a slow or absent notification
    // server must not hold up the caller's details.
    startDetached(_announce(call, name), this, lcAppState(), "Announcing the call");

    // What this call itself learnt, for its history entry.
    std::optional<CallerContext> own;
    if (call.customerData) {
        TLOG(lcAppState) << "Using customer data from WebSocket as preview";
        try {
            // If parsing throws, `own` stays empty and the popup goes on loading until the fetch
            // answers.
            own = _parseWebSocketCustomerData(call.phoneNumber, *call.customerData);
            _callerContext = own;
            _isLoading = false;
            notifyListeners();
        } catch (const std::exception& e) {
            TLOG(lcAppState) << "Error parsing WebSocket data: " << e.what();
        }
    }
    // Listed before anything below can wait, so that saveHistoryNow() finds the call at whatever
    // moment the program ends. _addToCallHistory() takes it off again.
    _unrecordedCalls.append({call, own});

    // Without an API client no slot is needed: _completeCall() then gets no context at once and
    // records the preview.
    if (_apiService && !_fetchLimiter.hasFreeSlot()) {
        // A burst: this call's fetch waits for a free slot. A call that was
        // already waiting will never be shown again, so it is recorded with
        // what its event told.
        if (std::optional<ContextFetchLimiter::WaitingCall> pushedOut =
                _fetchLimiter.wait({std::move(call), std::move(own)})) {
            _addToCallHistory(pushedOut->call, pushedOut->preview);
        }
        // The popup stays up with its preview; _startWaitingCall() continues from here once a
        // fetch has finished.
        co_return;
    }
    co_await _completeCall(std::move(call), std::move(own));
}

QCoro::Task<> AppState::_completeCall(IncomingCall call, std::optional<CallerContext> own) {
    QPointer<AppState> self(this);
    std::optional<CallerContext> fetched = co_await _fetchContextFromApi(call.phoneNumber);
    if (!self) {
        co_return;
    }
    // A fetched context replaces the event's preview whole; after a failure the preview is what
    // gets recorded.
    if (fetched) {
        own = std::move(fetched);
    }
    // Comes before the popup check, so that a call is recorded even if it was dismissed or
    // overtaken during the fetch.
    _addToCallHistory(call, own);

    // A newer call (or a reopened entry) owns the timer now.
    if (_currentCall != call) {
        co_return;
    }
    // Stopped separately because a duration of zero or less starts no timer, and one already
    // running would still close the popup.
    _popupTimer.stop();
    if (_config.popupDurationSeconds > 0) {
        // The timer counts in int milliseconds: a longer stay is the longest
        // it can hold (about 24 days), never a wrapped-around short one.
        const qint64 longest =
            std::numeric_limits<int>::max() / std::max<qint64>(1, _options.popupSecond.count());
        // With a popup second of 1000 ms the limit is 2,147,483,647 / 1000 = 2,147,483 seconds, so
        // a setting of 3,000,000 is cut to that. The divisor is at least 1, which avoids dividing
        // by zero when the popup second is set to zero.
        _popupTimer.start(_options.popupSecond * std::min(_config.popupDurationSeconds, longest));
    }
}

// Run from the event loop after a fetch has given back its slot.
void AppState::_startWaitingCall() {
    if (std::optional<ContextFetchLimiter::WaitingCall> waiting = _fetchLimiter.takeWaitingCall()) {
        auto& [call, preview] = *waiting;
        // Nobody is looking at this call any more, so it is recorded with its preview and no
        // request is spent on it.
        if (_currentCall != call) {
            // Dismissed (or replaced by a reopened entry) while it waited.
            _addToCallHistory(call, preview);
        } else {
            startDetached(_completeCall(std::move(call), std::move(preview)), this, lcAppState(),
                          "Call handling");
        }
    }
    if (const std::optional<ContextFetchLimiter::WaitingRefresh> refresh =
            _fetchLimiter.takeWaitingRefresh()) {
        // Only while its caller is still the one shown.
        if (_showPopup && _currentCall && _currentCall->phoneNumber == refresh->phone) {
            // _handleContactUpdated() cleared the cache when the change was announced, but a fetch
            // already under way then may have stored the older record since.
            if (refresh->contactChanged && _apiService) {
                _apiService->clearCacheForPhone(refresh->phone);
            }
            startDetached(_fetchContextFromApi(refresh->phone), this, lcAppState(), "Refreshing the context");
        }
    }
}

// The caller must have checked that _currentCall is set; it is dereferenced without a test.
void AppState::_refreshContext(bool contactChanged) {
    const QString phone = _currentCall->phoneNumber;
    // Without a client the fetch only shows that; with one, the refresh
    // takes a slot like a call's fetch, or waits for one.
    if (!_apiService || _fetchLimiter.askRefresh(phone, contactChanged)) {
        startDetached(_fetchContextFromApi(phone), this, lcAppState(), "Refreshing the context");
    }
}

QCoro::Task<> AppState::_announce(IncomingCall call, std::optional<QString> name) {
    // Kept in a local so that the choice after the wait matches the one before it, even if the
    // settings change in between.
    const CallAlertMode mode = _config.callAlertMode;
    if (mode == CallAlertMode::window) {
        if (onShowWindow) {
            onShowWindow();
        }
        co_return;
    }
    QPointer<AppState> self(this);
    // The request goes out now (the task runs up to its first wait); in
    // `both` the window follows at once instead of waiting for the
    // notification server's answer, which a busy desktop can delay.
    QCoro::Task<bool> notified = _notificationService.showIncomingCallNotification(call, name);
    const bool both = mode == CallAlertMode::both;
    if (both && onShowWindow) {
        onShowWindow();
    }
    // Stays false when the wait throws, so an error leads to the same fallback as a notification
    // that was not shown.
    bool shown = false;
    try {
        shown = co_await std::move(notified);
    } catch (const std::exception& e) {
        TLOG(lcAppState) << "Notification not shown: " << e.what();
    }
    if (!self) {
        co_return;
    }
    // In `both` mode the window was already asked for above, so only `notification` needs the
    // fallback.
    if (!shown && mode == CallAlertMode::notification) {
        // A call must never go unseen: without a notification server the
        // window comes in instead, still without taking the focus.
        TLOG(lcAppState) << "No notification shown, showing the window instead";
        if (onShowWindow) {
            onShowWindow();
        }
    }
}

// Gathers the event's fields into one JSON object, the form fromPreview() takes. An exception from
// here is caught in handleIncomingCall().
CallerContext AppState::_parseWebSocketCustomerData(const QString& phone,
                                                    const IncomingCall::CustomerData& data) {
    QStringList keys;
    Json object = Json::object();
    for (const auto& [key, value] : data) {
        keys << key;
        object[key.toStdString()] = value;
    }
    // Logs the names of the fields, not the customer's data in them.
    TLOG(lcAppState) << "Parsing WebSocket data: (" << keys.join(QStringLiteral(", ")) << ")";
    CallerContext context = CallerContext::fromPreview(phone, object);
    TLOG(lcAppState) << "Parsed " << context.orders.size() << " orders";
    TLOG(lcAppState) << "Parsed " << context.calls.size() << " call history entries";
    return context;
}

QCoro::Task<std::optional<CallerContext>> AppState::_fetchContextFromApi(QString phone) {
    if (!_apiService) {
        TLOG(lcAppState) << "ERROR: API service not initialized!";
        TLOG(lcAppState) << "Config: apiBaseUrl=" << _config.apiBaseUrl
                         << ", apiKey=" << (_config.apiKey.isEmpty() ? "empty" : "set");
        // Ends the loading state as well, or the popup would wait for an answer that no request
        // will bring.
        _error = apiNotConfigured;
        _isLoading = false;
        notifyListeners();
        co_return std::nullopt;
    }

    // A copy of what the popup shows now, compared again after the wait. Dismissing the popup
    // makes _currentCall empty and a newer call gives it another value; both differ from this
    // copy.
    const std::optional<IncomingCall> startedFor = _currentCall;
    // Keeps this client alive through the wait even if _initializeServices() replaces _apiService
    // meanwhile.
    const std::shared_ptr<ContextApiService> api = _apiService;
    QPointer<AppState> self(this);
    std::optional<CallerContext> result;
    std::optional<QString> failure;
    // Paired with fetchFinished() below, which is reached on success and failure alike because
    // both catch blocks fall through. Without it the slot would stay taken.
    _fetchLimiter.fetchStarted(phone);
    try {
        result = co_await api->getContext(phone);
    } catch (const ContextApiException& e) {
        failure = e.toString();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The limiter and all other members are gone with the object; `result` lives in the coroutine
    // and can still be returned.
    if (!self) {
        co_return result;
    }
    _fetchLimiter.fetchFinished(phone);
    // Started from the event loop: the popup below is settled first.
    if (_fetchLimiter.hasWaitingCall() || _fetchLimiter.hasWaitingRefresh()) {
        QTimer::singleShot(0, this, &AppState::_startWaitingCall);
    }
    if (failure) {
        TLOG(lcAppState) << "Error fetching context: " << *failure;
    }
    if (_currentCall != startedFor) {
        TLOG(lcAppState) << "Context for " << phone << " arrived after the popup moved on; not shown";
        // Returned although not shown, so that _completeCall() can record it.
        co_return result;
    }
    if (result) {
        _callerContext = result;
    } else {
        // _callerContext is left alone, so a preview from the event stays visible beside the
        // error.
        _error = failure;
    }
    _isLoading = false;
    notifyListeners();
    co_return result;
}

// Fetches again for the popup alone: the history entry is not rewritten and the popup's timer is
// not restarted. It starts at once, without asking the limiter for a free slot.
QCoro::Task<> AppState::retryFetchContext() {
    if (!_currentCall) {
        co_return;
    }
    _isLoading = true;
    _error.reset();
    notifyListeners();
    co_await _fetchContextFromApi(_currentCall->phoneNumber);
}

void AppState::_handleCallProcessed(const Json& event) {
    const QString number = memberText(event, "caller_number").value_or(QString());
    // An empty number is ruled out before samePhone(), which would match it with any caller whose
    // number has no digits.
    if (_showPopup && _currentCall && !number.isEmpty() && samePhone(number, _currentCall->phoneNumber)) {
        TLOG(lcAppState) << "Call processed for current popup caller, refreshing context";
        _refreshContext(false);
    }
}

// The cache is cleared whether or not the caller is shown, so that the next call from this number
// fetches the new record. The name and company sent are not used; the refresh reads the whole
// context again.
void AppState::_handleContactUpdated(const QString& phone, const QString&, const QString&) {
    if (_apiService) {
        _apiService->clearCacheForPhone(phone);
    }
    if (_showPopup && _currentCall && samePhone(phone, _currentCall->phoneNumber)) {
        TLOG(lcAppState) << "Contact updated for current popup caller, refreshing";
        _refreshContext(true);
    }
}

QCoro::Task<std::optional<Json>> AppState::quickAddName(QString phone, QString name, QString company) {
    if (!_apiService) {
        co_return std::nullopt;
    }
    const std::shared_ptr<ContextApiService> api = _apiService;
    QPointer<AppState> self(this);
    std::optional<Json> answer;
    try {
        answer = co_await api->quickAddContact(phone, name, company);
    } catch (const std::exception& e) {
        if (self) {
            TLOG(lcAppState) << "quickAddName error: " << e.what();
        }
        // A failed request gives the caller the same empty result as a missing client.
        co_return std::nullopt;
    }
    if (!self) {
        co_return answer;
    }
    // Accepts nothing but a JSON true: a missing key, the string "true" or the number 1 counts as
    // false.
    const auto isTrue = [&](const char* key) {
        const auto it = answer->find(key);
        return it != answer->end() && it->is_boolean() && it->get<bool>();
    };
    // The context is read again only when the server took the name, did not report the contact as
    // protected, and the popup still shows exactly this number.
    if (isTrue("success") && !isTrue("crm_protected") && _showPopup && _currentCall &&
        _currentCall->phoneNumber == phone) {
        co_await _fetchContextFromApi(phone);
    }
    co_return answer;
}

// --- call history -------------------------------------------------------------

void AppState::_addToCallHistory(const IncomingCall& call, const std::optional<CallerContext>& context) {
    // Without a context or a customer, the customer fields of the entry stay empty and the number,
    // caller name and time are still recorded.
    const std::optional<Customer> customer = context ? context->customer : std::nullopt;
    CallHistoryEntry entry{
        .phoneNumber = call.phoneNumber,
        .callerName = call.callerName,
        .timestamp = call.timestamp,
        .customerName = customer ? std::optional(customer->name) : std::nullopt,
        .customerEmail = customer ? customer->email : std::nullopt,
        .customerUrl = customer ? customer->url : std::nullopt,
        .totalSpend = customer ? customer->totalSpend : std::nullopt,
        .orderCount = customer ? customer->orderCount : std::nullopt,
    };
    if (context) {
        for (const Order& order : context->orders) {
            // Orders and past calls are stored as JSON, from which showHistoryEntry() later
            // rebuilds the popup.
            entry.ordersJson.push_back(order.toJson());
        }
        for (const CallSummary& past : context->calls) {
            entry.callsJson.push_back(past.toJson());
        }
    }
    // Finding nothing is normal: saveHistoryNow() empties the list, and a context that comes
    // afterwards records the same call a second time.
    if (const auto it =
            std::find_if(_unrecordedCalls.cbegin(), _unrecordedCalls.cend(),
                         [&](const ContextFetchLimiter::WaitingCall& w) { return w.call == call; });
        it != _unrecordedCalls.cend()) {
        _unrecordedCalls.erase(it);
    }
    // Each number has one entry, its latest. The text must be identical here, unlike in
    // samePhone(), so "+61412345678" and "0412345678" keep separate entries.
    _callHistory.removeIf([&](const CallHistoryEntry& e) { return e.phoneNumber == call.phoneNumber; });
    _callHistory.prepend(std::move(entry));
    // The newest entry is at the front, so cutting the end drops the oldest: a 31st number pushes
    // out the one recorded longest ago.
    if (_callHistory.size() > maxHistoryEntries) {
        _callHistory.resize(maxHistoryEntries);
    }
    Q_EMIT historyChanged();
    _historyStore.save(_callHistory);
}

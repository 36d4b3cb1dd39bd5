#pragma once

#include "models/app_config.h"
#include "models/call_history_entry.h"
#include "models/caller_context.h"
#include "models/connection_status.h"
#include "models/incoming_call.h"
#include "platform/credential_store.h"
#include "platform/desktop_notifier.h"
#include "platform/system_events.h"
#include "services/call_history_store.h"
#include "services/call_timings.h"
#include "services/config_service.h"
#include "services/context_api_service.h"
#include "services/network_service_factory.h"
#include "services/notification_service.h"
#include "services/threecx_service.h"
#include "state/context_fetch_limiter.h"
#include "theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The hub every screen observes: the configuration, the link's status, the
// call in the popup with what is known about it, and the local call
// history. Each change a screen must see is announced by one changed()
// signal, at fixed points only.
class AppState : public QObject {
    Q_OBJECT
    // What the QML scene reads; every property changes with changed().
    Q_PROPERTY(int connectionStatus READ connectionStatusIndex NOTIFY changed)
    Q_PROPERTY(bool showPopup READ showPopup NOTIFY changed)

public:
    static constexpr int maxHistoryEntries = 30;
    // Context requests under way at once; a burst of calls waits its turn.
    static constexpr int maxFetchesInFlight = ContextFetchLimiter::defaultLimit;
    static inline const QString apiNotConfigured =
        QStringLiteral("API service not configured. Check your config.json.");

    struct Options {
        // Where config.json and call_history.json live; empty for the
        // per-user application-data directory.
        QString directory;
        // Tests shorten the clocks: the event link's second, the popup's
        // second and the API time-out. The link's second and the time-out
        // are the default service factory's; a factory of the caller's own
        // brings its own.
        ThreeCXService::Timing linkTiming{};
        std::chrono::milliseconds popupSecond{1000};
        std::chrono::milliseconds apiTimeout = ContextApiService::defaultTimeout;
    };

    AppState(std::unique_ptr<CredentialStore> credentials, std::unique_ptr<DesktopNotifier> notifier,
             Options options, QObject* parent = nullptr);
    // With the network services made by `services` instead of the real
    // ones (null: the real ones).
    AppState(std::unique_ptr<CredentialStore> credentials, std::unique_ptr<DesktopNotifier> notifier,
             Options options, std::unique_ptr<NetworkServiceFactory> services, QObject* parent = nullptr);
    ~AppState() override;

    const std::optional<IncomingCall>& currentCall() const { return _currentCall; }
    const std::optional<CallerContext>& callerContext() const { return _callerContext; }
    bool isLoading() const { return _isLoading; }
    const std::optional<QString>& error() const { return _error; }
    ConnectionStatus connectionStatus() const { return _connectionStatus; }
    int connectionStatusIndex() const { return static_cast<int>(_connectionStatus); }
    const AppConfig& config() const { return _config; }
    bool showPopup() const { return _showPopup; }
    const QList<CallHistoryEntry>& callHistory() const { return _callHistory; }
    bool isPopupTimerActive() const { return _popupTimer.isActive(); }
    // Set while the calls cannot be saved: the history's file and why. The
    // calls are kept meanwhile and saved once the file can be written.
    const std::optional<CallHistoryStore::SaveFailure>& historySaveFailure() const {
        return _historyStore.saveFailure();
    }

    // The main screen's theme: "dark" or "light" as configured, anything
    // else as the system is, with the configured accent; high contrast when
    // configured ("high-contrast") or when the system asks for it.
    AppTheme getTheme(bool systemIsDark, bool systemHighContrast = false) const {
        return AppTheme::forConfig(_config.theme, systemIsDark, _config.accentColor, systemHighContrast);
    }

    // The connection settings still empty (the server URL, API key,
    // WebSocket URL and extension, by these names), in that order.
    QStringList missingSettings() const;
    bool isSetUp() const { return missingSettings().isEmpty(); }
    // The key is being read from the credential store.
    bool isWaitingForKey() const { return _waitingForKey; }
    bool isKeyUnreadable() const { return _configService.keyUnreadable() && !_waitingForKey; }

    // A reconnect was asked for without complete connection settings.
    std::function<void()> onSetupNeeded;
    // Brings the window in without / with the keyboard focus.
    std::function<void()> onShowWindow;
    std::function<void()> onShowWindowWithFocus;

    QCoro::Task<> initialize();
    // Throws ConfigSaveError when the configuration cannot be saved.
    QCoro::Task<> updateConfig(AppConfig config);
    void reconnect();
    void simulateIncomingCall(const QString& number);
    void dismissPopup();
    void showHistoryEntry(const CallHistoryEntry& entry);
    // Puts every announced call into the history, those whose context is
    // still on its way with what their events told, and writes the history
    // before returning: the program may end right after.
    void saveHistoryNow();
    void dispose();

    QCoro::Task<> retryFetchContext();
    // The server's answer, or nothing when there is no API client or the
    // request failed (logged).
    QCoro::Task<std::optional<Json>> quickAddName(QString phone, QString name, QString company);

    ContextApiService* apiService() const { return _apiService.get(); }
    ThreeCXService* threecxService() const { return _threecxService; }
    NotificationService& notificationService() { return _notificationService; }

    // Sleep and network changes reach the event link from here on.
    void watch(SystemEvents& events);

    // How long the last calls from the link took from the event's arrival
    // to the popup on screen (the monotonic clock), newest first.
    using CallTiming = CallTimings::Entry;
    static constexpr int maxCallTimings = CallTimings::maxEntries;
    const QList<CallTiming>& callTimings() const { return _callTimings.entries(); }
    // The window has just painted a new popup.
    void notePopupPainted();

    // One ringing call, from the event link (or the tray's test call): the
    // popup, the announcement, the context and the history entry.
    QCoro::Task<> handleIncomingCall(IncomingCall call);

    // Digits only, the last nine; "+61 412 345 678" matches "0412345678".
    static bool samePhone(const QString& a, const QString& b);
    // Number, "_" and the 5-second interval since the epoch.
    static QString duplicateKey(const IncomingCall& call);

Q_SIGNALS:
    void changed();
    // The history list changed (a call was recorded). Kept apart from
    // changed(): recording does not notify the state's listeners.
    void historyChanged();
    // A call rang and its popup is up (not a reopened history entry).
    void callArrived();

private:
    // Tests reach the event link's other handlers, which no user path calls
    // directly.
    friend class TestAppState;

    CallerContext _parseWebSocketCustomerData(const QString& phone, const IncomingCall::CustomerData& data);
    void _handleCallProcessed(const Json& event);
    void _handleContactUpdated(const QString& phone, const QString& name, const QString& company);
    void notifyListeners();
    void _initializeServices();
    void _handleStatusChanged(ConnectionStatus status);
    QCoro::Task<> _announce(IncomingCall call, std::optional<QString> name);
    // Fetches the call's context, records the call and starts the popup's
    // timer; `own` is what the event itself told.
    QCoro::Task<> _completeCall(IncomingCall call, std::optional<CallerContext> own);
    // Starts what waited for a free slot: a call's fetch, then a refresh.
    void _startWaitingCall();
    // Refreshes the shown caller's context through the fetch slots;
    // `contactChanged`: the server changed the contact.
    void _refreshContext(bool contactChanged);
    // The context fetched for the number, or nothing on failure. The popup
    // takes the result only while it still shows the call the fetch was
    // started for.
    QCoro::Task<std::optional<CallerContext>> _fetchContextFromApi(QString phone);
    void _addToCallHistory(const IncomingCall& call, const std::optional<CallerContext>& context);

    Options _options;
    std::unique_ptr<NetworkServiceFactory> _services;
    std::unique_ptr<CredentialStore> _credentials;
    ConfigService _configService;
    CallHistoryStore _historyStore;
    // Shared so that a fetch under way keeps a replaced client alive.
    std::shared_ptr<ContextApiService> _apiService;
    QPointer<ThreeCXService> _threecxService;
    NotificationService _notificationService;

    std::optional<IncomingCall> _currentCall;
    std::optional<CallerContext> _callerContext;
    bool _isLoading = false;
    std::optional<QString> _error;
    ConnectionStatus _connectionStatus = ConnectionStatus::disconnected;
    AppConfig _config;
    QTimer _popupTimer;
    bool _showPopup = false;
    QList<CallHistoryEntry> _callHistory;
    std::optional<QString> _lastCallKey;
    bool _waitingForKey = false;
    bool _configSavedMeanwhile = false;
    ContextFetchLimiter _fetchLimiter;
    CallTimings _callTimings;
    // Announced calls not yet in the history, oldest first, with what their
    // events told: their context is on its way or waits for a free slot.
    QList<ContextFetchLimiter::WaitingCall> _unrecordedCalls;
};

#include "app/sorvel_app.h"

#include "app/window_presenter.h"
#include "common/application_id.h"
#include "common/atomic_file.h"
#include "common/detached.h"
#include "common/logging.h"
#include "platform/global_hotkey.h"
#include "platform/log_directory.h"
#include "platform/session_end.h"
#include "platform/window_control.h"
#include "services/tray_manager.h"
#include "ui/main_screen_model.h"
#include "ui/presenters.h"
#include "ui/screens.h"
#include "ui/settings_screen_model.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeySequence>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <utility>

namespace {

QIcon programIcon() {
    QIcon icon;
    for (const int side : {16, 24, 32, 48, 64, 128}) {
        icon.addFile(QStringLiteral(":/assets/icons/hicolor/%1x%1/apps/%2.png").arg(side).arg(applicationId),
                     QSize(side, side));
    }
    return icon;
}

// In the desktop's file manager. Made first: the folder is there to open
// even when this run could not write to it.
void openLogFolder() {
    const QString directory = logDirectory();
    makePrivateDirectory(directory);
    TLOG(lcTray) << "Opening the log folder: " << directory;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(directory))) {
        TLOG(lcTray) << "The desktop did not open the log folder";
    }
}

} // namespace

// The shell's state: the program's parts and the wiring between them. The
// window's comings and goings are its presenter's.
class SorvelApp::SorvelAppState {
public:
    struct HotKey {
        QChar key = QLatin1Char('P');
        Qt::KeyboardModifiers modifiers = Qt::ControlModifier | Qt::ShiftModifier;

        // "Ctrl+Shift+P"
        QString text() const {
            return QKeySequence(QKeyCombination(modifiers, Qt::Key(key.unicode())))
                .toString(QKeySequence::PortableText);
        }
    };

    SorvelAppState(SorvelApp& app, Parts parts)
        : _app(app)
        , _appState(std::move(parts.credentials), std::move(parts.notifier), parts.options)
        , _trayManager(std::move(parts.tray))
        , _hotkeyService(std::move(parts.hotkey))
        , _colorScheme(std::move(parts.colorScheme))
        , _systemEvents(std::move(parts.systemEvents))
        , _sessionEnd(std::move(parts.sessionEnd))
        , _mainScreen(_appState, *_colorScheme)
        , _settings(*_colorScheme)
        , _showAtStart(parts.showAtStart) {
        QObject::connect(
            &_settings, &SettingsScreenModel::saveWanted, &_app,
            [this](const AppConfig& config) { detach(_saveSettings(config), "Saving the settings"); });
        QObject::connect(&_settings, &SettingsScreenModel::closeWanted, &_app, [this] { _closeSettings(); });
        QObject::connect(&_mainScreen, &MainScreenModel::minimizeWanted, &_app,
                         [this] { _window->minimize(); });
        QObject::connect(&_mainScreen, &MainScreenModel::hideToTrayWanted, &_app,
                         [this] { _windowPresenter->hideToTray(); });
        QObject::connect(&_mainScreen, &MainScreenModel::quitWanted, &_app, [this] { _cleanup(); });
        QObject::connect(&_mainScreen, &MainScreenModel::dragWanted, &_app,
                         [this] { _window->startSystemDrag(); });
        QObject::connect(&_mainScreen, &MainScreenModel::settingsWanted, &_app, [this] { _openSettings(); });
        QObject::connect(&_mainScreen, &MainScreenModel::slideOutWanted, &_app,
                         [this] { _windowPresenter->slideOut(); });
        if (_systemEvents) {
            _appState.watch(*_systemEvents);
        }
        if (_sessionEnd) {
            QObject::connect(_sessionEnd.get(), &SessionEnd::saveRequested, &_app,
                             [this](const QString& why) {
                                 TLOG(lcAppState) << "Saving the call history: " << why;
                                 _appState.saveHistoryNow();
                             });
            QObject::connect(_sessionEnd.get(), &SessionEnd::ending, &_app, [this](const QString& why) {
                TLOG(lcWindow) << "Ending: " << why;
                // Written before this returns: the process may not live to
                // see the event loop end.
                _appState.saveHistoryNow();
                _cleanup();
            });
        }
    }

    AppState& appState() { return _appState; }
    WindowControl& window() { return *_window; }

    template <typename T> void detach(QCoro::Task<T>&& task, const char* what) {
        startDetached(std::move(task), &_app, lcWindow(), what);
    }

    // The window is made once, hidden, and kept for the whole run.
    void prepareWindow(QQmlApplicationEngine& engine) {
        QQuickWindow* quickWindow = loadScreens(engine, _mainScreen, _settings);
        if (!quickWindow) {
            qFatal("The main window could not be created");
        }
        _window = createWindowControl(quickWindow);
        _windowPresenter = std::make_unique<WindowPresenter>(*_window, [this] { return _hasTray(); });
        // Put away by the user: a call that waited to be seen has been.
        QObject::connect(_windowPresenter.get(), &WindowPresenter::puttingAway, &_app, [this] {
            _attentionDue = false;
            _callUnseen = false;
            _updateAttention();
        });
        quickWindow->setColor(QColor::fromRgba(0xFFFAFAFC));
        // The taskbar, the window switcher and the window manager's menus
        // show the program's own icon.
        quickWindow->setIcon(programIcon());
        // A call's popup is on screen with the first frame after the screen
        // took it: that is when the connection details count it shown.
        QObject::connect(&_mainScreen, &MainScreenModel::popupChanged, &_app,
                         [this] { _popupToPaint = true; });
        QObject::connect(quickWindow, &QQuickWindow::frameSwapped, &_app, [this, quickWindow] {
            if (_popupToPaint && quickWindow->isVisible()) {
                _popupToPaint = false;
                _appState.notePopupPainted();
            }
        });
        // A call that rang while the user was elsewhere is unseen until
        // they come to the window (or it is put away, or the popup ends).
        // The tray says so once the popup's first image is out: its new
        // icon is no part of that image. The window is on its way by the
        // next turn of the event loop (shown within the ring's own turn),
        // or not coming at all (alert mode `notification`).
        QObject::connect(&_appState, &AppState::callArrived, &_app, [this] {
            _attentionDue = true;
            QTimer::singleShot(0, &_app, [this] {
                if (!_mainScreen.awaitsImage()) {
                    _ringAttention();
                }
            });
        });
        QObject::connect(&_mainScreen, &MainScreenModel::imageShown, &_app, [this] { _ringAttention(); });
        QObject::connect(_window.get(), &WindowControl::activeChanged, &_app, [this] {
            if (_window->isActive()) {
                _callUnseen = false;
                _updateAttention();
            }
        });
        QObject::connect(&_appState, &AppState::changed, &_app, [this] { _updateAttention(); });
        TLOG(lcWindow) << "Initialized with preventClose=true, waiting for positioning";
    }

    void initState() { detach(_initializeApp(), "Start-up"); }

    QCoro::Task<> _initializeApp() {
        // The file's settings are there at once; the key may take the
        // credential store up to a minute. The tray, hotkey and window do
        // not wait for it: the link connects when it is known.
        QCoro::Task<> loading = _appState.initialize();

        _trayManager.onToggleWindow = [this] { _windowPresenter->toggle(); };
        _appState.onShowWindow = [this] { _windowPresenter->slideIn(false); };
        _appState.onShowWindowWithFocus = [this] { _windowPresenter->slideIn(true); };
        _trayManager.onOpenSettings = [this] { _openSettings(); };
        _trayManager.onReconnect = [this] { _appState.reconnect(); };
        _trayManager.onShowConnectionDetails = [this] {
            _windowPresenter->slideIn(true);
            _mainScreen.openConnectionDetails();
        };
        _trayManager.onOpenLogFolder = [] { openLogFolder(); };
        // "Reconnect" without connection settings: the window says what is
        // missing and offers the settings page.
        _appState.onSetupNeeded = [this] { _windowPresenter->slideIn(true); };
        _trayManager.onQuit = [this] { _cleanup(); };
        _trayManager.onSimulateCall = [this](const QString& number) {
            _appState.simulateIncomingCall(number);
        };

        _trayManager.initialize();
        const auto updateTray = [this] {
            _trayManager.updateStatus(_appState.connectionStatus(),
                                      _appState.isSetUp() || _appState.isWaitingForKey());
            const std::optional<CallHistoryStore::SaveFailure>& failure = _appState.historySaveFailure();
            _trayManager.setNotice(failure ? presenters::historyNotSavedToolTip(failure->path) : QString());
        };
        updateTray();
        QObject::connect(&_appState, &AppState::changed, &_app, updateTray);

        QObject::connect(_hotkeyService.get(), &GlobalHotkey::pressed, &_app,
                         [this] { _windowPresenter->toggle(); });
        QObject::connect(_hotkeyService.get(), &GlobalHotkey::reachChanged, &_app,
                         [this] { _reportHotkey(); });
        try {
            _hotkeyService->registerKey(_hotKey.key, _hotKey.modifiers);
        } catch (const HotkeyError& e) {
            // The window is still reachable from the tray.
            TLOG(lcWindow) << "Hotkey Ctrl+Shift+P not registered: " << e.what();
            _hotkeyFailed = true;
            _hotkeyTaken = e.taken();
        }
        _reportHotkey();

        _windowPresenter->placeAtRightEdge();

        // The key may still be on its way from the credential store: the
        // rest of the settings say whether the program is set up.
        QStringList missing = _appState.missingSettings();
        if (_appState.isWaitingForKey()) {
            missing.removeAll(QStringLiteral("API key"));
        }
        if (!_appState.config().startMinimized || _showAtStart) {
            _windowPresenter->showAtStartUp();
        } else if (!missing.isEmpty()) {
            _windowPresenter->showForSetup();
        } else {
            // Whether there is a tray to start in is known once its icon is.
            _trayManager.whenPlaced([this] { _windowPresenter->startInTray(); });
        }
        QPointer<SorvelApp> app(&_app);
        co_await std::move(loading);
        if (app && !_appState.isSetUp()) {
            _windowPresenter->showForSetup();
        }
    }

    // Whether the desktop has a tray to put the window away to; the window
    // offers "Quit" when it has none.
    bool _hasTray() {
        const bool available = _trayManager.isAvailable();
        _mainScreen.setTrayAvailable(available);
        return available;
    }

    void _ringAttention() {
        if (std::exchange(_attentionDue, false)) {
            _callUnseen = !_window->isActive();
            _updateAttention();
        }
    }

    void _updateAttention() {
        if (_callUnseen && !_appState.showPopup()) {
            _callUnseen = false;
        }
        _trayManager.setAttention(_callUnseen);
    }

    void _openSettings() {
        _settings.openWith(_appState.config(),
                           _appState.isKeyUnreadable() ? SettingsScreenModel::unreadableKeyNote : QString());
        _windowPresenter->showInPlace();
    }

    void _closeSettings() { _settings.closePage(); }

    // What the key reaches, beside it on the settings page, and once in the
    // log when it falls short, with the way that works instead.
    void _reportHotkey() {
        const QString registered = _hotKey.text();
        const GlobalHotkey::Reach reach =
            _hotkeyFailed ? GlobalHotkey::Reach::nowhere : _hotkeyService->reach();
        const presenters::Hotkey shown =
            presenters::hotkey(registered, reach, _hotkeyService->trigger(), _hotkeyTaken);
        _settings.setHotkey(shown.key, shown.note);
        if (_hotkeyFailed) {
            return; // logged as it failed
        }
        if (reach == GlobalHotkey::Reach::everywhere && !_hotkeyService->trigger().isEmpty() &&
            _hotkeyService->trigger() != _loggedTrigger) {
            _loggedTrigger = _hotkeyService->trigger();
            TLOG(lcWindow) << "Hotkey bound by the desktop: " << _loggedTrigger;
        }
        const QString line = presenters::hotkeyLimitLine(registered, reach, _hotkeyService->limitation());
        if (!line.isEmpty() && !_hotkeyLimitLogged) {
            _hotkeyLimitLogged = true;
            TLOG(lcWindow) << line;
        }
    }

    void showRequested() {
        TLOG(lcWindow) << "Another start of the program asked for the window";
        _windowPresenter->slideIn(true);
    }

    void toggleRequested() {
        TLOG(lcWindow) << "Another start of the program asked to show or hide the window";
        _windowPresenter->toggle();
    }

    void quitRequested() {
        TLOG(lcWindow) << "Another start of the program asked it to quit";
        _cleanup();
    }

    QCoro::Task<> _saveSettings(AppConfig config) {
        try {
            co_await _appState.updateConfig(config);
        } catch (const std::exception& e) {
            // The page stays open with the user's edits, and says why.
            TLOG(lcConfig) << "Settings not saved: " << e.what();
            _settings.showSaveError(QString::fromUtf8(e.what()));
            co_return;
        }
        _closeSettings();
    }

    void _cleanup() {
        _hotkeyService->unregisterKey();
        // The event loop ends and main returns 0; the state's destructor
        // still writes a history save that is pending.
        QCoreApplication::exit(0);
    }

    void dispose() {
        _hotkeyService->unregisterKey();
        _appState.dispose();
        _trayManager.dispose();
    }

private:
    SorvelApp& _app;
    AppState _appState;
    TrayManager _trayManager;
    std::unique_ptr<GlobalHotkey> _hotkeyService;
    std::unique_ptr<SystemColorScheme> _colorScheme;
    std::unique_ptr<SystemEvents> _systemEvents;
    std::unique_ptr<SessionEnd> _sessionEnd;
    MainScreenModel _mainScreen;
    SettingsScreenModel _settings;
    std::unique_ptr<WindowControl> _window;
    // Declared after the window it drives, and destroyed before it.
    std::unique_ptr<WindowPresenter> _windowPresenter;
    bool _showAtStart = false;

    bool _popupToPaint = false;
    bool _callUnseen = false;
    // A call rang; whether it is unseen is still to be told.
    bool _attentionDue = false;
    HotKey _hotKey;
    bool _hotkeyFailed = false;
    bool _hotkeyTaken = false;
    bool _hotkeyLimitLogged = false;
    QString _loggedTrigger;
};

SorvelApp::SorvelApp(Parts parts, QObject* parent)
    : QObject(parent)
    , _state(std::make_unique<SorvelAppState>(*this, std::move(parts)))
    , _engine() {
    _state->prepareWindow(_engine);
    _state->initState();
}

SorvelApp::~SorvelApp() {
    _state->dispose();
}

void SorvelApp::showRequested() {
    _state->showRequested();
}

void SorvelApp::toggleRequested() {
    _state->toggleRequested();
}

void SorvelApp::quitRequested() {
    _state->quitRequested();
}

AppState& SorvelApp::appState() {
    return _state->appState();
}

#include "app/sorvel_app.h"

#include "app/window_placement.h"
#include "common/application_id.h"
#include "common/detached.h"
#include "common/logging.h"
#include "platform/global_hotkey.h"
#include "platform/window_control.h"
#include "platform/window_slide.h"
#include "services/tray_manager.h"
#include "ui/main_screen_model.h"
#include "ui/screens.h"
#include "ui/settings_screen_model.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickWindow>
#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr QSize windowSize{380, 640};
constexpr QSize minimumWindowSize{360, 520};
constexpr int rightMargin = 20;
constexpr int topMargin = 60;
constexpr int offScreenGap = 10;

// Positions and sizes are logged as the logical (fractional) values they are.
QString number(double value) {
    return QString::number(value, 'f', 1);
}

QString pointText(QPoint p) {
    return QStringLiteral("Offset(%1, %2)").arg(number(p.x()), number(p.y()));
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

QIcon programIcon() {
    QIcon icon;
    for (const int side : {16, 24, 32, 48, 64, 128}) {
        icon.addFile(QStringLiteral(":/assets/icons/hicolor/%1x%1/apps/%2.png").arg(side).arg(applicationId),
                     QSize(side, side));
    }
    return icon;
}

} // namespace

// The shell's state: what it believes of the window, and the operations that
// place and slide it.
class SorvelApp::SorvelAppState {
public:
    struct HotKey {
        QChar key = QLatin1Char('P');
        Qt::KeyboardModifiers modifiers = Qt::ControlModifier | Qt::ShiftModifier;
    };

    SorvelAppState(SorvelApp& app, Parts parts)
        : _app(app)
        , _appState(std::move(parts.credentials), std::move(parts.notifier), parts.options)
        , _trayManager(std::move(parts.tray))
        , _hotkeyService(std::move(parts.hotkey))
        , _colorScheme(std::move(parts.colorScheme))
        , _systemEvents(std::move(parts.systemEvents))
        , _mainScreen(_appState, *_colorScheme)
        , _settings(*_colorScheme)
        , _showAtStart(parts.showAtStart) {
        QObject::connect(
            &_settings, &SettingsScreenModel::saveWanted, &_app,
            [this](const AppConfig& config) { detach(_saveSettings(config), "Saving the settings"); });
        QObject::connect(&_settings, &SettingsScreenModel::closeWanted, &_app, [this] { _closeSettings(); });
        QObject::connect(&_mainScreen, &MainScreenModel::minimizeWanted, &_app,
                         [this] { _window->minimize(); });
        QObject::connect(&_mainScreen, &MainScreenModel::hideToTrayWanted, &_app, [this] { hideToTray(); });
        QObject::connect(&_mainScreen, &MainScreenModel::quitWanted, &_app, [this] { _cleanup(); });
        QObject::connect(&_mainScreen, &MainScreenModel::dragWanted, &_app,
                         [this] { _window->startSystemDrag(); });
        QObject::connect(&_mainScreen, &MainScreenModel::settingsWanted, &_app, [this] { _openSettings(); });
        QObject::connect(&_mainScreen, &MainScreenModel::slideOutWanted, &_app,
                         [this] { detach(_slideWindowOut(), "Sliding out"); });
        if (_systemEvents) {
            _appState.watch(*_systemEvents);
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
        _slide = std::make_unique<WindowSlide>(*_window);
        _window->prepare(windowSize, minimumWindowSize);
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
        QObject::connect(_window.get(), &WindowControl::closeRequested, &_app,
                         [this] { detach(onWindowClose(), "Closing"); });
        // A call that rang while the user was elsewhere is unseen until
        // they come to the window (or it is put away, or the popup ends).
        QObject::connect(&_appState, &AppState::callArrived, &_app, [this] {
            _callUnseen = !_window->isActive();
            _updateAttention();
        });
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

        _trayManager.onToggleWindow = [this] { detach(_toggleWindowAnimated(), "Sliding"); };
        _appState.onShowWindow = [this] { detach(_slideWindowIn(false), "Sliding in"); };
        _appState.onShowWindowWithFocus = [this] { detach(_slideWindowIn(true), "Sliding in"); };
        _trayManager.onOpenSettings = [this] { _openSettings(); };
        _trayManager.onReconnect = [this] { _appState.reconnect(); };
        _trayManager.onShowConnectionDetails = [this] {
            detach(_slideWindowIn(true), "Sliding in");
            _mainScreen.openConnectionDetails();
        };
        // "Reconnect" without connection settings: the window says what is
        // missing and offers the settings page.
        _appState.onSetupNeeded = [this] { detach(_slideWindowIn(true), "Sliding in"); };
        _trayManager.onQuit = [this] { _cleanup(); };
        _trayManager.onSimulateCall = [this](const QString& number) {
            _appState.simulateIncomingCall(number);
        };

        _trayManager.initialize();
        const auto updateTray = [this] {
            _trayManager.updateStatus(_appState.connectionStatus(),
                                      _appState.isSetUp() || _appState.isWaitingForKey());
        };
        updateTray();
        QObject::connect(&_appState, &AppState::changed, &_app, updateTray);

        QObject::connect(_hotkeyService.get(), &GlobalHotkey::pressed, &_app,
                         [this] { detach(_toggleWindowAnimated(), "Sliding"); });
        try {
            _hotkeyService->registerKey(_hotKey.key, _hotKey.modifiers);
        } catch (const HotkeyError& e) {
            // The window is still reachable from the tray.
            TLOG(lcWindow) << "Hotkey Ctrl+Shift+P not registered: " << e.what();
        }

        _positionWindowRight();

        // The key may still be on its way from the credential store: the
        // rest of the settings say whether the program is set up.
        QStringList missing = _appState.missingSettings();
        if (_appState.isWaitingForKey()) {
            missing.removeAll(QStringLiteral("API key"));
        }
        if (!_appState.config().startMinimized || _showAtStart) {
            _showAtStartUp();
        } else if (!missing.isEmpty()) {
            // A program that is not set up would sit unseen in the tray.
            TLOG(lcWindow) << "Not set up yet: showing the window";
            _showAtStartUp();
        } else {
            _trayManager.whenPlaced([this] {
                if (_window->isVisible() || _sliding != Slide::none) {
                    return; // brought in meanwhile
                }
                if (_hasTray()) {
                    TLOG(lcWindow) << "Starting minimized to tray";
                    _isWindowVisible = false;
                } else {
                    TLOG(lcWindow) << "No tray to start minimized to: showing the window";
                    _showAtStartUp();
                }
            });
        }
        QPointer<SorvelApp> app(&_app);
        co_await std::move(loading);
        if (app && !_appState.isSetUp() && !_window->isVisible() && _sliding == Slide::none) {
            TLOG(lcWindow) << "Not set up yet: showing the window";
            _showAtStartUp();
        }
    }

    void _showAtStartUp() {
        TLOG(lcWindow) << "Showing window at position: " << pointText(*_savedPosition);
        _hasTray();
        _window->show();
        _window->focus();
        _isWindowVisible = true;
    }

    // Whether the desktop has a tray to put the window away to; the window
    // offers "Quit" when it has none.
    bool _hasTray() {
        const bool available = _trayManager.isAvailable();
        _mainScreen.setTrayAvailable(available);
        return available;
    }

    // With no tray to hide to, a window put away would be lost to the user:
    // it goes to the taskbar instead, where it stands.
    bool _minimizedForWantOfTray() {
        if (_hasTray()) {
            return false;
        }
        TLOG(lcWindow) << "No tray to hide to: minimizing the window";
        _stopSlide();
        _window->setAlwaysOnTop(false);
        _window->minimize();
        _isWindowVisible = false;
        return true;
    }

    void _updateAttention() {
        if (_callUnseen && !_appState.showPopup()) {
            _callUnseen = false;
        }
        _trayManager.setAttention(_callUnseen);
    }

    // Where a slide starts or ends: just past the right edge of the screen
    // the window stands on.
    int _beyondRightEdge(const QRect& frame, const QList<QRect>& areas) const {
        const QRect screen = window_placement::screenOf(frame, areas);
        return (screen.isEmpty() ? static_cast<int>(std::lround(_screenWidth))
                                 : screen.x() + screen.width()) +
               offScreenGap;
    }

    // Where the window stands when it is shown: its last place on a screen
    // (or the right edge), brought inside a screen that is there now.
    QPoint _targetPosition() const {
        const QSize size = _window->size();
        const int screenWidth = static_cast<int>(std::lround(_screenWidth));
        const QPoint wanted =
            _savedPosition.value_or(QPoint(screenWidth - size.width() - rightMargin, topMargin));
        return window_placement::keptOnScreen(QRect(wanted, size), _window->screenAreas());
    }

    void _openSettings() {
        _settings.openWith(_appState.config(),
                           _appState.isKeyUnreadable() ? SettingsScreenModel::unreadableKeyNote : QString());
        // A slide-out would hide the page again at its end: it stops, and
        // the window stands where it is shown from.
        const bool stoppedSlideOut = _sliding == Slide::out;
        if (stoppedSlideOut) {
            _stopSlide();
        }
        const bool place = stoppedSlideOut || (!_window->isVisible() && _sliding == Slide::none);
        const QPoint target = _targetPosition();
        if (place) {
            // Not where the last slide-out left it, beyond the screen's edge.
            _window->setPosition(target);
        }
        _window->show();
        if (place) {
            // Again once mapped: the window manager may have placed it itself.
            _window->setPosition(target);
        }
        _window->focus();
        _isWindowVisible = true;
    }

    void _closeSettings() { _settings.closePage(); }

    void showRequested() {
        TLOG(lcWindow) << "Another start of the program asked for the window";
        detach(_slideWindowIn(true), "Sliding in");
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

    QCoro::Task<> onWindowClose() {
        TLOG(lcWindow) << "Close requested - hiding to tray";
        if (_sliding != Slide::none) {
            hideToTray();
            co_return;
        }
        co_await _slideWindowOut();
    }

    // At once, also in the middle of a slide: the slide stops where it is,
    // so that its end neither moves nor shows the hidden window.
    void hideToTray() {
        _callUnseen = false;
        _updateAttention();
        if (_minimizedForWantOfTray()) {
            return;
        }
        _stopSlide();
        _window->setAlwaysOnTop(false);
        _window->hide();
        _isWindowVisible = false;
    }

    // Ends the running slide where the window stands. Its coroutine comes
    // back before this returns and touches nothing more: the caller decides
    // where the window is and whether it is shown.
    void _stopSlide() {
        if (_sliding != Slide::none) {
            _sliding = Slide::none;
            _slide->stop();
        }
    }

    void _cleanup() {
        _hotkeyService->unregisterKey();
        // The event loop ends and main returns 0; the state's destructor
        // still writes a history save that is pending.
        QCoreApplication::exit(0);
    }

    void _positionWindowRight() {
        const QSize size = _window->size();
        if (const std::optional<QSizeF> screen = _window->screenSize()) {
            _screenWidth = screen->width();
            _screenHeight = screen->height();
            TLOG(lcWindow) << "Screen size: " << number(_screenWidth) << " x " << number(_screenHeight);
        } else {
            TLOG(lcWindow) << "Failed to get screen size, using defaults: no screen to measure";
        }
        const QPoint position(static_cast<int>(std::lround(_screenWidth)) - size.width() - rightMargin,
                              topMargin);
        _savedPosition = position;
        TLOG(lcWindow) << "Setting position to: " << pointText(position);
        _window->setPosition(position);
    }

    QCoro::Task<> _slideWindowIn(bool focus = true) {
        const bool actuallyVisible = _window->isVisible();
        TLOG(lcWindow) << "slideWindowIn called, focus=" << boolText(focus)
                       << ", stateVisible=" << boolText(_isWindowVisible)
                       << ", actuallyVisible=" << boolText(actuallyVisible)
                       << ", animating=" << boolText(_sliding != Slide::none);
        if (_sliding == Slide::in) {
            TLOG(lcWindow) << "Already animating, ignoring";
            co_return;
        }
        // Asked for while it slides out (a call rings, the user wants it
        // back): it turns round where it stands.
        const bool turning = _sliding == Slide::out;
        if (turning) {
            TLOG(lcWindow) << "Sliding out stopped, sliding back in";
            _stopSlide();
        } else if (actuallyVisible) {
            TLOG(lcWindow) << "Already visible, just focusing";
            _isWindowVisible = true;
            if (focus) {
                _window->focus();
            }
            co_return;
        }
        _isWindowVisible = false;
        _sliding = Slide::in;

        const QPoint target = _targetPosition();
        const int startX = turning ? _window->position().x()
                                   : _beyondRightEdge(QRect(target, _window->size()), _window->screenAreas());
        TLOG(lcWindow) << "Animating from " << number(startX) << " to " << number(target.x())
                       << ", y=" << number(target.y());

        if (turning) {
            // Still shown, with or without the focus as it was.
            if (focus) {
                _window->setAlwaysOnTop(false);
                _window->focus();
            } else {
                _window->setAlwaysOnTop(true);
            }
        } else {
            _window->setPosition(QPoint(startX, target.y()));
            if (focus) {
                _window->show();
                _window->setAlwaysOnTop(false);
                _window->focus();
            } else {
                // Shown without ever taking the focus: the user keeps typing
                // where they were, with the window above.
                _window->setAlwaysOnTop(true);
                _window->showWithoutActivating();
                _window->blur();
            }
        }
        if (!co_await _slide->slideIn(QPoint(startX, target.y()), target)) {
            co_return; // stopped (by a close or a hide), or the shell is gone
        }
        if (!focus) {
            // It did not take the focus; a click into it gives it, as with
            // any window.
            _window->acceptFocusOnClick();
        }
        _savedPosition = target;
        _isWindowVisible = true;
        _sliding = Slide::none;
        TLOG(lcWindow) << "slideWindowIn complete, position=" << pointText(target);
    }

    QCoro::Task<> _slideWindowOut() {
        TLOG(lcWindow) << "slideWindowOut called, visible=" << boolText(_isWindowVisible)
                       << ", animating=" << boolText(_sliding != Slide::none);
        if (_sliding != Slide::none || !_isWindowVisible) {
            co_return;
        }
        _callUnseen = false;
        _updateAttention();
        if (_minimizedForWantOfTray()) {
            co_return;
        }
        _sliding = Slide::out;
        const QPoint start = _window->position();
        const QList<QRect> areas = _window->screenAreas();
        const QRect frame(start, _window->size());
        // Only a place on a screen is worth coming back to.
        if (window_placement::standsOnScreen(frame, areas)) {
            _savedPosition = start;
            TLOG(lcWindow) << "Saved position before hiding: " << pointText(start);
        } else {
            TLOG(lcWindow) << "Position " << pointText(start) << " is off the screen, not saved";
        }
        const int endX = _beyondRightEdge(frame, areas);
        if (!co_await _slide->slideOut(start, endX)) {
            co_return; // stopped (shown again, or hidden at once), or the shell is gone
        }
        _window->setAlwaysOnTop(false);
        _window->hide();
        _isWindowVisible = false;
        _sliding = Slide::none;
    }

    QCoro::Task<> _toggleWindowAnimated() {
        if (_sliding != Slide::none) {
            co_return;
        }
        const bool actuallyVisible = _window->isVisible();
        TLOG(lcWindow) << "toggleWindowAnimated: stateVisible=" << boolText(_isWindowVisible)
                       << ", actuallyVisible=" << boolText(actuallyVisible);
        if (actuallyVisible) {
            co_await _slideWindowOut();
        } else {
            _isWindowVisible = false;
            co_await _slideWindowIn(true);
        }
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
    MainScreenModel _mainScreen;
    SettingsScreenModel _settings;
    std::unique_ptr<WindowControl> _window;
    std::unique_ptr<WindowSlide> _slide;
    bool _showAtStart = false;

    // Which slide runs, if any; while one runs, further slides in the same
    // direction and toggles are ignored.
    enum class Slide { none, in, out };

    bool _isWindowVisible = false;
    Slide _sliding = Slide::none;
    bool _popupToPaint = false;
    bool _callUnseen = false;
    std::optional<QPoint> _savedPosition;
    HotKey _hotKey;
    double _screenWidth = 1920;
    double _screenHeight = 1080;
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

AppState& SorvelApp::appState() {
    return _state->appState();
}

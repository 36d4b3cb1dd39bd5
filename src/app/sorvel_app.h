#pragma once

#include "platform/session_end.h"
#include "state/app_state.h"

#include <QObject>
#include <QQmlApplicationEngine>
#include <memory>

class GlobalHotkey;
class SystemColorScheme;
class TrayIcon;
class TrayManager;
class WindowControl;

// The root of the program: the window and its QML scene, the application
// state, the tray icon and the global hotkey, wired together at start.
class SorvelApp : public QObject {
    Q_OBJECT

public:
    // The desktop facilities, made by the platform in the program and by the
    // tests where they need their own.
    struct Parts {
        std::unique_ptr<CredentialStore> credentials;
        std::unique_ptr<DesktopNotifier> notifier;
        std::unique_ptr<TrayIcon> tray;
        std::unique_ptr<GlobalHotkey> hotkey;
        std::unique_ptr<SystemColorScheme> colorScheme;
        // Sleep and network changes; none: not watched.
        std::unique_ptr<SystemEvents> systemEvents;
        // The session's or the machine's end; none: not watched.
        std::unique_ptr<SessionEnd> sessionEnd;
        AppState::Options options;
        // Show the window at start whatever the configuration says.
        bool showAtStart = false;
    };

    explicit SorvelApp(Parts parts, QObject* parent = nullptr);
    ~SorvelApp() override;

    AppState& appState();
    QQmlApplicationEngine& engine() { return _engine; }

public Q_SLOTS:
    // Another start of the program asked for the window: it slides in (or
    // stays) and takes the focus.
    void showRequested();
    // Another start asked for the window in or out (`--toggle`, bound to a
    // key of the desktop's): as the hotkey does.
    void toggleRequested();
    // Another start asked the program to end (setup, before it replaces
    // it): it ends as "Quit" ends it.
    void quitRequested();

private:
    class SorvelAppState;
    // Declared first, destroyed last: the scene goes before the state it
    // shows.
    std::unique_ptr<SorvelAppState> _state;
    QQmlApplicationEngine _engine;
};

#pragma once

#include "platform/color_scheme.h"
#include "state/app_state.h"
#include "theme/app_theme.h"

#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

// What the main screen shows, worked out from AppState with the display
// rules of ui/presenters, and the screen's actions. Every property changes
// together, at each change of the state or of the system's light/dark
// setting.
class MainScreenModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap theme READ theme NOTIFY changed)
    Q_PROPERTY(bool systemDark READ systemDark NOTIFY changed)
    Q_PROPERTY(bool showPopup READ showPopup NOTIFY changed)
    Q_PROPERTY(QVariantMap idle READ idle NOTIFY changed)
    Q_PROPERTY(QVariantList history READ history NOTIFY changed)
    Q_PROPERTY(QVariantMap popup READ popup NOTIFY changed)

public:
    MainScreenModel(AppState& state, SystemColorScheme& scheme, QObject* parent = nullptr);

    // The window's own operations, set by the shell.
    std::function<void()> onMinimize;
    std::function<void()> onHideToTray;
    std::function<void()> onStartDrag;
    std::function<void()> onOpenSettings;
    std::function<void()> onSlideOut;

    static inline const QString nameNotSavedMessage =
        QStringLiteral("The name was not saved: the server could not be reached or refused it.");

    QVariantMap theme() const;
    bool systemDark() const { return _scheme.isDark(); }
    bool showPopup() const { return _state.showPopup(); }
    QVariantMap idle() const;
    QVariantList history() const;
    QVariantMap popup() const;

    Q_INVOKABLE void reconnect();
    Q_INVOKABLE void openSettings();
    // Escape with nothing left to dismiss: the window slides out.
    Q_INVOKABLE void slideOut();
    // A row's key (historyKey) names the entry it shows.
    Q_INVOKABLE void openHistoryEntry(const QString& key);
    static QString historyKey(const CallHistoryEntry& entry);
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void copy(const QString& text);
    Q_INVOKABLE void openUrl(const QString& url);
    // False for a blank name: the dialog stays open.
    Q_INVOKABLE bool saveName(const QString& phone, const QString& name, const QString& company);
    Q_INVOKABLE void minimize();
    Q_INVOKABLE void hideToTray();
    Q_INVOKABLE void startDrag();

Q_SIGNALS:
    void changed();
    // The answer to saveName(): saved, or why not.
    void nameSaveFinished(bool saved, const QString& error);

private:
    QVariantMap orderCard(const Order& order, const DateTime& now) const;

    AppState& _state;
    SystemColorScheme& _scheme;
    QTimer _refresh;
};

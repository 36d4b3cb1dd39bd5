#pragma once

#include "platform/color_scheme.h"
#include "state/app_state.h"
#include "theme/app_theme.h"
#include "ui/call_history_model.h"
#include "ui/connection_details_model.h"
#include "ui/screen_views.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>
#include <QtQmlIntegration>

// What the main screen shows, worked out from AppState with the display
// rules of ui/presenters, and the screen's actions. The idle view and the
// popup are worked out together, once per turn of the event loop that changed
// the state, and each is announced only when it differs from what the screen
// has — the popup only while the window is on screen; the history is a list
// model of its own.
//
// A window that comes on screen shows what is worked out then, and nothing
// else is done for the screen until that first image is out (a ringing call
// waits for it): a later change of the state, the history's rows and their
// ages follow once the window has presented the image (imageShown), or
// at the latest imageWaitMs after it came on screen.
class MainScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the program")
    Q_PROPERTY(bool showPopup READ showPopup NOTIFY showPopupChanged)
    Q_PROPERTY(IdleView idle READ idle NOTIFY idleChanged)
    Q_PROPERTY(CallHistoryModel* history READ history CONSTANT)
    // The link's health, as label and value rows, as last read
    // (refreshConnectionDetails); never with the API key.
    Q_PROPERTY(ConnectionDetailsModel* connectionDetails READ connectionDetails CONSTANT)
    Q_PROPERTY(PopupView popup READ popup NOTIFY popupChanged)
    // The room the popup has: its cards are made once, this many of each,
    // and filled for each caller.
    Q_PROPERTY(int orderCards READ orderCards CONSTANT)
    Q_PROPERTY(int orderLines READ orderLines CONSTANT)
    Q_PROPERTY(int callCards READ callCards CONSTANT)
    // Set while the window is on screen: relative dates ("2m ago") are then
    // kept current.
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)
    // Whether a tray icon is there to put the window away to; without one
    // the window offers "Quit" in its place.
    Q_PROPERTY(bool trayAvailable READ trayAvailable NOTIFY trayAvailableChanged)
    // What a screen reader is told of the call that rang last (presenters'
    // ringAnnouncement), once for each ring: set while the window is on
    // screen (within ringToldWithinMs of the ring), as soon as the caller's
    // name is known or the details are in (or failed), or at the latest
    // ringNameWaitMs after the ring; empty until then, and once the call's
    // popup is gone.
    Q_PROPERTY(QString ringNotice READ ringNotice NOTIFY ringNoticeChanged)

public:
    MainScreenModel(AppState& state, SystemColorScheme& scheme, QObject* parent = nullptr);

    static inline const QString nameNotSavedMessage =
        QStringLiteral("The name was not saved: the server could not be reached or refused it.");

    // How often shown relative dates are read afresh.
    static constexpr int clockIntervalMs = 30'000;
    // How long a ring waits for the caller's name before it is announced
    // with the number alone (the details may take up to the API's time-out).
    static constexpr int ringNameWaitMs = 2'000;
    // A window that comes on screen only later (a click on the call's
    // notification) tells the ring within this time after it: past it, the
    // call has stopped ringing.
    static constexpr int ringToldWithinMs = 30'000;
    // How long the rest waits for the first image of a window that came on
    // screen: a window the desktop does not draw (mapped on another
    // workspace) presents none.
    static constexpr int imageWaitMs = 250;

    // The configured theme under the system's light or dark setting.
    AppTheme screenTheme() const;
    bool showPopup() const { return _state.showPopup(); }
    // As last announced (worked out once per refresh, not at every read).
    IdleView idle() const { return _shownIdle; }
    CallHistoryModel* history() { return &_history; }
    ConnectionDetailsModel* connectionDetails() { return &_connectionDetails; }
    PopupView popup() const { return _shownPopup; }
    static int orderCards();
    static int orderLines();
    static int callCards();
    bool onScreen() const { return _clock.isActive(); }
    void setOnScreen(bool shown);

    Q_INVOKABLE void reconnect();
    // Reads the link's health into connectionDetails.
    Q_INVOKABLE void refreshConnectionDetails();
    // Reads it afresh and puts it on the clipboard as text.
    Q_INVOKABLE void copyConnectionDetails();
    // Asks the window to open the connection details.
    Q_INVOKABLE void openConnectionDetails();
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
    Q_INVOKABLE void quit();
    bool trayAvailable() const { return _trayAvailable; }
    void setTrayAvailable(bool available);
    QString ringNotice() const { return _ringNotice; }
    Q_INVOKABLE void startDrag();

    // The window has presented a frame.
    void framePresented();
    // Whether the first image of a window that came on screen is still to
    // come; imageShown() follows it.
    bool awaitsImage() const { return _image != Image::none; }

Q_SIGNALS:
    // Once per refresh, whatever changed.
    void changed();
    void showPopupChanged();
    void idleChanged();
    void popupChanged();
    void onScreenChanged();
    void trayAvailableChanged();
    void ringNoticeChanged();
    void connectionDetailsWanted();
    // The window's own operations, which the shell carries out.
    void minimizeWanted();
    void hideToTrayWanted();
    void quitWanted();
    void dragWanted();
    void settingsWanted();
    void slideOutWanted();
    // The answer to saveName(): saved, or why not.
    void nameSaveFinished(bool saved, const QString& error);
    // The first image of a window that came on screen is out (or was given
    // up on): what waited for it may go on.
    void imageShown();

private:
    void _publish();
    void _imageDone();
    void _updateRingNotice();
    void _setRingNotice(const QString& words);
    IdleView _idleNow() const;
    PopupView _popupNow() const;

    static OrderCardView orderCard(const Order& order, const DateTime& now, const AppTheme& theme);

    AppState& _state;
    SystemColorScheme& _scheme;
    CallHistoryModel _history;
    ConnectionDetailsModel _connectionDetails;
    QTimer _refresh;
    QTimer _clock;
    // What the screen was last told.
    bool _published = false;
    bool _trayAvailable = true;
    bool _shownShowPopup = false;
    IdleView _shownIdle;
    PopupView _shownPopup;
    // The ring still to be announced, and the one whose notice stands.
    std::optional<IncomingCall> _ringDue;
    std::optional<IncomingCall> _ringTold;
    QTimer _ringWait;
    QDeadlineTimer _ringStale;
    QString _ringNotice;
    // The first image of a window that came on screen: due, its contents
    // published (later changes wait), and whether one waits.
    enum class Image { none, due, published };
    Image _image = Image::none;
    bool _refreshWaits = false;
    QTimer _imageWait;
};

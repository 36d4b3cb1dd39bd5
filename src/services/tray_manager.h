#pragma once

#include "models/connection_status.h"
#include "platform/tray_icon.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

// The program's icon in the notification area: its tooltip follows the
// event link, its menu offers the five tray commands, each handed to a
// callback of the shell.
class TrayManager : public QObject {
    Q_OBJECT

public:
    static inline const QString simulatedNumber = QStringLiteral("0412345678");
    static inline const QString iconAsset = QStringLiteral(":/assets/tray_icon.ico");

    explicit TrayManager(std::unique_ptr<TrayIcon> tray, QObject* parent = nullptr);

    std::function<void()> onToggleWindow;
    std::function<void()> onOpenSettings;
    std::function<void()> onReconnect;
    std::function<void()> onShowConnectionDetails;
    // "Open log folder": the folder of the log files, for support.
    std::function<void()> onOpenLogFolder;
    std::function<void()> onQuit;
    std::function<void(const QString&)> onSimulateCall;

    // Never fails: problems are logged and the program goes on.
    void initialize();
    // `setUp` false: the connection settings are incomplete (first run).
    void updateStatus(ConnectionStatus status, bool setUp = true);
    // While a call waits to be seen the icon asks for attention: its own
    // badge and tooltip, the link's state back once it is seen.
    void setAttention(bool on);
    bool hasAttention() const { return _attention; }
    // A line the tooltip shows under the state (empty: none), such as that
    // the calls cannot be saved.
    void setNotice(const QString& line);
    // Whether the desktop has a tray to put the window away to.
    bool isAvailable() const;
    // Runs `then` once the icon is in place (at once, or after a start at
    // login has waited for the panel).
    void whenPlaced(const std::function<void()>& then);
    void dispose();

    static QString toolTipFor(ConnectionStatus status);

    // The link's state as a badge in the icon's lower right corner: a green
    // dot while connected, an amber ring while connecting, a red dot with a
    // bar while down (or not set up). Shape and colour both tell them apart.
    // A call waiting to be seen: a blue dot with a white ring inside.
    enum class Badge { connected, connecting, disconnected, ringing };
    static Badge badgeFor(ConnectionStatus status, bool setUp);
    static QIcon badged(const QIcon& base, Badge badge);
    static inline const QString notSetUpToolTip = QStringLiteral("Tolvane Pindrel - Not set up");
    static inline const QString ringingToolTip = QStringLiteral("Tolvane Pindrel - Incoming call");
    // Where the icon file is put: the user's runtime directory.
    static QString iconDirectory();

private:
    // Tests extract the icon on its own, a missing asset included.
    friend class TestTrayManager;

    // The icon copied to the user's runtime directory, or empty when that
    // fails. `asset` is the resource to copy.
    static QString _getIconPath(const QString& asset = iconAsset);
    void _handleEvent(const QString& name);
    void _showState();

    std::unique_ptr<TrayIcon> _tray;
    QIcon _baseIcon;
    std::optional<Badge> _badge; // the one shown
    // The tooltip shown: each new one goes to the tray host (a D-Bus signal
    // for a StatusNotifierItem), and the state changes several times a call.
    QString _toolTip;
    ConnectionStatus _status = ConnectionStatus::disconnected;
    bool _setUp = true;
    bool _attention = false;
    QString _notice;
};

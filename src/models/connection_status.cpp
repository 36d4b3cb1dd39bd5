#include "models/connection_status.h"

QString toString(ConnectionStatus status) {
    switch (status) {
    case ConnectionStatus::connecting:
        return QStringLiteral("ConnectionStatus.connecting");
    case ConnectionStatus::connected:
        return QStringLiteral("ConnectionStatus.connected");
    case ConnectionStatus::reconnecting:
        return QStringLiteral("ConnectionStatus.reconnecting");
    case ConnectionStatus::disconnected:
        break;
    }
    return QStringLiteral("ConnectionStatus.disconnected");
}

#pragma once

#include <QString>

// State of the event link, in index order.
enum class ConnectionStatus { disconnected, connecting, connected, reconnecting };

// "ConnectionStatus.connected" and so on, as log lines show it.
QString toString(ConnectionStatus status);

#pragma once

#include "state/app_state.h"
#include "ui/screen_views.h"

#include <QDateTime>
#include <QList>

// The event link's health as the details view shows it and as "Copy
// details" puts it on the clipboard: the server (its address without the
// query, so without the key), extension, since when connected, the last
// ping, the attempts, the last outage and how fast the last calls were on
// screen.
namespace connection_details {

QList<DetailRowView> rows(const AppState& state, const QDateTime& now);
// "Label: value" lines under a heading, for a support ticket.
QString text(const QList<DetailRowView>& rows);
// "4.3 ms", "12 ms".
QString millisecondsText(std::chrono::microseconds time);

} // namespace connection_details

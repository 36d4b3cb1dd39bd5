#pragma once

#include "models/call_history_entry.h"

#include <QAbstractListModel>
#include <QtQmlIntegration>

class AppState;

// The idle view's recent callers, one row per history entry, newest first.
// A new call inserts one row and drops the oldest, so the list keeps its
// rows and its scroll; a row that shows the same entry is left alone.
class CallHistoryModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main screen")

public:
    enum Role {
        KeyRole = Qt::UserRole + 1, // names the entry (MainScreenModel::historyKey)
        LetterRole,                 // the avatar's letter; empty for the outline avatar
        NameRole,
        PhoneRole,
        TimeAgoRole,
    };
    Q_ENUM(Role)

    explicit CallHistoryModel(const AppState& state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "Just now" becomes "1m ago": the rows' ages are read afresh.
    void refreshAges();
    // While the window is off screen nobody sees the rows: a change of the
    // history only marks them out of date, and they are brought up to date
    // when the window shows again.
    void setLive(bool live);

private:
    struct Row {
        QString key;
        QString letter;
        QString name;
        QString phone;
        DateTime timestamp;
        bool operator==(const Row&) const = default;
    };
    static Row rowOf(const CallHistoryEntry& entry);
    // Brings the rows in line with the state's list with the fewest row
    // changes: rows that went are removed, new ones inserted, and rows of
    // the same entry whose texts changed updated in place.
    void sync();

    void _historyChanged();

    const AppState& _state;
    QList<Row> _rows;
    DateTime _now;
    bool _live = true;
    bool _stale = false;
};

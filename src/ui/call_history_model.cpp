/*
 * Mirrors the state's call history as list rows for a view and announces only what differs. A
 * history change runs sync at once while live; otherwise it sets a stale flag that going live
 * again settles. Rows hold finished texts except for the age, which is worked out on reading from
 * the row's timestamp and one shared time.
 */
#include "ui/call_history_model.h"

#include "state/app_state.h"
#include "ui/main_screen_model.h"
#include "ui/presenters.h"

#include <QSet>

// The state is held by reference and so must outlive the model.
CallHistoryModel::CallHistoryModel(const AppState& state, QObject* parent)
    : QAbstractListModel(parent)
    , _state(state)
    , _now(DateTime::utcNow()) {
    connect(&_state, &AppState::historyChanged, this, &CallHistoryModel::_historyChanged);
    sync();
}

void CallHistoryModel::_historyChanged() {
    if (_live) {
        sync();
    } else {
        _stale = true;
    }
}

void CallHistoryModel::setLive(bool live) {
    _live = live;
    if (live && _stale) {
        sync();
    }
}

CallHistoryModel::Row CallHistoryModel::rowOf(const CallHistoryEntry& entry) {
    return {MainScreenModel::historyKey(entry), presenters::historyAvatarLetter(entry), entry.displayName(),
            presenters::groupedPhone(entry.phoneNumber), entry.timestamp};
}

int CallHistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant CallHistoryModel::data(const QModelIndex& index, int role) const {
    // The check also refuses a row past the end, so the access below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Row& row = _rows[index.row()];
    switch (role) {
    case KeyRole:
        return row.key;
    case LetterRole:
        return row.letter;
    case Qt::DisplayRole:
    case NameRole:
        return row.name;
    case PhoneRole:
        return row.phone;
    case TimeAgoRole:
        return CallHistoryEntry{.timestamp = row.timestamp}.timeAgo(_now);
    default:
        return {};
    }
}

QHash<int, QByteArray> CallHistoryModel::roleNames() const {
    return {{KeyRole, "key"},
            {LetterRole, "letter"},
            {NameRole, "name"},
            {PhoneRole, "phone"},
            {TimeAgoRole, "timeAgo"}};
}

void CallHistoryModel::refreshAges() {
    _now = DateTime::utcNow();
    // An empty list has no last row, and index(-1) would be invalid.
    if (!_rows.isEmpty()) {
        Q_EMIT dataChanged(index(0), index(static_cast<int>(_rows.size()) - 1), {TimeAgoRole});
    }
}

// Removes first, then walks the wanted list by position. With rows C B A and wanted D C B, A goes,
// D is inserted at 0, and C and B then match at 1 and 2 untouched.
void CallHistoryModel::sync() {
    _stale = false;
    _now = DateTime::utcNow();
    QList<Row> wanted;
    QSet<QString> wantedKeys;
    for (const CallHistoryEntry& entry : _state.callHistory()) {
        wanted.append(rowOf(entry));
        wantedKeys.insert(wanted.last().key);
    }

    // Rows whose entry has gone, from the bottom up.
    for (qsizetype i = _rows.size() - 1; i >= 0; --i) {
        // Going upwards from the end, a removal shifts only rows already checked, so i stays
        // right.
        if (!wantedKeys.contains(_rows[i].key)) {
            beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
            _rows.removeAt(i);
            endRemoveRows();
        }
    }
    // The rest keep their order in the list (entries only ever come in at
    // the top); new entries are inserted where they stand.
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        if (i < _rows.size() && _rows[i].key == wanted[i].key) {
            if (!(_rows[i] == wanted[i])) {
                _rows[i] = wanted[i];
                Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
            }
            continue;
        }
        // The key turning up further down means the kept rows changed places: rows A B against
        // wanted B A finds B at 1, and inserting it at 0 would show it twice.
        const bool known = std::any_of(_rows.cbegin() + i, _rows.cend(),
                                       [&](const Row& row) { return row.key == wanted[i].key; });
        if (known) {
            // An order the steps above cannot reach: start over.
            beginResetModel();
            _rows = wanted;
            endResetModel();
            return;
        }
        beginInsertRows({}, static_cast<int>(i), static_cast<int>(i));
        _rows.insert(i, wanted[i]);
        endInsertRows();
    }
}

/*
 * Serves a list of label and value rows to QML and turns each new list into row removals, updates
 * and insertions instead of a model reset. Views read the current rows through data(), by the role
 * names given here.
 */
#include "ui/connection_details_model.h"

#include <algorithm>

int ConnectionDetailsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant ConnectionDetailsModel::data(const QModelIndex& index, int role) const {
    // Stops an invalid or out-of-range index before at(), which requires a row that exists.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const DetailRowView& row = _rows.at(index.row());
    switch (role) {
    case LabelRole:
        return row.label;
    case ValueRole:
        return row.value;
    default:
        return {};
    }
}

QHash<int, QByteArray> ConnectionDetailsModel::roleNames() const {
    return {{LabelRole, QByteArrayLiteral("label")}, {ValueRole, QByteArrayLiteral("value")}};
}

void ConnectionDetailsModel::setRows(const QList<DetailRowView>& rows) {
    // Rows are matched by place: one that differs is updated, and only the
    // surplus or the missing ones at the end are removed or inserted.
    const qsizetype kept = std::min(_rows.size(), rows.size());
    // Five rows held and three given: kept is 3 and rows 3 to 4 go. Both ends of the range are
    // inclusive.
    if (rows.size() < _rows.size()) {
        beginRemoveRows({}, int(kept), int(_rows.size() - 1));
        _rows.resize(kept);
        endRemoveRows();
    }
    for (qsizetype i = 0; i < kept; ++i) {
        if (_rows.at(i) != rows.at(i)) {
            _rows[i] = rows.at(i);
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
    }
    // Two held and five given: rows 2 to 4 are inserted, starting where kept ended.
    if (rows.size() > _rows.size()) {
        beginInsertRows({}, int(_rows.size()), int(rows.size() - 1));
        _rows.append(rows.mid(kept));
        endInsertRows();
    }
}

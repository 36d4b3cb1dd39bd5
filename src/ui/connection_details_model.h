#pragma once

#include "ui/screen_views.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQmlIntegration>

// The rows of the connection details as the dialog lists them, label and
// value. Read afresh every second while the dialog is open: a row whose text
// is the same is left alone and one that changed is updated in place, so the
// dialog keeps its rows (and a screen reader its place) between readings.
class ConnectionDetailsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main screen")

public:
    enum Role {
        LabelRole = Qt::UserRole + 1,
        ValueRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<DetailRowView>& rows() const { return _rows; }
    void setRows(const QList<DetailRowView>& rows);

private:
    QList<DetailRowView> _rows;
};

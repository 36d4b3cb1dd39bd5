/*
 * Declares the value type for an order line, with its conversions from and to JSON.
 */
#pragma once

#include "models/json_fields.h"

#include <QString>

// One line of an order.
struct OrderItem {
    QString name;
    qint64 qty = 0;
    double price = 0.0;

    static OrderItem fromJson(const Json& json);
    Json toJson() const;

    bool operator==(const OrderItem&) const = default;
};

#pragma once

#include "models/date_time.h"
#include "models/json_fields.h"
#include "models/order_item.h"

#include <QString>
#include <optional>
#include <vector>

// One of the customer's recent orders.
struct Order {
    QString incrementId;
    double total = 0.0;
    QString status;
    std::optional<DateTime> date;
    std::vector<OrderItem> items;
    std::optional<QString> url;

    // Lines are read from "products", or from "items" when "products" is
    // missing or null; they are always written as "items".
    static Order fromJson(const Json& json);
    Json toJson() const;

    bool operator==(const Order&) const = default;
};

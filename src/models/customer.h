#pragma once

#include "models/json_fields.h"

#include <QString>
#include <optional>

// The customer a number belongs to.
struct Customer {
    QString name;
    std::optional<QString> email;
    std::optional<QString> url;
    std::optional<double> totalSpend;
    std::optional<qint64> orderCount;

    static Customer fromJson(const Json& json);
    Json toJson() const;

    // "12 orders · $251 total", either part alone, or none without both.
    std::optional<QString> spendSummary() const;

    bool operator==(const Customer&) const = default;
};

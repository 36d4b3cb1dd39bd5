#pragma once

#include "models/call_stats.h"
#include "models/call_summary.h"
#include "models/customer.h"
#include "models/json_fields.h"
#include "models/order.h"

#include <QString>
#include <optional>
#include <vector>

// Everything known about a caller. Never compared with another context.
struct CallerContext {
    QString phoneNumber;
    std::optional<Customer> customer;
    std::vector<Order> orders;
    std::vector<CallSummary> calls;
    CallStats stats;

    // What the server's silence about a number means: nothing known.
    static CallerContext empty(const QString& phoneNumber);

    static CallerContext fromJson(const Json& json);
    // What a call event's customer data already tells (the popup's preview):
    // the customer ("Unknown" without a name), the orders or the last order,
    // the earlier calls and their statistics. Throws FormatError.
    static CallerContext fromPreview(const QString& phoneNumber, const Json& data);
    Json toJson() const;

    // The customer's name, or "Unknown".
    QString displayName() const;
};

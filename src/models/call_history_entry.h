#pragma once

#include "models/call_summary.h"
#include "models/customer.h"
#include "models/date_time.h"
#include "models/json_fields.h"
#include "models/order.h"

#include <QList>
#include <QString>
#include <optional>
#include <string>
#include <vector>

// One entry of the local call history: the call and what was known about
// the caller when it was handled. Orders and past calls are kept in their
// JSON forms and turned into records only when read; their lists are shared
// between copies of the entry until one of them changes.
struct CallHistoryEntry {
    QString phoneNumber;
    std::optional<QString> callerName;
    DateTime timestamp; // local time
    std::optional<QString> customerName;
    std::optional<QString> customerEmail;
    std::optional<QString> customerUrl;
    std::optional<double> totalSpend;
    std::optional<qint64> orderCount;
    QList<Json> ordersJson;
    QList<Json> callsJson;

    static CallHistoryEntry fromJson(const Json& json);
    Json toJson() const;
    // toJson().dump(), written without first copying the stored orders and
    // calls into a new tree.
    std::string dump() const;

    // Customer name, else caller name, else "Unknown".
    QString displayName() const;
    // "Just now", "5m ago", "3h ago", "6d ago", or the day and month "14/3".
    QString timeAgo() const;
    QString timeAgo(const DateTime& now) const;
    std::optional<Customer> customer() const;
    // Stored elements that no longer read as records (a hand-edited file)
    // are left out rather than failing the whole list.
    std::vector<Order> orders() const;
    std::vector<CallSummary> calls() const;

    // Entries are the same call when number and time stamp agree.
    bool operator==(const CallHistoryEntry& other) const {
        return phoneNumber == other.phoneNumber && timestamp == other.timestamp;
    }
    // Every field the same, orders and calls included (quick for copies of
    // one entry: their lists are the same list).
    bool hasSameContent(const CallHistoryEntry& other) const;
};

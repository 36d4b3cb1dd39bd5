/*
 * Builds the callers in memory, anew at each call of edgeCallers(). Two helpers feed its table:
 * edgeOrder() makes one order of an answer, and a local lambda makes the IncomingCall. A call and
 * its answer are separate data that nothing here compares, so a phone number changed in one has to
 * be changed in the other as well. The call's time is the moment of building, while the dates in
 * the answers are fixed.
 */
#pragma once

// Callers a real shop has, beside the demo's tidy ones: long texts, fields
// missing, markup in every text, a number nobody knows, a customer with
// forty orders. Each is an
// incoming call and the server's answer for it (for the simulator's
// "answer" control); used by the layout tests and `make screenshots`.

#include "models/incoming_call.h"
#include "models/json_fields.h"

#include <QString>
#include <vector>

namespace test_support {

// An aggregate that edgeCallers() fills by position, so the order of the fields matters. The name
// points at a string literal there and needs no owner.
struct EdgeCaller {
    const char* name; // names the case and its screenshot
    IncomingCall call;
    Json answer; // the context answer's body
};

// The order number is text, "1000" followed by 4000 + n: n = 3 gives "10004003", while the link
// ends in the plain 3. The total is independent of the items, which come to 12 * 99999.5 + 5 + 1 =
// 1200000. The status goes in unchanged, even when empty, as in the second order of "long".
inline Json edgeOrder(int n, const std::string& status, const std::string& item) {
    return {{"increment_id", "1000" + std::to_string(4000 + n)},
            {"total", 1234567.89},
            {"status", status},
            {"date", "2026-12-01T10:00:00Z"},
            {"items",
             {{{"name", item}, {"qty", 12}, {"price", 99999.5}},
              {{"name", item + " (spare)"}, {"qty", 1}, {"price", 5}},
              {{"name", "Third line"}, {"qty", 1}, {"price", 1}}}},
            {"url", "https://shop.example.com/admin/orders/" + std::to_string(n)}};
}

inline std::vector<EdgeCaller> edgeCallers() {
    const std::string longName =
        "Bartholomew Fitzgerald-Montgomery of Wolverhampton Holdings"; // 60 characters
    const std::string longItem =
        "Extra-wide reclaimed teak sideboard with brass handles and soft-close drawers";
    // The adjacent literals join into one string without a newline, so a line break seen on the
    // screen comes from wrapping.
    const std::string longSummary =
        "Called about the delayed sideboard delivery for the third time this month; the courier lost the "
        "consignment note, the warehouse says it left on Monday, and the customer wants a firm date, a "
        "refund of the delivery charge and a call back from a manager before Friday noon at the latest.";
    Json many = Json::array();
    // Runs from 10004000 to 10004039, even ones "processing" and odd ones "complete". The 40 is
    // repeated by hand as order_count in the "many-orders" answer.
    for (int i = 0; i < 40; ++i) {
        many.push_back(edgeOrder(i, i % 2 ? "complete" : "processing", "Order item " + std::to_string(i)));
    }
    const auto call = [](const char* number, std::optional<QString> callerName = std::nullopt,
                         std::optional<QString> tag = std::nullopt) {
        // The colour depends on whether there is a tag, and is tested after the tag was moved into
        // tagName. That works because a moved-from std::optional still counts as holding a value;
        // only its text is gone.
        return IncomingCall{.phoneNumber = QString::fromLatin1(number),
                            .callerName = std::move(callerName),
                            .timestamp = DateTime::now(),
                            .tagName = std::move(tag),
                            .tagColor = tag ? std::optional(QStringLiteral("#B91C1C")) : std::nullopt};
    };
    // Absence comes in two forms: "missing" has null for the email and the url but leaves out
    // total_spend and order_count, and "unknown" has a null customer and no orders or calls key at
    // all. The counts are independent of the lists: "long" claims 4321 orders and sends two. Where
    // a call brings a name, it differs from the customer's in the answer ("Harbour Cafe", "Harbour
    // Cafe Supplies"), so a test can tell which one is shown.
    return {
        {"long",
         call("+441632960961", QStringLiteral("Bartholomew F."),
              QStringLiteral("PRIORITY ACCOUNT – ESCALATE TO THE ACCOUNT MANAGER ON DUTY")),
         {{"success", true},
          {"phone_number", "+441632960961"},
          {"customer",
           {{"name", longName},
            {"email",
             "bartholomew.fitzgerald-montgomery.accounts-payable@wolverhampton-holdings.example.co.uk"},
            {"url", "https://shop.example.com/admin/customers/9"},
            {"total_spend", 98765432.1},
            {"order_count", 4321}}},
          {"orders",
           {edgeOrder(1, "awaiting_supplier_confirmation_and_payment_review", longItem),
            edgeOrder(2, "", longItem)}},
          {"calls",
           {{{"date", "2026-12-10T10:00:00Z"},
             {"summary", longSummary},
             {"type", "inbound"},
             {"sentiment", -0.7},
             {"staff", "Maximilian-Alexander"}}}},
          {"stats",
           {{"total_calls", 123456},
            {"last_call", "2026-12-10T10:00:00Z"},
            {"last_staff", "Maximilian-Alexander"},
            {"avg_sentiment", -0.7}}}}},
        {"missing",
         call("0299990000"),
         {{"success", true},
          {"phone_number", "0299990000"},
          {"customer", {{"name", "Li"}, {"email", nullptr}, {"url", nullptr}}},
          {"orders", Json::array()},
          {"calls", {{{"date", "2026-12-10T10:00:00Z"}, {"summary", ""}, {"sentiment", 0}}}},
          {"stats", {{"total_calls", 0}, {"avg_sentiment", 0}}}}},
        {"markup",
         call("0411222333", QStringLiteral("<b>Eve</b>"), QStringLiteral("<i>VIP</i>")),
         {{"success", true},
          {"phone_number", "0411222333"},
          {"customer",
           {{"name", "<b>x</b> <font color=red>Eve</font>"},
            {"email", "<u>eve@example.com</u>"},
            {"url", nullptr},
            {"total_spend", 10},
            {"order_count", 1}}},
          {"orders", {edgeOrder(3, "<b>shipped</b>", "<h1>Big</h1> lamp")}},
          {"calls",
           {{{"date", "2026-12-10T10:00:00Z"},
             {"summary", "<h1>Shouted</h1> &amp; <br>"},
             {"type", "<i>in</i>"},
             {"sentiment", 0.5},
             {"staff", "<b>Tom</b>"}}}},
          {"stats", {{"total_calls", 2}, {"last_staff", "<b>Tom</b>"}, {"avg_sentiment", 0.5}}}}},
        {"unknown",
         call("0400555019"),
         {{"success", true},
          {"phone_number", "0400555019"},
          {"customer", nullptr},
          {"stats", {{"total_calls", 0}, {"avg_sentiment", 0}}}}},
        {"many-orders",
         call("0288887777", QStringLiteral("Harbour Cafe")),
         {{"success", true},
          {"phone_number", "0288887777"},
          {"customer", {{"name", "Harbour Cafe Supplies"}, {"total_spend", 15420.0}, {"order_count", 40}}},
          {"orders", many},
          {"calls", Json::array()},
          {"stats", {{"total_calls", 41}, {"last_staff", "Tom"}, {"avg_sentiment", 0.12}}}}},
    };
}

} // namespace test_support

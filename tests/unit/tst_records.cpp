/*
 * Checks the call and caller records by reading them from JSON or text, writing them back and
 * comparing the result, mostly as exact text, so that member order and number form count too. Test
 * functions with a `_data` partner run once per row that the partner adds, fetching the columns by
 * name. The date tests come first because the record tests rely on the same date text. Two inputs
 * are shared: a full context document and a sample history entry, which each test takes afresh.
 * Several expected values hold only where local time is one hour ahead of UTC in March.
 */
#include "models/call_history_entry.h"
#include "models/caller_context.h"
#include "models/incoming_call.h"
#include "support/json_text.h"

#include <QTest>

namespace {

// Turns literal JSON text into the tree that the records' `fromJson` functions take. The text must
// be well formed, since a syntax error is thrown here, before a record sees it.
Json parse(const char* text) {
    return Json::parse(text);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in declaration order. A
// slot whose name ends in `_data` is not a test itself: it fills the table for the slot with the
// same name without the suffix, so the two must be renamed together.
class TestRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void datesRoundTrip_data();
    void datesRoundTrip();
    void datesReadAsLocalOrUtc();
    void badDates_data();
    void badDates();

    void contextRoundTrip();
    void contextDefaults();
    void orderItemsFromProductsOrItems();
    void contextRejects_data();
    void contextRejects();
    void outsideTextBounded_data();
    void outsideTextBounded();
    void cutKeepsCharactersWhole_data();
    void cutKeepsCharactersWhole();
    void displayName();
    void spendSummary_data();
    void spendSummary();

    void formattedPhone_data();
    void formattedPhone();
    void incomingCallEquality();

    void historyEntryRoundTrip();
    void historyEntryReading();
    void historyEntryRejects_data();
    void historyEntryRejects();
    void historyEntryDerivedRecords();
    void historyEntryEquality();
    void timeAgo_data();
    void timeAgo();
};

// The written form has a `T`, seconds and at least three fraction digits, with six only when there
// are microseconds to show. `Z` is written for UTC, and local time carries no mark.
void TestRecords::datesRoundTrip_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");

    QTest::newRow("utc") << "2024-03-14T10:30:00Z"
                         << "2024-03-14T10:30:00.000Z";
    QTest::newRow("local") << "2024-03-14T10:30:00"
                           << "2024-03-14T10:30:00.000";
    QTest::newRow("space, no seconds") << "2024-03-14 10:30"
                                       << "2024-03-14T10:30:00.000";
    QTest::newRow("date only") << "2024-03-14"
                               << "2024-03-14T00:00:00.000";
    QTest::newRow("milliseconds") << "2024-03-14T10:30:00.120Z"
                                  << "2024-03-14T10:30:00.120Z";
    QTest::newRow("microseconds") << "2024-03-14T10:30:00.123456Z"
                                  << "2024-03-14T10:30:00.123456Z";
    QTest::newRow("microseconds, local") << "2024-03-14T10:30:00.000001"
                                         << "2024-03-14T10:30:00.000001";
    // Digits past the sixth are dropped, not rounded: .1234567 is kept as .123456.
    QTest::newRow("beyond microseconds") << "2024-03-14T10:30:00.1234567"
                                         << "2024-03-14T10:30:00.123456";
    // The fraction is read as a decimal and not as a count of milliseconds, so .5 is 500 ms and
    // not 5 ms.
    QTest::newRow("short fraction") << "2024-03-14T10:30:00.5"
                                    << "2024-03-14T10:30:00.500";
    // An offset is applied while reading and not kept: 12:30 at +02:00 is 12:30 less two hours,
    // written as 10:30 in UTC.
    QTest::newRow("positive offset") << "2024-03-14T12:30:00+02:00"
                                     << "2024-03-14T10:30:00.000Z";
    // A negative offset is added back, minutes included: 05:00 plus 5 h 30 min gives 10:30 UTC.
    QTest::newRow("negative offset, no colon") << "2024-03-14T05:00:00-0530"
                                               << "2024-03-14T10:30:00.000Z";
    // The shift must carry into the date: 23:30 plus one hour is 00:30 on the 15th.
    QTest::newRow("offset crossing midnight") << "2024-03-14T23:30:00-01:00"
                                              << "2024-03-15T00:30:00.000Z";
    QTest::newRow("basic form") << "20240314T103000Z"
                                << "2024-03-14T10:30:00.000Z";
    // A year below 1000, one-digit months and days, and the small fraction .006007 would all lose
    // their leading zeros if numbers were written without padding.
    QTest::newRow("every field padded") << "0999-01-02T03:04:05.006007Z"
                                        << "0999-01-02T03:04:05.006007Z";
}

void TestRecords::datesRoundTrip() {
    QFETCH(QString, text);
    QFETCH(QString, written);
    const DateTime date = DateTime::parse(text);
    QCOMPARE(date.toIsoString(), written);
    // Reading the written text again must give an equal value, so writing loses nothing that
    // reading kept, even in rows where the first text was cut or shifted to UTC.
    QCOMPARE(DateTime::parse(date.toIsoString()), date);
}

void TestRecords::datesReadAsLocalOrUtc() {
    // Berlin is UTC+1 in March: the same wall-clock text is two instants.
    const DateTime local = DateTime::parse(u"2024-03-14T10:30:00");
    // In UTC+1 the unmarked 10:30 is 09:30 UTC, so the marked one lies an hour later and the
    // difference below is positive.
    const DateTime utc = DateTime::parse(u"2024-03-14T10:30:00Z");
    QVERIFY(!local.isUtc());
    QVERIFY(utc.isUtc());
    // The `LL` matters: one hour is 3,600,000,000 microseconds, which does not fit in a 32-bit
    // int.
    QCOMPARE(utc.microsecondsSinceEpoch() - local.microsecondsSinceEpoch(), 3600LL * 1000 * 1000);
    QVERIFY(!(local == utc));
    // Changing to local time moves the wall clock to 11:30 and drops the `Z`, while the instant
    // stays the same.
    QCOMPARE(utc.toLocal().toIsoString(), QStringLiteral("2024-03-14T11:30:00.000"));
}

void TestRecords::badDates_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("words") << "yesterday";
    QTest::newRow("month 13") << "2024-13-01";
    // Days are checked against the month and not just against 31. 2024 is a leap year, so 29
    // February would exist but 30 February does not.
    QTest::newRow("30 February") << "2024-02-30";
    QTest::newRow("hour 25") << "2024-03-14T25:00";
    QTest::newRow("offset hour 25") << "2024-03-14T10:30:00+25:00";
    QTest::newRow("dangling T") << "2024-03-14T";
    // A bare date is accepted as local midnight, but a zone needs a time to apply to.
    QTest::newRow("zone without time") << "2024-03-14Z";
    // The whole text has to match; a valid date followed by anything more is refused.
    QTest::newRow("trailing text") << "2024-03-14T10:30:00Z!";
}

void TestRecords::badDates() {
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(FormatError, DateTime::parse(text));
}

// Uses the forms that change on the way through: a whole-number `total`, `products` instead of
// `items`, a date without a fraction, and nulls. The tests for bounded text also address places in
// it by path, such as `/orders/0/products/0/name`, so changing its layout affects those rows.
static const char* fullContext = R"({
  "phone_number": "0412345678",
  "customer": {"name": "Ann Lee", "email": "ann@example.com", "url": "https://shop.example/c/7",
               "total_spend": 250.5, "order_count": 12},
  "orders": [{"increment_id": "100042", "total": 120, "status": "processing",
              "date": "2024-03-01T09:15:00.123456Z",
              "products": [{"name": "Kettle", "qty": 2, "price": 45.5}], "url": null}],
  "calls": [{"id": 7, "date": "2024-02-20T14:00:00", "summary": "Asked about delivery",
             "type": "inbound", "sentiment": -0.25, "staff": "Bo"}],
  "stats": {"total_calls": 4, "last_call": null, "last_staff": "Bo", "avg_sentiment": 0.5}
})";

// The expected text shows what reading normalises: `products` comes out as `items`, 120 as 120.0,
// and the call's date gains `.000`. Nulls are written out, so the members stay present. Comparing
// text also fixes the order of the members.
void TestRecords::contextRoundTrip() {
    const CallerContext context = CallerContext::fromJson(parse(fullContext));
    QCOMPARE(
        jsonText(context.toJson()),
        QString::fromUtf8(
            R"({"phone_number":"0412345678",)"
            R"("customer":{"name":"Ann Lee","email":"ann@example.com","url":"https://shop.example/c/7","total_spend":250.5,"order_count":12},)"
            R"("orders":[{"increment_id":"100042","total":120.0,"status":"processing","date":"2024-03-01T09:15:00.123456Z","items":[{"name":"Kettle","qty":2,"price":45.5}],"url":null}],)"
            R"("calls":[{"id":7,"date":"2024-02-20T14:00:00.000","summary":"Asked about delivery","type":"inbound","sentiment":-0.25,"staff":"Bo"}],)"
            R"("stats":{"total_calls":4,"last_call":null,"last_staff":"Bo","avg_sentiment":0.5}})"));

    // Writing and reading again gives equal records throughout.
    const CallerContext again = CallerContext::fromJson(context.toJson());
    QCOMPARE(again.customer, context.customer);
    QVERIFY(again.orders == context.orders);
    QVERIFY(again.calls == context.calls);
    QVERIFY(again.stats == context.stats);
}

void TestRecords::contextDefaults() {
    // `customer` and `orders` are null while `calls` is left out, so both ways of saying nothing
    // must lead to the same empty result.
    const CallerContext context =
        CallerContext::fromJson(parse(R"({"phone_number": "1", "customer": null, "orders": null,
                  "stats": {"total_calls": 0, "avg_sentiment": 0}})"));
    QVERIFY(!context.customer);
    QVERIFY(context.orders.empty());
    QVERIFY(context.calls.empty());
    QVERIFY(!context.stats.lastCall);
    QCOMPARE(context.stats.avgSentiment, 0.0);

    // An empty summary is a valid value here, unlike a missing one, which the rejection rows
    // refuse. A null sentiment reads as 0.0, while the optional members stay unset.
    const CallSummary call =
        CallSummary::fromJson(parse(R"({"date": "2024-02-20", "summary": "", "sentiment": null})"));
    QCOMPARE(call.sentiment, 0.0);
    QVERIFY(!call.id && !call.type && !call.staff);

    // The number is kept as given, space and plus sign included, and the members that have no
    // value are written as null or as empty lists.
    const CallerContext empty = CallerContext::empty(QStringLiteral("+61 412"));
    QCOMPARE(jsonText(empty.toJson()),
             QString::fromUtf8(
                 R"({"phone_number":"+61 412","customer":null,"orders":[],"calls":[],)"
                 R"("stats":{"total_calls":0,"last_call":null,"last_staff":null,"avg_sentiment":0.0}})"));
}

void TestRecords::orderItemsFromProductsOrItems() {
    // When both lists are present, `products` wins and `items` is ignored; the two are not joined,
    // hence a size of 1.
    const Order both = Order::fromJson(parse(R"({"increment_id": "1", "total": 1.5, "status": "new",
        "products": [{"name": "P", "qty": 1, "price": 1}], "items": [{"name": "I", "qty": 1, "price": 1}]})"));
    QCOMPARE(both.items.size(), size_t(1));
    QCOMPARE(both.items[0].name, QStringLiteral("P"));
    QCOMPARE(both.items[0].price, 1.0);

    // A null `products` counts as absent and lets `items` through. Because `toJson` writes only
    // `items`, this is also the path by which a saved order is read again.
    const Order itemsOnly = Order::fromJson(parse(R"({"increment_id": "1", "total": 1.5, "status": "new",
        "products": null, "items": [{"name": "I", "qty": 3, "price": 2.25}]})"));
    QCOMPARE(itemsOnly.items.size(), size_t(1));
    QCOMPARE(itemsOnly.items[0].name, QStringLiteral("I"));
    QVERIFY(Order::fromJson(itemsOnly.toJson()) == itemsOnly);
    QVERIFY(!itemsOnly.toJson().contains("products"));

    const Order none = Order::fromJson(parse(R"({"increment_id": "1", "total": 0, "status": "new"})"));
    QVERIFY(none.items.empty());
    QVERIFY(!none.date);
}

void TestRecords::contextRejects_data() {
    QTest::addColumn<QByteArray>("json");
    // Wraps an order list, and optionally a stats object, in an otherwise valid context. The
    // default stats are valid, so a row that passes only `orders` can be refused only for its
    // orders.
    const auto ctx = [](const char* orders, const char* stats = R"({"total_calls": 1, "avg_sentiment": 0})") {
        return QByteArray(R"({"phone_number": "1", "orders": )") + orders + R"(, "stats": )" + stats + "}";
    };
    QTest::newRow("not an object") << QByteArray("[1, 2]");
    QTest::newRow("no stats") << QByteArray(R"({"phone_number": "1"})");
    QTest::newRow("number as phone") << QByteArray(
        R"({"phone_number": 412, "stats": {"total_calls": 1, "avg_sentiment": 0}})");
    // Integer members go by the JSON number type and not by the value: 3.0 is a floating-point
    // number and is refused although it is whole. The rows for `qty` 2.0 and `order_count` 1.5
    // hold the same rule elsewhere.
    QTest::newRow("total_calls 3.0") << ctx("[]", R"({"total_calls": 3.0, "avg_sentiment": 0})");
    QTest::newRow("avg_sentiment as text") << ctx("[]", R"({"total_calls": 3, "avg_sentiment": "0.5"})");
    QTest::newRow("bad last_call") << ctx("[]",
                                          R"({"total_calls": 3, "last_call": "soon", "avg_sentiment": 0})");
    QTest::newRow("orders not a list") << ctx(R"({"increment_id": "1"})");
    QTest::newRow("order not an object") << ctx(R"(["100042"])");
    QTest::newRow("qty 2.0") << ctx(
        R"([{"increment_id": "1", "total": 1, "status": "s", "items": [{"name": "n", "qty": 2.0, "price": 1}]}])");
    QTest::newRow("total as text") << ctx(R"([{"increment_id": "1", "total": "12", "status": "s"}])");
    QTest::newRow("order without status") << ctx(R"([{"increment_id": "1", "total": 1}])");
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold. It is still an
    // integer in JSON, so a type check alone would let it through and the conversion would wrap to
    // a negative quantity.
    QTest::newRow("qty beyond 64 bits") << ctx(
        R"([{"increment_id": "1", "total": 1, "status": "s", "items": [{"name": "n", "qty": 9223372036854775808, "price": 1}]}])");
    // A null customer is accepted, but a customer object must have a name.
    QTest::newRow("customer without name") << QByteArray(
        R"({"phone_number": "1", "customer": {"email": "a@b"}, "stats": {"total_calls": 1, "avg_sentiment": 0}})");
    QTest::newRow("order_count 1.5") << QByteArray(
        R"({"phone_number": "1", "customer": {"name": "A", "order_count": 1.5}, "stats": {"total_calls": 1, "avg_sentiment": 0}})");
    QTest::newRow("call without summary") << QByteArray(
        R"({"phone_number": "1", "calls": [{"date": "2024-01-01"}], "stats": {"total_calls": 1, "avg_sentiment": 0}})");
    QTest::newRow("call id as text") << QByteArray(
        R"({"phone_number": "1", "calls": [{"id": "7", "date": "2024-01-01", "summary": ""}], "stats": {"total_calls": 1, "avg_sentiment": 0}})");
}

void TestRecords::contextRejects() {
    QFETCH(QByteArray, json);
    // The rows are all well-formed JSON, so what is refused is the shape or a value. Another
    // exception type fails the check, so the reader has to report these cases as `FormatError`.
    QVERIFY_THROWS_EXCEPTION(FormatError, CallerContext::fromJson(Json::parse(json.toStdString())));
}

// `record` chooses the reader, `in` is the path at which the long text is put into the input, and
// `out` is where it is looked for in what the record writes. The paths differ where reading
// renames or moves a member, as from `/last_order/status` to `/orders/0/status`. `outcome` chooses
// the check.
void TestRecords::outsideTextBounded_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("outcome");

    constexpr int megabytes = 3'000'000;
    // Builds the row's name from the record and the input path, so a pair used twice would give
    // two rows the same name.
    const auto row = [](const char* record, const char* in, const char* out, int length,
                        const char* outcome) {
        QTest::addRow("%s %s", record, in) << record << in << out << length << outcome;
    };
    // The context API's answer.
    row("context", "/phone_number", "/phone_number", megabytes, "cut");
    row("context", "/customer/name", "/customer/name", megabytes, "cut");
    row("context", "/customer/email", "/customer/email", megabytes, "cut");
    row("context", "/orders/0/increment_id", "/orders/0/increment_id", megabytes, "cut");
    row("context", "/orders/0/status", "/orders/0/status", megabytes, "cut");
    row("context", "/orders/0/products/0/name", "/orders/0/items/0/name", megabytes, "cut");
    row("context", "/calls/0/summary", "/calls/0/summary", megabytes, "cut");
    row("context", "/calls/0/type", "/calls/0/type", megabytes, "cut");
    row("context", "/calls/0/staff", "/calls/0/staff", megabytes, "cut");
    row("context", "/stats/last_staff", "/stats/last_staff", megabytes, "cut");
    // An address is not cut (it would open another page): one longer than
    // the screens open is left out.
    row("context", "/customer/url", "/customer/url", 4097, "absent");
    row("context", "/orders/0/url", "/orders/0/url", 4097, "absent");
    // Added directly because `row` would name it like the row above for 4097. The two rows pin the
    // limit from both sides: 4096 characters pass unchanged, and 4097 are left out.
    QTest::addRow("context /customer/url, longest") << "context"
                                                    << "/customer/url"
                                                    << "/customer/url" << 4096 << "whole";
    // An event's customer data, read as the popup's preview.
    row("preview", "/name", "/customer/name", megabytes, "cut");
    row("preview", "/email", "/customer/email", megabytes, "cut");
    row("preview", "/url", "/customer/url", 4097, "absent");
    row("preview", "/call_history/0/summary", "/calls/0/summary", megabytes, "cut");
    row("preview", "/call_history/0/call_type", "/calls/0/type", megabytes, "cut");
    row("preview", "/call_history/0/staff", "/calls/0/staff", megabytes, "cut");
    row("preview", "/last_order/status", "/orders/0/status", megabytes, "cut");
    row("preview", "/last_order/items/0/name", "/orders/0/items/0/name", megabytes, "cut");
    // A history file written by hand, by another program or by an earlier
    // version: what it holds is bounded as it is read, and so is every
    // later save of it.
    row("history", "/phone_number", "/phone_number", megabytes, "cut");
    row("history", "/caller_name", "/caller_name", megabytes, "cut");
    row("history", "/customer_name", "/customer_name", megabytes, "cut");
    row("history", "/customer_email", "/customer_email", megabytes, "cut");
    row("history", "/customer_url", "/customer_url", 4097, "absent");
    row("history", "/orders/0/status", "/orders/0/status", megabytes, "cut");
    row("history", "/orders/0/items/0/name", "/orders/0/items/0/name", megabytes, "cut");
    row("history", "/orders/0/url", "/orders/0/url", 4097, "absent");
    // `note` is not in the sample, so the test adds it. The history keeps an order's JSON with
    // members it does not know, and those must be bounded as well.
    row("history", "/orders/0/note", "/orders/0/note", megabytes, "cut");
    row("history", "/calls/0/summary", "/calls/0/summary", megabytes, "cut");
    row("history", "/calls/0/call_type", "/calls/0/call_type", megabytes, "cut");
    row("history", "/calls/0/staff", "/calls/0/staff", megabytes, "cut");
    // Here the long text is a member's name and not its value; bounding the values alone would let
    // it through.
    row("history", "/calls/0", "/calls/0", megabytes, "member name cut");
}

// Text from outside is cut at intake to 500 characters and "…", whatever
// record reads it; the record writes what it read.
void TestRecords::outsideTextBounded() {
    QFETCH(QString, record);
    QFETCH(QString, in);
    QFETCH(QString, out);
    QFETCH(int, length);
    QFETCH(QString, outcome);
    // Starting with a real address lets the same text serve the URL rows, where only its length
    // can then be the reason for leaving it out. The prefix has 21 characters, so a length of 4097
    // adds 4076 times `x`.
    QString text = QStringLiteral("https://shop.example/");
    text += QString(length - text.size(), QLatin1Char('x'));
    const Json::json_pointer from(in.toStdString());
    const Json::json_pointer to(out.toStdString());

    Json json;
    if (record == u"context") {
        json = parse(fullContext);
    } else if (record == u"preview") {
        json = parse(R"({"name": "Ann", "email": "a@b", "url": "https://shop.example/c/7",
            "call_history": [{"date": "2024-02-20", "summary": "S", "call_type": "inbound", "staff": "Bo"}],
            "last_order": {"increment_id": "1", "total": 1, "status": "new",
                           "items": [{"name": "Kettle", "qty": 1, "price": 1}], "url": "https://shop.example/o/1"}})");
    } else {
        json = parse(R"({"phone_number": "1", "caller_name": "A", "timestamp": "2024-03-14T09:30:00Z",
            "customer_name": "C", "customer_email": "e", "customer_url": "https://shop.example/c/7",
            "orders": [{"increment_id": "1", "total": 1, "status": "new",
                        "items": [{"name": "Kettle", "qty": 1, "price": 1}], "url": "https://shop.example/o/1"}],
            "calls": [{"date": "2024-03-02", "summary": "S", "call_type": "callback", "staff": "Bo"}]})");
    }
    // The path names an object in this case, and the long text becomes the key of a new member
    // inside it.
    if (outcome == u"member name cut") {
        json[from][text.toStdString()] = 1;
    } else {
        json[from] = text.toStdString();
    }

    // The preview carries no phone number, so its reader takes one separately. All three readers
    // end in `toJson`, which lets one set of checks serve them.
    const Json written = record == u"context" ? CallerContext::fromJson(json).toJson()
                         : record == u"preview"
                             ? CallerContext::fromPreview(QStringLiteral("1"), json).toJson()
                             : CallHistoryEntry::fromJson(json).toJson();
    // The text is plain ASCII, so the cut falls exactly at 500 and the result has 501 characters
    // with the ellipsis.
    const QString cut = text.left(500) + QStringLiteral("…");
    if (outcome == u"cut") {
        QCOMPARE(QString::fromStdString(written.at(to).get<std::string>()), cut);
    } else if (outcome == u"whole") {
        QCOMPARE(QString::fromStdString(written.at(to).get<std::string>()), text);
    } else if (outcome == u"absent") {
        // `at` throws for a missing path, so an address that was left out must still be written as
        // a null member.
        QVERIFY(written.at(to).is_null());
    } else {
        QVERIFY(written.at(to).contains(cut.toStdString()));
    }
    // Looks at the whole output, so the long text cannot survive in a place that the row does not
    // name. 6000 bytes leave room for the sample and one address of 4096 characters, but not for a
    // second copy of it.
    QVERIFY2(written.dump().size() < 6000, qPrintable(QString::number(written.dump().size())));
}

void TestRecords::cutKeepsCharactersWhole_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("bounded");
    const QString a499(499, QLatin1Char('a'));
    const QString a500(500, QLatin1Char('a'));
    // Text of exactly the limit is returned unchanged, without an ellipsis.
    QTest::newRow("500 characters") << a500 << a500;
    QTest::newRow("501 characters") << a500 + QLatin1Char('b') << a500 + QStringLiteral("…");
    // U+1F600 takes two UTF-16 units, the 500th and 501st.
    QTest::newRow("emoji across the limit")
        << a499 + QStringLiteral("\U0001F600b") << a499 + QStringLiteral("…");
    // 498 letters and the two units of the emoji make exactly 500, so the emoji stays and only the
    // two letters after it are cut.
    QTest::newRow("emoji just within")
        << a499.left(498) + QStringLiteral("\U0001F600bb") << a499.left(498) + QStringLiteral("\U0001F600…");
    // "é" as e and a combining acute accent, the accent the 501st unit.
    QTest::newRow("combining mark across the limit")
        << a499 + QStringLiteral("e\u0301b") << a499 + QStringLiteral("…");
    // Man, woman and girl joined into one family, units 496 to 503.
    QTest::newRow("joined emoji across the limit")
        << QString(495, QLatin1Char('a')) + QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467b")
        << QString(495, QLatin1Char('a')) + QStringLiteral("…");
    // Hundreds of marks on one letter are no character anyone reads whole:
    // cut among them rather than losing the whole budget to them.
    const QString marks = QLatin1Char('a') + QString(600, QChar(0x0301));
    // The text is one letter and 600 marks, 601 units that form a single character. Moving back to
    // its start would leave nothing, so the cut stays at 500: the letter and 499 marks.
    QTest::newRow("endless marks") << marks << marks.left(500) + QStringLiteral("…");
}

// A cut never leaves half a character: not half of a surrogate pair, and
// not a letter without its accent or part of a joined emoji.
void TestRecords::cutKeepsCharactersWhole() {
    QFETCH(QString, text);
    QFETCH(QString, bounded);
    QCOMPARE(json_fields::boundedText(text), bounded);
}

void TestRecords::displayName() {
    CallerContext context = CallerContext::empty(QStringLiteral("1"));
    QCOMPARE(context.displayName(), QStringLiteral("Unknown"));
    // A customer whose name is empty is treated like no customer at all, so the display never
    // shows a blank name.
    context.customer = Customer{.name = QString()};
    QCOMPARE(context.displayName(), QStringLiteral("Unknown"));
    context.customer = Customer{.name = QStringLiteral("Ann")};
    QCOMPARE(context.displayName(), QStringLiteral("Ann"));
}

void TestRecords::spendSummary_data() {
    QTest::addColumn<std::optional<qint64>>("count");
    QTest::addColumn<std::optional<double>>("spend");
    QTest::addColumn<QString>("summary");
    using C = std::optional<qint64>;
    using S = std::optional<double>;
    // With neither value there is no summary at all; the empty text in this column stands for
    // that.
    QTest::newRow("neither") << C() << S() << QString();
    QTest::newRow("count only") << C(3) << S() << "3 orders";
    // The word is the same for one order; there is no singular form.
    QTest::newRow("one order") << C(1) << S() << "1 orders";
    QTest::newRow("spend half up") << C() << S(99.5) << "$100 total";
    // 250.5 tells the rounding rules apart: halves go away from zero to 251, where rounding to the
    // even neighbour would give 250.
    QTest::newRow("both") << C(12) << S(250.5) << QStringLiteral("12 orders \u00B7 $251 total");
    QTest::newRow("below half") << C() << S(250.49) << "$250 total";
    // Away from zero also holds below zero: -2.5 becomes -3, not -2.
    QTest::newRow("negative half") << C() << S(-2.5) << "$-3 total";
    // -0.4 rounds to zero, which must not be written with a minus sign as -0.
    QTest::newRow("small negative") << C() << S(-0.4) << "$0 total";
    // Large amounts are written in full; Qt's default number format, with six significant digits,
    // would give 1.23457e+06.
    QTest::newRow("no thousands separator") << C() << S(1234567.0) << "$1234567 total";
}

void TestRecords::spendSummary() {
    QFETCH(std::optional<qint64>, count);
    QFETCH(std::optional<double>, spend);
    QFETCH(QString, summary);
    const Customer customer{.name = QStringLiteral("A"), .totalSpend = spend, .orderCount = count};
    QCOMPARE(customer.spendSummary().value_or(QString()), summary);
    // `value_or` alone would hide the difference between no summary and an empty one, so presence
    // is checked separately.
    QCOMPARE(customer.spendSummary().has_value(), !summary.isEmpty());
}

// Only numbers with ten digits and a leading 0 are regrouped, as four, three and three. The rest
// come back exactly as they were given, with their own spacing.
void TestRecords::formattedPhone_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("formatted");
    QTest::newRow("ten digits") << "0412345678"
                                << "0412 345 678";
    // Spaces are ignored when counting digits and are replaced by the new grouping.
    QTest::newRow("spaced") << "04 12 34 56 78"
                            << "0412 345 678";
    QTest::newRow("eleven digits") << "+61 412 345 678"
                                   << "+61 412 345 678";
    QTest::newRow("nine digits") << "412 345 678"
                                 << "412 345 678";
    // The digit count is right, but the first digit is 1, so the length alone must not trigger the
    // grouping.
    QTest::newRow("ten not starting 0") << "1 412 345 678"
                                        << "1 412 345 678";
    QTest::newRow("empty") << ""
                           << "";
}

void TestRecords::formattedPhone() {
    QFETCH(QString, number);
    QFETCH(QString, formatted);
    QCOMPARE(IncomingCall{.phoneNumber = number}.formattedPhone(), formatted);
}

void TestRecords::incomingCallEquality() {
    const DateTime at = DateTime::local(2024, 3, 14, 10, 30);
    const IncomingCall a{.phoneNumber = QStringLiteral("1"),
                         .timestamp = at,
                         .customerData = IncomingCall::CustomerData{{QStringLiteral("name"), "Ann"},
                                                                    {QStringLiteral("total_spend"), 12}}};
    IncomingCall b = a;
    QVERIFY(a == b);
    // The change is inside the optional customer data, so equality has to compare the values there
    // and not just whether data is present.
    b.customerData->at(QStringLiteral("total_spend")) = 12.5;
    QVERIFY(!(a == b));
    // Going back to an equal copy leaves the tag behaviour as the only difference in the next
    // check.
    b = a;
    b.tagBehavior = QStringLiteral("highlight");
    QVERIFY(!(a == b));
}

// Email and address are left unset so that nulls get written, and the timestamp has microseconds
// so that losing them shows. Orders and calls are held as JSON, made here by the records' own
// `toJson`. Each call returns a new entry, so a test may change its copy freely.
static CallHistoryEntry sampleEntry() {
    return CallHistoryEntry{
        .phoneNumber = QStringLiteral("0412345678"),
        .callerName = QStringLiteral("Ann"),
        .timestamp = DateTime::local(2024, 3, 14, 10, 30, 5, 123, 456),
        .customerName = QStringLiteral("Ann Lee"),
        .totalSpend = 120.0,
        .orderCount = 3,
        .ordersJson = {Order{
            .incrementId = QStringLiteral("9"), .total = 5, .status = QStringLiteral("complete")}
                           .toJson()},
        .callsJson = {CallSummary{.id = 7,
                                  .date = DateTime::local(2024, 3, 1, 9),
                                  .summary = QStringLiteral("Hi"),
                                  .type = QStringLiteral("inbound"),
                                  .sentiment = 0.5}
                          .toJson()},
    };
}

void TestRecords::historyEntryRoundTrip() {
    const CallHistoryEntry entry = sampleEntry();
    QCOMPARE(
        jsonText(entry.toJson()),
        QString::fromUtf8(
            R"({"phone_number":"0412345678","caller_name":"Ann","timestamp":"2024-03-14T10:30:05.123456",)"
            R"("customer_name":"Ann Lee","customer_email":null,"customer_url":null,"total_spend":120.0,"order_count":3,)"
            R"("orders":[{"increment_id":"9","total":5.0,"status":"complete","date":null,"items":[],"url":null}],)"
            R"("calls":[{"id":7,"date":"2024-03-01T09:00:00.000","summary":"Hi","type":"inbound","sentiment":0.5,"staff":null}]})"));
    const CallHistoryEntry again = CallHistoryEntry::fromJson(entry.toJson());
    // Compares the written text because `==` on entries ignores some members, such as the
    // customer's name and the orders, and would miss their loss.
    QCOMPARE(jsonText(again.toJson()), jsonText(entry.toJson()));
}

void TestRecords::historyEntryReading() {
    // Only a phone number and a timestamp are needed for an entry; the rest may be missing, and
    // the unknown member `extra` does not make reading fail.
    const CallHistoryEntry entry = CallHistoryEntry::fromJson(parse(
        R"({"phone_number": "1", "timestamp": "2024-03-14T09:30:00Z", "total_spend": 120, "extra": true})"));
    QCOMPARE(entry.totalSpend, std::optional(120.0));
    QVERIFY(!entry.callerName && !entry.orderCount);
    QVERIFY(entry.ordersJson.empty() && entry.callsJson.empty());
    // An instant in UTC is kept and written as local time.
    QCOMPARE(jsonText(entry.toJson()["timestamp"]), QStringLiteral("\"2024-03-14T10:30:00.000\""));
    // The spend is held as a double, so the integer 120 is written back as 120.0.
    QCOMPARE(jsonText(entry.toJson()["total_spend"]), QStringLiteral("120.0"));
}

void TestRecords::historyEntryRejects_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("no timestamp") << QByteArray(R"({"phone_number": "1"})");
    QTest::newRow("number as phone") << QByteArray(R"({"phone_number": 1, "timestamp": "2024-01-01"})");
    QTest::newRow("order_count 3.0") << QByteArray(
        R"({"phone_number": "1", "timestamp": "2024-01-01", "order_count": 3.0})");
    QTest::newRow("order not an object")
        << QByteArray(R"({"phone_number": "1", "timestamp": "2024-01-01", "orders": [1]})");
    // Even an empty object is refused; it is not taken for an empty list.
    QTest::newRow("calls an object") << QByteArray(
        R"({"phone_number": "1", "timestamp": "2024-01-01", "calls": {}})");
}

void TestRecords::historyEntryRejects() {
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(FormatError, CallHistoryEntry::fromJson(Json::parse(json.toStdString())));
}

void TestRecords::historyEntryDerivedRecords() {
    CallHistoryEntry entry = sampleEntry();
    // Three stored calls with different gaps: the first has no summary, the second has both
    // `call_type` and `type`, and the third has no date.
    entry.callsJson = {
        parse(R"({"id": 3, "date": "2024-03-01T09:00:00", "type": "inbound", "sentiment": 1})"),
        parse(
            R"({"date": "2024-03-02", "summary": "S", "call_type": "callback", "type": "inbound", "staff": "Bo"})"),
        parse(R"({"summary": "no date"})"),
    };
    // Deriving the records is lenient where reading a context is strict: a call without a date is
    // skipped without an exception, and a missing summary becomes empty text. Three stored calls
    // therefore give two records, in their stored order.
    const std::vector<CallSummary> calls = entry.calls();
    QCOMPARE(calls.size(), size_t(2));
    // The stored id 3 is not carried over into the derived record.
    QVERIFY(!calls[0].id);
    QCOMPARE(calls[0].type, std::optional(QStringLiteral("inbound")));
    QCOMPARE(calls[0].summary, QString());
    QCOMPARE(calls[0].sentiment, 1.0);
    // `call_type` takes precedence over `type` when both are there; the first call shows that
    // `type` alone is also read.
    QCOMPARE(calls[1].type, std::optional(QStringLiteral("callback")));
    QCOMPARE(calls[1].staff, std::optional(QStringLiteral("Bo")));
    QCOMPARE(calls[1].sentiment, 0.0);

    QCOMPARE(entry.orders().size(), size_t(1));
    QCOMPARE(entry.orders()[0].status, QStringLiteral("complete"));

    const Customer customer = entry.customer().value();
    QCOMPARE(customer.name, QStringLiteral("Ann Lee"));
    QCOMPARE(customer.orderCount, std::optional<qint64>(3));
    QCOMPARE(entry.displayName(), QStringLiteral("Ann Lee"));

    // Without a customer name there is no customer, even though the entry still holds a spend and
    // an order count. The display name then falls back to the caller's name, and to "Unknown" once
    // that is empty too.
    entry.customerName.reset();
    QVERIFY(!entry.customer());
    QCOMPARE(entry.displayName(), QStringLiteral("Ann"));
    entry.callerName = QString();
    QCOMPARE(entry.displayName(), QStringLiteral("Unknown"));
}

// Two entries are equal although the customer's name and the orders differ, while a timestamp one
// microsecond apart makes them different. Code that compares entries therefore cannot use `==` to
// notice updated customer details.
void TestRecords::historyEntryEquality() {
    const CallHistoryEntry a = sampleEntry();
    CallHistoryEntry b = a;
    b.customerName = QStringLiteral("Someone else");
    b.ordersJson.clear();
    QVERIFY(a == b);
    b.timestamp = DateTime::local(2024, 3, 14, 10, 30, 5, 123, 457);
    QVERIFY(!(a == b));
}

void TestRecords::timeAgo_data() {
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<QString>("text");
    // A negative age puts the call five minutes after `now`, as can happen when clocks disagree;
    // it must not show as a negative time.
    QTest::newRow("in the future") << -300LL << "Just now";
    QTest::newRow("59 seconds") << 59LL << "Just now";
    // Units are rounded down: 359 seconds are still 5 minutes.
    QTest::newRow("5 minutes") << 5 * 60LL + 59 << "5m ago";
    QTest::newRow("61 minutes") << 61 * 60LL << "1h ago";
    // 6 × 24 + 23 is 167 hours, one short of a week, and still counts as 6 whole days.
    QTest::newRow("6 days 23 hours") << (6 * 24 + 23) * 3600LL << "6d ago";
    // Older calls show a date, with the day first: eight days before 11 November is 3 November,
    // written 3/11.
    QTest::newRow("8 days") << 8 * 24 * 3600LL << "3/11";
}

void TestRecords::timeAgo() {
    QFETCH(qint64, ageSeconds);
    QFETCH(QString, text);
    // A fixed `now` is passed to `timeAgo`, so the result does not depend on when the test runs.
    const DateTime now = DateTime::local(2024, 11, 11, 12, 0);
    CallHistoryEntry entry = sampleEntry();
    entry.timestamp = DateTime(now.qDateTime().addSecs(-ageSeconds));
    QCOMPARE(entry.timeAgo(now), text);
}

// Runs with a core application only, so no display is needed. The include after it is required
// because the class with `Q_OBJECT` is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"

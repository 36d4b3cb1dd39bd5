// Speed of the two decoding paths a ringing call goes through: an event from
// the socket into an IncomingCall, and a context answer into a CallerContext.
// Prints its figures; targets: >= 50,000 events/s, <= 20 ms for a 1 MB answer.
#include "models/caller_context.h"
#include "services/threecx_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Log lines are formatted as usual but not printed: the console is not
// what is measured.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Hands one ready-made event to handleTextMessage over and over, so no socket takes part, and
// onIncomingCall does nothing but count what comes through.
double eventsPerSecond() {
    ThreeCXService service(QStringLiteral("ws://unused"), QStringLiteral("201"), QStringLiteral("k"));
    qint64 calls = 0;
    service.onIncomingCall = [&calls](const IncomingCall&) { ++calls; };
    // Built before the clock starts, so the conversion from UTF-8 stays out of the figure.
    const QString event = QString::fromUtf8(
        R"({"type":"incoming_call","call_id":"c-81723","extension":"201","caller_number":"0412345678",)"
        R"("caller_name":"Margaret Chen","company":"Chen Interiors","crm_url":"https://shop.example.com/c/1042",)"
        R"("total_spend":1289.5,"order_count":7,"tag_name":"VIP","tag_color":"#6b7280","tag_behavior":"highlight"})");
    constexpr int count = 200000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        service.handleTextMessage(event);
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // The count must match exactly: an event that never reached the callback makes the rate 0,
    // which main prints as SLOW. 200,000 events in 2 s give 100,000.
    return calls == count ? count / seconds : 0.0;
}

// Grows the answer by 100 orders and 100 calls a round and serialises it whole each time, since
// its size is known only then. The result is the first text of at least 1,048,576 bytes, so it may
// run over by up to one round.
std::string megabyteContext() {
    Json orders = Json::array();
    Json calls = Json::array();
    // Runs on across the rounds, so no id repeats: the second round starts at increment_id
    // 100000100.
    int n = 0;
    std::string text;
    while (text.size() < 1024 * 1024) {
        for (int i = 0; i < 100; ++i, ++n) {
            orders.push_back({{"increment_id", std::to_string(100000000 + n)},
                              {"total", 249.95 + n},
                              {"status", "processing"},
                              {"date", "2026-11-30T09:41:00.512300Z"},
                              {"products",
                               {{{"name", "Walnut side table"}, {"qty", 1}, {"price", 199.0}},
                                {{"name", "Felt pads (set of 8)"}, {"qty", 2}, {"price", 25.475}}}},
                              {"url", "https://shop.example.com/admin/orders/" + std::to_string(n)}});
            calls.push_back({{"id", n},
                             {"date", "2026-11-28T10:12:00"},
                             {"summary", "Asked when the side table ships; promised tracking by Friday."},
                             {"type", "inbound"},
                             {"sentiment", 0.4},
                             {"staff", "Priya"}});
        }
        const Json answer{
            {"success", true},
            {"phone_number", "0412345678"},
            {"customer",
             {{"name", "Margaret Chen"},
              {"email", "margaret.chen@example.com"},
              {"url", nullptr},
              {"total_spend", 1289.5},
              {"order_count", 7}}},
            {"orders", orders},
            {"calls", calls},
            {"stats",
             {{"total_calls", 9}, {"last_call", nullptr}, {"last_staff", "Priya"}, {"avg_sentiment", 0.31}}}};
        text = answer.dump();
    }
    return text;
}

// Returns the median, which one slow run hardly moves. With 21 sorted runs the index is 21 / 2 =
// 10, leaving ten on either side.
double contextMilliseconds(const std::string& text) {
    std::vector<double> runs;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer timer;
        timer.start();
        // Parsing and conversion are timed together; the clock is read while the context is still
        // alive, so freeing it is not counted.
        const CallerContext context = CallerContext::fromJson(json_fields::parse(text));
        runs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        // The text holds at least 100 orders, so none here means the decoding failed. The -1 fails
        // main's `ms >= 0` test and cannot pass as a very fast run.
        if (context.orders.empty()) {
            return -1;
        }
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace

// The quiet handler must be in place before either measurement. A missed target shows only in the
// printed verdict: the exit status is 0 either way.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    const double events = eventsPerSecond();
    const std::string context = megabyteContext();
    const double ms = contextMilliseconds(context);
    qInstallMessageHandler(nullptr);
    std::printf("event decode and dispatch: %.0f events/s (target >= 50000) %s\n", events,
                events >= 50000 ? "ok" : "SLOW");
    std::printf("context answer of %.2f MB: %.2f ms median of 21 (target <= 20) %s\n",
                static_cast<double>(context.size()) / (1024 * 1024), ms, ms >= 0 && ms <= 20 ? "ok" : "SLOW");
    return 0;
}

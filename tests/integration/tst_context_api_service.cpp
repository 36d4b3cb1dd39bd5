// The context API client against the local server simulator over loopback.
#include "services/context_api_service.h"
#include "support/log_capture.h"
#include "support/simulator.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <thread>

using namespace std::chrono_literals;
using test_support::runTask;

namespace {

// A clock the test moves by hand, for the cache's five minutes.
struct ManualClock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    ContextApiService::Clock function() {
        return [this] { return now; };
    }
};

QStringList apiLines(const LogCapture& log) {
    return log.linesStartingWith(QStringLiteral("[API] "));
}

} // namespace

class TestContextApiService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void fetchesAndCaches();
    void cacheLivesFiveMinutes();
    void unknownNumberIsNotCached();
    void cacheStaysBounded();
    void fetchErrors_data();
    void fetchErrors();
    void errorQuotingTheAnswerIsCut();
    void wrongKey();
    void connectionRefused();
    void answerInAnotherCharset_data();
    void answerInAnotherCharset();
    void baseUrlUsedAsConfigured();
    void oversizedAnswers_data();
    void oversizedAnswers();
    void answerAndTimeOutInOneStall();
    void quickAdd();
    void quickAddErrors();
    void quickAddSentAtMostOnce();

private:
    Json requests() { return _sim.state()["requests"]; }
    std::unique_ptr<ContextApiService> service(const QString& key = Simulator::defaultKey) {
        return std::make_unique<ContextApiService>(_sim.baseUrl(), key, 400ms, _clock.function());
    }

    Simulator _sim;
    ManualClock _clock;
};

void TestContextApiService::initTestCase() {
    QVERIFY(_sim.start());
}

void TestContextApiService::init() {
    _sim.control(QStringLiteral("reset"));
}

void TestContextApiService::fetchesAndCaches() {
    const auto api = service();
    LogCapture log;
    const CallerContext context = runTask(api->getContext(QStringLiteral("(0412) 345-678")));
    QCOMPARE(context.displayName(), QStringLiteral("Margaret Chen"));
    QCOMPARE(context.orders.size(), size_t(3));
    QCOMPARE(context.orders[0].items.size(), size_t(3));
    QVERIFY(context.orders[0].date->extraMicroseconds() == 300);

    const QStringList lines = apiLines(log);
    QCOMPARE(lines.mid(0, 3),
             QStringList({QStringLiteral("[API] Fetching: %1/api/v1/context/0412345678").arg(_sim.baseUrl()),
                          QStringLiteral("[API] Using API Key: set"), QStringLiteral("[API] Status: 200")}));
    QVERIFY(lines[3].startsWith(QStringLiteral("[API] Response: {\"success\": true")));
    for (const QString& line : log.lines()) {
        QVERIFY(!line.contains(Simulator::defaultKey));
    }

    const Json sent = requests();
    QCOMPARE(sent.size(), size_t(1));
    QCOMPARE(sent[0]["method"].get<std::string>(), std::string("GET"));
    QCOMPARE(sent[0]["headers"]["X-API-Key"].get<std::string>(), std::string("sim-key"));
    QCOMPARE(sent[0]["headers"]["Content-Type"].get<std::string>(), std::string("application/json"));

    // Cached by the number as passed: no request, no log line.
    log.clear();
    QCOMPARE(runTask(api->getContext(QStringLiteral("(0412) 345-678"))).displayName(),
             QStringLiteral("Margaret Chen"));
    QVERIFY(log.lines().isEmpty());
    QCOMPARE(requests().size(), size_t(1));

    api->clearCacheForPhone(QStringLiteral("0412345678"));
    QVERIFY(api->hasCachedContext(QStringLiteral("(0412) 345-678")));
    api->clearCacheForPhone(QStringLiteral("(0412) 345-678"));
    runTask(api->getContext(QStringLiteral("(0412) 345-678")));
    QCOMPARE(requests().size(), size_t(2));
}

void TestContextApiService::cacheLivesFiveMinutes() {
    const auto api = service();
    runTask(api->getContext(QStringLiteral("0298765432")));
    _clock.now += 300s;
    runTask(api->getContext(QStringLiteral("0298765432")));
    QCOMPARE(requests().size(), size_t(1));
    _clock.now += 1ms;
    runTask(api->getContext(QStringLiteral("0298765432")));
    QCOMPARE(requests().size(), size_t(2));
}

// A day of distinct callers: the cache keeps the newest hundred, and a new
// entry sweeps out those past their five minutes.
void TestContextApiService::cacheStaysBounded() {
    const auto api = service();
    const int callers = 105;
    const auto number = [](int i) { return QStringLiteral("04000%1").arg(i, 5, 10, QLatin1Char('0')); };
    for (int i = 0; i < callers; ++i) {
        _sim.control(QStringLiteral("answer"), {{"size", 200}});
        runTask(api->getContext(number(i)));
        _clock.now += 1s;
    }
    QCOMPARE(api->cachedContexts(), qsizetype(100));
    QVERIFY(!api->hasCachedContext(number(0)));
    QVERIFY(!api->hasCachedContext(number(4)));
    QVERIFY(api->hasCachedContext(number(5)));
    QVERIFY(api->hasCachedContext(number(callers - 1)));

    // The newest 40 are still fresh, the rest expired.
    _clock.now += 5min - 40s;
    _sim.control(QStringLiteral("answer"), {{"size", 200}});
    runTask(api->getContext(QStringLiteral("0299999999")));
    QCOMPARE(api->cachedContexts(), qsizetype(41));
    QVERIFY(api->hasCachedContext(number(callers - 1)));
    QVERIFY(!api->hasCachedContext(number(callers - 42)));
}

void TestContextApiService::unknownNumberIsNotCached() {
    const auto api = service();
    const CallerContext context = runTask(api->getContext(QStringLiteral("+1 555 0100")));
    QCOMPARE(context.phoneNumber, QStringLiteral("+1 555 0100"));
    QVERIFY(!context.customer);
    QCOMPARE(context.stats.totalCalls, 0);
    QCOMPARE(QString::fromStdString(requests()[0]["path"].get<std::string>()),
             QStringLiteral("/api/v1/context/+15550100"));
    QVERIFY(!api->hasCachedContext(QStringLiteral("+1 555 0100")));
    runTask(api->getContext(QStringLiteral("+1 555 0100")));
    QCOMPARE(requests().size(), size_t(2));
}

void TestContextApiService::fetchErrors_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error");

    QTest::newRow("success false") << QByteArray(R"({"body": "{\"success\": false}"})")
                                   << "ContextApiException: API returned success: false (status: null)";
    QTest::newRow("success missing") << QByteArray(R"({"body": "{\"phone_number\": \"1\"}"})")
                                     << "ContextApiException: API returned success: false (status: null)";
    QTest::newRow("success as text") << QByteArray(R"({"body": "{\"success\": \"true\"}"})")
                                     << "ContextApiException: API returned success: false (status: null)";
    QTest::newRow("not JSON") << QByteArray(R"({"body": "<html>oops</html>"})")
                              << "ContextApiException: Network error: ";
    QTest::newRow("array") << QByteArray(R"({"body": "[true]"})") << "ContextApiException: Network error: ";
    QTest::newRow("context without stats")
        << QByteArray(R"({"body": "{\"success\": true, \"phone_number\": \"1\"}"})")
        << "ContextApiException: Network error: ";
    QTest::newRow("bad UTF-8")
        << QByteArray(R"({"body": "{\"success\": true, \"x\": \"\u00e9\"}", "encoding": "latin-1"})")
        << "ContextApiException: Network error: ";
    QTest::newRow("server error") << QByteArray(
                                         R"({"status": 503, "reason": "Service Unavailable", "body": "{}"})")
                                  << "ContextApiException: API error: Service Unavailable (status: 503)";
    QTest::newRow("own reason phrase")
        << QByteArray(R"({"status": 429, "reason": "Slow Down Please", "body": ""})")
        << "ContextApiException: API error: Slow Down Please (status: 429)";
    QTest::newRow("time-out") << QByteArray(R"({"delay_ms": 1500})")
                              << "ContextApiException: Request timed out (status: null)";
}

void TestContextApiService::fetchErrors() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);
    const auto api = service();
    _sim.control(QStringLiteral("answer"), Json::parse(answer.toStdString()));
    LogCapture log;
    QString expectedLine;
    try {
        runTask(api->getContext(QStringLiteral("0412345678")));
        QFAIL("no error");
    } catch (const ContextApiException& e) {
        QVERIFY2(error.endsWith(QLatin1String(": ")) ? e.toString().startsWith(error) : e.toString() == error,
                 qPrintable(e.toString()));
        // The line names the error as it was raised: the time-out in words,
        // a network or decoding error by its own text, an answer that said
        // no by the exception's text form.
        const QString network = QStringLiteral("Network error: ");
        expectedLine =
            QStringLiteral("[API] ERROR: ") + (e.message == u"Request timed out" ? e.message
                                               : e.message.startsWith(network) ? e.message.mid(network.size())
                                                                               : e.toString());
    }
    QCOMPARE(apiLines(log).last(), expectedLine);
    QVERIFY(!api->hasCachedContext(QStringLiteral("0412345678")));
}

// An answer that breaks off inside a megabyte-long text: the parser's
// complaint quotes all of it, the popup's error shows 500 characters.
void TestContextApiService::errorQuotingTheAnswerIsCut() {
    const auto api = service();
    _sim.control(QStringLiteral("answer"),
                 {{"body", R"({"success": true, "phone_number": ")" + std::string(1'000'000, 'x')}});
    LogCapture log;
    try {
        runTask(api->getContext(QStringLiteral("0412345678")));
        QFAIL("no error");
    } catch (const ContextApiException& e) {
        QVERIFY2(e.message.startsWith(QStringLiteral("Network error: ")), qPrintable(e.message.left(200)));
        QCOMPARE(e.message.size(), 501);
        QVERIFY(e.message.endsWith(QStringLiteral("xxx…")));
    }
    for (const QString& line : log.lines()) {
        QVERIFY2(line.size() <= 4096, qPrintable(line.left(200)));
    }
}

void TestContextApiService::wrongKey() {
    const auto api = service(QStringLiteral("wrong-key"));
    try {
        runTask(api->getContext(QStringLiteral("0412345678")));
        QFAIL("no error");
    } catch (const ContextApiException& e) {
        QCOMPARE(e.toString(), QStringLiteral("ContextApiException: API error: Unauthorized (status: 401)"));
        QCOMPARE(e.statusCode, std::optional(401));
    }
}

void TestContextApiService::connectionRefused() {
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 port = closed.serverPort();
    closed.close();
    ContextApiService api(QStringLiteral("http://127.0.0.1:%1").arg(port), QStringLiteral("k"));
    try {
        runTask(api.getContext(QStringLiteral("1")));
        QFAIL("no error");
    } catch (const ContextApiException& e) {
        QVERIFY2(
            e.toString().startsWith(QStringLiteral("ContextApiException: Network error: Connection refused")),
            qPrintable(e.toString()));
        QVERIFY(!e.statusCode);
    }
}

void TestContextApiService::answerInAnotherCharset_data() {
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("encoding");
    QTest::newRow("named") << "application/json; charset=ISO-8859-1"
                           << "latin-1";
    QTest::newRow("quoted, spaced, upper case") << "Application/JSON ; CHARSET = \"latin1\" ; x=y"
                                                << "latin-1";
    QTest::newRow("a word ending in charset first") << "application/json; xcharset; charset=utf-8"
                                                    << "utf-8";
    QTest::newRow("JSON without a charset is UTF-8") << "application/json"
                                                     << "utf-8";
    QTest::newRow("other text without one is Latin-1") << "text/plain"
                                                       << "latin-1";
    QTest::newRow("an empty charset counts as none") << "text/plain; charset=\"\""
                                                     << "latin-1";
}

void TestContextApiService::answerInAnotherCharset() {
    QFETCH(QString, contentType);
    QFETCH(QString, encoding);
    const std::string body = R"({"success": true, "phone_number": "1", "customer": {"name": "Zoë Müller"},)"
                             R"( "stats": {"total_calls": 0, "avg_sentiment": 0}})";
    _sim.control(
        QStringLiteral("answer"),
        {{"body", body}, {"encoding", encoding.toStdString()}, {"content_type", contentType.toStdString()}});
    const auto api = service();
    QCOMPARE(runTask(api->getContext(QStringLiteral("1"))).displayName(), QStringLiteral("Zoë Müller"));
}

void TestContextApiService::baseUrlUsedAsConfigured() {
    ContextApiService api(_sim.baseUrl() + QLatin1Char('/'), Simulator::defaultKey);
    LogCapture log;
    try {
        runTask(api.getContext(QStringLiteral("1")));
    } catch (const ContextApiException&) {
    }
    // Qt's HTTP layer folds the double slash: the log shows the path that
    // is really sent.
    const QString sent = QString::fromStdString(requests().back()["raw_path"].get<std::string>());
    QCOMPARE(sent, QStringLiteral("/api/v1/context/1"));
    QCOMPARE(apiLines(log).first(), QStringLiteral("[API] Fetching: %1%2").arg(_sim.baseUrl(), sent));

    // A user name and password in the base URL stay out of the log.
    ContextApiService withUser(QStringLiteral("http://alice:s3cret@127.0.0.1:%1").arg(_sim.port()),
                               Simulator::defaultKey);
    log.clear();
    runTask(withUser.getContext(QStringLiteral("0412345678")));
    QCOMPARE(apiLines(log).first(),
             QStringLiteral("[API] Fetching: http://***:***@127.0.0.1:%1/api/v1/context/0412345678")
                 .arg(_sim.port()));
    // They go as Basic credentials with the request itself.
    QCOMPARE(QString::fromStdString(requests().back()["headers"]["Authorization"].get<std::string>()),
             QStringLiteral("Basic ") + QByteArray("alice:s3cret").toBase64());
    QVERIFY(!log.lines().join(u'\n').contains(QStringLiteral("s3cret")));

    ContextApiService broken(QStringLiteral("http://[::1"), Simulator::defaultKey);
    log.clear();
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, runTask(broken.getContext(QStringLiteral("1"))));
    QVERIFY(apiLines(log).isEmpty());
}

void TestContextApiService::oversizedAnswers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("accepted");
    const qint64 cap = 8 * 1024 * 1024;
    QTest::newRow("exactly the cap") << QByteArray::fromStdString(Json{{"size", cap}}.dump()) << true;
    QTest::newRow("one byte more") << QByteArray::fromStdString(Json{{"size", cap + 1}}.dump()) << false;
    QTest::newRow("never ends") << QByteArray(R"({"endless": true})") << false;
}

// An answer larger than the cap is dropped as soon as that much has come
// (long before the time-out); one within it is read, and logged cut short.
void TestContextApiService::oversizedAnswers() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, accepted);
    ContextApiService api(_sim.baseUrl(), Simulator::defaultKey, 5s, _clock.function());
    _sim.control(QStringLiteral("answer"), Json::parse(answer.toStdString()));
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    try {
        const CallerContext context = runTask(api.getContext(QStringLiteral("0412345678")));
        QVERIFY(accepted);
        QCOMPARE(context.phoneNumber, QStringLiteral("1"));
        const QString response = apiLines(log).filter(QStringLiteral("[API] Response: ")).value(0);
        QVERIFY2(response.size() < 2100, qPrintable(response.left(200)));
        QVERIFY(response.endsWith(QStringLiteral("… (8388608 bytes in all)")));
    } catch (const ContextApiException& e) {
        QVERIFY2(!accepted, qPrintable(e.toString()));
        QCOMPARE(e.toString(),
                 QStringLiteral("ContextApiException: Network error: Answer larger than 8388608 "
                                "bytes refused (status: null)"));
        QCOMPARE(apiLines(log).last(),
                 QStringLiteral("[API] ERROR: Answer larger than 8388608 bytes refused"));
        QVERIFY2(clock.elapsed() < 4000, "refused only at the time-out");
    }
}

// The answer lands while the loop is busy past the time-out, round after
// round: each fetch ends exactly once, with the answer or the time-out.
void TestContextApiService::answerAndTimeOutInOneStall() {
    ContextApiService api(_sim.baseUrl(), Simulator::defaultKey, 200ms, _clock.function());
    int answered = 0;
    int timedOut = 0;
    for (int round = 0; round < 8; ++round) {
        api.clearCacheForPhone(QStringLiteral("0412345678"));
        _sim.control(QStringLiteral("answer"), {{"delay_ms", round % 2 == 0 ? 100 : 190}});
        QTimer::singleShot(0, [] { std::this_thread::sleep_for(300ms); });
        try {
            runTask(api.getContext(QStringLiteral("0412345678")), 5s);
            ++answered;
        } catch (const ContextApiException& e) {
            QCOMPARE(e.toString(), QStringLiteral("ContextApiException: Request timed out (status: null)"));
            ++timedOut;
        }
        // Whatever was left queued by the round runs now, on a finished fetch.
        QTest::qWait(50);
    }
    QCOMPARE(answered + timedOut, 8);
}

void TestContextApiService::quickAdd() {
    const auto api = service();
    runTask(api->getContext(QStringLiteral("0400 000 000")));
    QCOMPARE(runTask(api->getContext(QStringLiteral("0298765432"))).displayName(),
             QStringLiteral("Daniel Okafor"));

    const Json answer =
        runTask(api->quickAddContact(QStringLiteral("0298765432"), QStringLiteral("Zoë"), QString()));
    QVERIFY(answer["success"] == true);
    QVERIFY(answer["crm_protected"] == false);
    const Json sent = requests().back();
    QCOMPARE(QString::fromStdString(sent["path"].get<std::string>()),
             QStringLiteral("/api/v1/contacts/quick-add"));
    QCOMPARE(QString::fromStdString(sent["body"].get<std::string>()),
             QString::fromUtf8(R"({"phone":"0298765432","name":"Zoë","company":""})"));
    QCOMPARE(QString::fromStdString(sent["headers"]["Content-Type"].get<std::string>()),
             QStringLiteral("application/json"));
    QCOMPARE(QString::fromStdString(sent["headers"]["X-API-Key"].get<std::string>()), Simulator::defaultKey);

    // The cached context is gone, so the new name is fetched.
    QVERIFY(!api->hasCachedContext(QStringLiteral("0298765432")));
    QCOMPARE(runTask(api->getContext(QStringLiteral("0298765432"))).displayName(), QStringLiteral("Zoë"));

    const Json managed = runTask(
        api->quickAddContact(QStringLiteral("+61 3 5550 1234"), QStringLiteral("X"), QStringLiteral("Y")));
    QVERIFY(managed["crm_protected"] == true);
}

void TestContextApiService::quickAddErrors() {
    const auto api = service();
    const auto add = [&] {
        return runTask(api->quickAddContact(QStringLiteral("1"), QStringLiteral("N"), QStringLiteral("C")));
    };
    _sim.control(QStringLiteral("answer"),
                 {{"status", 500}, {"reason", "Internal Server Error"}, {"body", "{}"}});
    try {
        add();
        QFAIL("no error");
    } catch (const ContextApiException& e) {
        QCOMPARE(e.toString(),
                 QStringLiteral("ContextApiException: API error: Internal Server Error (status: 500)"));
    }
    _sim.control(QStringLiteral("answer"), {{"body", R"({"success": false})"}});
    try {
        add();
        QFAIL("no error");
    } catch (const ContextApiException& e) {
        QCOMPARE(e.toString(), QStringLiteral("ContextApiException: Quick-add failed (status: null)"));
    }
    // Other failures are passed on as they are, not wrapped.
    _sim.control(QStringLiteral("answer"), {{"delay_ms", 1500}});
    QVERIFY_THROWS_EXCEPTION(HttpTimeoutError, add());
    _sim.control(QStringLiteral("answer"), {{"body", "not json"}});
    QVERIFY_THROWS_EXCEPTION(nlohmann::json::parse_error, add());
}

// The server reads the quick-add on a kept connection and closes it without
// answering: it may have created the contact, so the request must not go
// out again on a new connection, and the user is told it failed.
void TestContextApiService::quickAddSentAtMostOnce() {
    const auto api = service();
    runTask(api->getContext(QStringLiteral("0412345678")));
    _sim.control(QStringLiteral("answer"), {{"drop", true}});
    QVERIFY_THROWS_EXCEPTION(HttpError, runTask(api->quickAddContact(QStringLiteral("0298765432"),
                                                                     QStringLiteral("Zoë"), QString())));
    // Whatever was queued by the failure has run.
    QTest::qWait(200);
    int posts = 0;
    for (const Json& request : requests()) {
        posts += request["method"] == "POST" ? 1 : 0;
    }
    QCOMPARE(posts, 1);
    // The next one goes out as usual.
    QVERIFY(runTask(api->quickAddContact(QStringLiteral("0298765432"), QStringLiteral("Zoë"),
                                         QString()))["success"] == true);
}

QTEST_GUILESS_MAIN(TestContextApiService)
#include "tst_context_api_service.moc"

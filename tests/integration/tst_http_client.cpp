// The HTTP client against a scripted peer on loopback: answers as servers
// (and things that are not servers) really send them, byte for byte.

#include "services/http_client.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

namespace {

// Answers each request it reads with the next of its scripted answers.
class ScriptedServer : public QObject {
public:
    // An answer written as `{ok}` leaves `close` false, so the connection stays open for the next
    // request.
    struct Answer {
        QByteArray bytes;
        bool close = false; // closes the connection after it (or, with no bytes, instead of answering)
    };

    // Listens as soon as it is built, so `url()` is valid right after construction. The script is
    // shared by all connections: the next request gets the next answer whichever connection brings
    // it.
    explicit ScriptedServer(QList<Answer> answers)
        : _answers(std::move(answers)) {
        // With no port given the system picks a free one, which `url()` reads back.
        _server.listen(QHostAddress::LocalHost);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                ++connections;
                socket->setParent(this);
                // One buffer per connection, kept alive by the lambda that captures it, since a
                // request may arrive over several reads.
                const auto pending = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
                    pending->append(socket->readAll());
                    // A loop, because one read can hold more than one complete request.
                    while (takeRequest(*pending)) {
                        // `takeRequest` has just appended the request, so its index is the size
                        // less one. Past the end of the script `value()` gives an empty answer
                        // that doesn't close: the client hears nothing and `finished` runs into
                        // its time limit.
                        const Answer answer = _answers.value(requests.size() - 1);
                        socket->write(answer.bytes);
                        if (answer.close) {
                            // Bytes already written still go out before the socket closes, so an
                            // answer with `close` set arrives whole.
                            socket->disconnectFromHost();
                            return;
                        }
                    }
                });
            }
        });
    }

    QUrl url(const QString& path = QStringLiteral("/x")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path));
    }

    // Raw requests, headers and body, in order of arrival over all connections.
    QList<QByteArray> requests;
    int connections = 0;

private:
    // Moves one complete request from the front of `pending` to `requests`. An incomplete one is
    // left untouched for the next read. For a POST with `Content-Length: 2` and the body `{}`, it
    // takes everything up to the blank line, the 4 bytes of that line ending, and 2 more.
    bool takeRequest(QByteArray& pending) {
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0) {
            return false;
        }
        qsizetype length = 0;
        for (const QByteArray& line : pending.left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:")) {
                // 15 is the length of "content-length:"; trimming also drops the carriage return
                // that splitting at line feeds leaves behind.
                length = line.mid(15).trimmed().toLongLong();
            }
        }
        if (pending.size() < end + 4 + length) {
            return false;
        }
        requests << pending.left(end + 4 + length);
        pending.remove(0, end + 4 + length);
        return true;
    }

    QTcpServer _server;
    QList<Answer> _answers;
};

// Takes ownership of the reply and runs the event loop until it ends, which also lets the server
// in this same thread answer. After 5 seconds it only warns and hands back the unfinished reply,
// so the caller's own checks have to fail the test.
std::unique_ptr<HttpReply> finished(HttpReply* reply) {
    std::unique_ptr<HttpReply> owned(reply);
    if (!QTest::qWaitFor([&] { return owned->isFinished(); }, 5000)) {
        qWarning("no end to the request");
    }
    return owned;
}

const HttpClient::Headers keyHeader{{"X-API-Key", "k"}};
// The rows around the cap (100, 101 and 80 + 80 bytes) are built on this value and must change
// with it.
constexpr qint64 maxBody = 100;

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answers_data();
    void answers();
    void keptConnectionReusedOrRenewed();
    void redirectsAndHeaders();
};

// `status` and `body` are compared only in rows with an empty `error`; in the others they have no
// effect.
void TestHttpClient::answers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("close");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("tooLarge");

    QTest::newRow("content length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
                                    << false << 200 << QByteArray("hello") << QString() << false;
    // The chunks of 5 and 6 bytes join to the 11 of "hello world"; the extension and the trailer
    // must not show up in the body.
    QTest::newRow("chunked, with an extension and a trailer")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"
                      "5;name=value\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n")
        << false << 200 << QByteArray("hello world") << QString() << false;
    QTest::newRow("HTTP/1.0, body until the close")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\nuntil close") << true << 200 << QByteArray("until close")
        << QString() << false;
    QTest::newRow("interim answer first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n")
        << false << 201 << QByteArray() << QString() << false;
    // A 204 has no body, so it must end at the blank line although no length is given and the
    // connection stays open.
    QTest::newRow("bare line feeds, no reason")
        << QByteArray("HTTP/1.1 204\nX-A: b\n\n") << false << 204 << QByteArray() << QString() << false;
    QTest::newRow("redirect elsewhere is the answer")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.2:1/x\r\nContent-Length: 0\r\n\r\n")
        << false << 302 << QByteArray() << QString() << false;
    QTest::newRow("exactly the cap") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n") +
                                            QByteArray(100, 'x')
                                     << false << 200 << QByteArray(100, 'x') << QString() << false;
    // No body byte follows and the connection stays open, so the declared length alone must bring
    // the error.
    QTest::newRow("declared larger than the cap")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\n") << false << 200 << QByteArray()
        << QString("Answer too large") << true;
    // Chunk sizes are hexadecimal: 50 is 80 bytes. The first chunk fits, the second would make
    // 160, and as its data never comes the size line must be enough to refuse it.
    QTest::newRow("chunks larger than the cap")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n50\r\n") + QByteArray(80, 'x') +
               "\r\n50\r\n"
        << false << 200 << QByteArray() << QString("Answer too large") << true;
    // Not closed by the server: the 101st byte has to end the request, not the end of the
    // connection.
    QTest::newRow("until the close, larger than the cap")
        << QByteArray("HTTP/1.1 200 OK\r\n\r\n") + QByteArray(101, 'x') << false << 200 << QByteArray()
        << QString("Answer too large") << true;
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << false << 0 << QByteArray()
                              << QString("Malformed answer") << false;
    QTest::newRow("negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n") << false
                                     << 200 << QByteArray() << QString("Malformed answer") << false;
    QTest::newRow("bad chunk size") << QByteArray(
                                           "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                                    << false << 200 << QByteArray() << QString("Malformed chunked answer")
                                    << false;
    QTest::newRow("closed in the body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << true << 200 << QByteArray()
        << QString("Connection closed before the answer was complete") << false;
    QTest::newRow("a header line without end")
        << QByteArray("HTTP/1.1 200 OK\r\nX-Long: ") + QByteArray(HttpAnswerParser::maxHeaderSize + 1, 'a')
        << false << 200 << QByteArray() << QString("Answer headers too large") << false;
}

void TestHttpClient::answers() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, close);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(bool, tooLarge);
    ScriptedServer server({{answer, close}});
    HttpClient client;
    const auto reply = finished(client.get(server.url(), keyHeader, maxBody));
    // Catches a reply that `finished` gave up waiting for.
    QVERIFY(reply->isFinished());
    QCOMPARE(reply->error(), error);
    QCOMPARE(reply->isTooLarge(), tooLarge);
    if (error.isEmpty()) {
        QCOMPARE(reply->status(), status);
        QCOMPARE(reply->body(), body);
    }
    // One request in every row: a broken answer is not asked for again, nor is the redirect to
    // another host followed.
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(server.requests[0].startsWith("GET /x HTTP/1.1\r\nHost: 127.0.0.1:"));
    QVERIFY(server.requests[0].contains("\r\nX-API-Key: k\r\n"));
}

// One connection serves request after request; one the server has given up
// (closed as the next request arrives) is replaced without the caller
// seeing it, and one it closed while idle is not used again.
void TestHttpClient::keptConnectionReusedOrRenewed() {
    const QByteArray ok("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // Connection 1 carries requests 1 to 3 and closes on the third without answering; connection 2
    // carries the repeat as request 4 and closes after it; connection 3 carries request 5.
    ScriptedServer server({{ok}, {ok}, {QByteArray(), true}, {ok, true}, {ok}});
    HttpClient client;
    QCOMPARE(finished(client.get(server.url(), keyHeader, maxBody))->body(), QByteArray("ok"));
    QCOMPARE(finished(client.get(server.url(), keyHeader, maxBody))->body(), QByteArray("ok"));
    QCOMPARE(server.connections, 1);

    // Request 3 is dropped unanswered on the kept connection, and sent again.
    const auto renewed = finished(client.get(server.url(), keyHeader, maxBody));
    QCOMPARE(renewed->error(), QString());
    QCOMPARE(renewed->body(), QByteArray("ok"));
    QCOMPARE(server.connections, 2);
    // The dropped request counts too, as the server records a request before it looks up the
    // answer.
    QCOMPARE(server.requests.size(), 4);

    // The answer to request 4 came with the connection's close.
    QTest::qWait(50);
    QCOMPARE(finished(client.get(server.url(), keyHeader, maxBody))->body(), QByteArray("ok"));
    QCOMPARE(server.connections, 3);
}

void TestHttpClient::redirectsAndHeaders() {
    // The first two answers serve the POST and the GET that follows it, the third the request with
    // credentials. The last request of the test has none, as it must never arrive.
    ScriptedServer server({
        {"HTTP/1.1 303 See Other\r\nLocation: /other?a=1\r\nContent-Length: 4\r\n\r\nmove"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Type: text/plain\r\n\r\nhere"},
        {"HTTP/1.1 204 No Content\r\n\r\n"},
    });
    HttpClient client;
    const auto reply = finished(client.post(server.url(), keyHeader, "{}", maxBody));
    QCOMPARE(reply->error(), QString());
    // The body of the redirect itself, "move", is not part of the result.
    QCOMPARE(reply->body(), QByteArray("here"));
    QCOMPARE(reply->header("content-type"), QByteArray("text/plain"));
    QCOMPARE(server.requests.size(), 2);
    QVERIFY(server.requests[0].startsWith("POST /x HTTP/1.1\r\n"));
    QVERIFY(server.requests[0].endsWith("Content-Length: 2\r\n\r\n{}"));
    // A 303 is followed with a GET, the key still sent: the same server.
    QVERIFY(server.requests[1].startsWith("GET /other?a=1 HTTP/1.1\r\n"));
    QVERIFY(server.requests[1].contains("\r\nX-API-Key: k\r\n"));

    // A user name and password in the URL are sent as Basic credentials.
    QUrl withUser = server.url();
    withUser.setUserInfo(QStringLiteral("alice:s3cret"));
    QCOMPARE(finished(client.get(withUser, keyHeader, maxBody))->status(), 204);
    QCOMPARE(server.requests.size(), 3);
    QVERIFY(server.requests[2].contains("\r\nAuthorization: Basic YWxpY2U6czNjcmV0\r\n"));

    // A header value that would start a header of its own is not sent.
    const auto injected = finished(client.get(server.url(), {{"X-API-Key", "k\r\nX-Evil: 1"}}, maxBody));
    QCOMPARE(injected->error(), QStringLiteral("Invalid header: X-API-Key"));
    // Still 3: the request was refused before anything reached the server.
    QCOMPARE(server.requests.size(), 3);
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"

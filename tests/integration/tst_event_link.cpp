// The event link's transport against a scripted WebSocket peer on loopback:
// the handshake answers and frames that servers (and things pretending to be
// servers) really send, byte for byte. The well-behaved server of the
// simulator is tst_threecx_service's; this one is for what it never sends.
// One nominal second of the link lasts 20 ms here.

#include "services/threecx_service.h"
#include "support/log_capture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>
#include <memory>

namespace {

QByteArray acceptFor(const QByteArray& key) {
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
        .toBase64();
}

// A server frame (unmasked), or with `mask` a masked one.
QByteArray frame(quint8 first, const QByteArray& payload, bool mask = false) {
    QByteArray out(1, char(first));
    const quint8 maskBit = mask ? 0x80 : 0;
    if (payload.size() < 126) {
        out += char(maskBit | payload.size());
    } else if (payload.size() <= 0xFFFF) {
        out += char(maskBit | 126);
        char length[2];
        qToBigEndian(quint16(payload.size()), length);
        out += QByteArray(length, 2);
    } else {
        out += char(maskBit | 127);
        char length[8];
        qToBigEndian(quint64(payload.size()), length);
        out += QByteArray(length, 8);
    }
    if (mask) {
        out += QByteArray(4, '\0'); // a mask of zeros leaves the payload as it is
    }
    return out + payload;
}

// A frame as the client sent it: opcode, payload unmasked.
struct ClientFrame {
    quint8 opcode = 0;
    bool masked = false;
    QByteArray payload;
};

QList<ClientFrame> clientFrames(QByteArray bytes) {
    QList<ClientFrame> frames;
    while (bytes.size() >= 2) {
        const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
        qsizetype header = 2;
        quint64 length = data[1] & 0x7F;
        if (length == 126) {
            length = qFromBigEndian<quint16>(data + 2);
            header = 4;
        } else if (length == 127) {
            length = qFromBigEndian<quint64>(data + 2);
            header = 10;
        }
        const bool masked = data[1] & 0x80;
        const QByteArray mask = masked ? bytes.mid(header, 4) : QByteArray(4, '\0');
        header += masked ? 4 : 0;
        QByteArray payload = bytes.mid(header, qsizetype(length));
        for (qsizetype i = 0; i < payload.size(); ++i) {
            payload[i] = char(payload[i] ^ mask[i % 4]);
        }
        frames << ClientFrame{quint8(data[0] & 0x0F), masked, payload};
        bytes.remove(0, header + qsizetype(length));
    }
    return frames;
}

// Reads the client's handshake and answers it as told: `answer` may use
// "%ACCEPT%" for the right accept key; `then` follows at once.
class ScriptedPeer : public QObject {
public:
    // With `tls`, the peer speaks TLS with the loopback certificate of
    // tests/support (made for 127.0.0.1 only, its key in the clear).
    ScriptedPeer(QByteArray answer, QByteArray then, int pieceSize = 0, bool tls = false)
        : _answer(std::move(answer))
        , _then(std::move(then))
        , _pieceSize(pieceSize)
        , _tls(tls) {
        if (tls) {
            auto server = std::make_unique<QSslServer>();
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(loopbackCertificate());
            QFile key(QStringLiteral(TOLVANE_TEST_SUPPORT_DIR "/loopback_tls_key.pem"));
            key.open(QIODevice::ReadOnly);
            configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
            server->setSslConfiguration(configuration);
            _server = std::move(server);
        } else {
            _server = std::make_unique<QTcpServer>();
        }
        _server->listen(QHostAddress::LocalHost);
        connect(_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            socket = _server->nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [this] {
                if (!request.contains("\r\n\r\n")) {
                    request += socket->readAll();
                    if (request.contains("\r\n\r\n")) {
                        _respond();
                    }
                } else {
                    received += socket->readAll();
                }
            });
            connect(socket, &QTcpSocket::disconnected, this, [this] { closedByClient = true; });
        });
    }

    QString url(const QString& userInfo = QString()) const {
        return (_tls ? QStringLiteral("wss://") : QStringLiteral("ws://")) + userInfo +
               QStringLiteral("127.0.0.1:%1").arg(_server->serverPort());
    }
    static QSslCertificate loopbackCertificate() {
        return QSslCertificate::fromPath(QStringLiteral(TOLVANE_TEST_SUPPORT_DIR "/loopback_tls_cert.pem"))
            .value(0);
    }
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : request.split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':')) {
                return line.mid(name.size() + 1).trimmed();
            }
        }
        return {};
    }
    void send(const QByteArray& bytes) {
        socket->write(bytes);
        socket->flush();
    }

    QTcpSocket* socket = nullptr;
    QByteArray request;
    QByteArray received;
    bool closedByClient = false;

private:
    void _respond() {
        QByteArray answer = _answer;
        answer.replace("%ACCEPT%", acceptFor(header("Sec-WebSocket-Key")));
        const QByteArray all = answer + _then;
        if (_pieceSize <= 0) {
            send(all);
            return;
        }
        // In pieces, each on its own: the client must put them together.
        for (qsizetype at = 0; at < all.size(); at += _pieceSize) {
            send(all.mid(at, _pieceSize));
            QTest::qWait(1);
        }
    }

    std::unique_ptr<QTcpServer> _server;
    QByteArray _answer;
    QByteArray _then;
    int _pieceSize;
    bool _tls;
};

const QByteArray switching = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                             "Connection: Upgrade\r\nSec-WebSocket-Accept: %ACCEPT%\r\n\r\n";

using namespace std::chrono_literals;
constexpr ThreeCXService::Timing fast{.secondLength = 20ms};

// The link under test, with what it reported.
struct Link {
    explicit Link(const QString& url)
        : service(url, QStringLiteral("201"), QStringLiteral("a b"), fast) {
        service.onStatusChanged = [this](ConnectionStatus s) { statuses.push_back(s); };
        service.onIncomingCall = [this](const IncomingCall& c) { calls << c.phoneNumber; };
        service.connect();
    }
    bool waitFor(ConnectionStatus status, int ms = 5000) {
        return QTest::qWaitFor([&] { return service.status() == status; }, ms);
    }
    bool wasConnected() const {
        return std::find(statuses.begin(), statuses.end(), ConnectionStatus::connected) != statuses.end();
    }

    ThreeCXService service;
    std::vector<ConnectionStatus> statuses;
    QStringList calls;
};

QByteArray incoming(const QByteArray& number) {
    return R"({"type":"incoming_call","extension":"201","caller_number":")" + number + R"("})";
}

} // namespace

class TestEventLink : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messagesArriveWhole_data();
    void messagesArriveWhole();
    void handshakeAndClosingHandshake();
    void pingsAnsweredAndServerCloseReturned();
    void refusedHandshake_data();
    void refusedHandshake();
    void oversizedMessageRefused();
    void silentHandshakeTimesOut();
    void tlsChecksTheServer();
};

void TestEventLink::messagesArriveWhole_data() {
    QTest::addColumn<QByteArray>("frames");
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<QStringList>("calls");

    const QByteArray large =
        incoming(QByteArray(60, '7')).replace("}", R"(,"pad":")" + QByteArray(70000, 'x') + "\"}");
    QTest::newRow("one text") << frame(0x81, incoming("0412")) << 0 << QStringList{QStringLiteral("0412")};
    QTest::newRow("byte by byte, with the handshake")
        << frame(0x81, incoming("1")) + frame(0x81, incoming("2")) << 1
        << QStringList{QStringLiteral("1"), QStringLiteral("2")};
    QTest::newRow("fragments, a ping between them")
        << frame(0x01, incoming("0412").left(10)) + frame(0x89, "p") + frame(0x80, incoming("0412").mid(10))
        << 0 << QStringList{QStringLiteral("0412")};
    QTest::newRow("large, in pieces") << frame(0x81, large) << 4096 << QStringList{QString(60, u'7')};
}

// Messages come whole and in order, however the bytes are cut.
void TestEventLink::messagesArriveWhole() {
    QFETCH(QByteArray, frames);
    QFETCH(int, pieceSize);
    QFETCH(QStringList, calls);
    ScriptedPeer peer(switching, frames, pieceSize);
    Link link(peer.url());
    QVERIFY(QTest::qWaitFor([&] { return link.calls.size() == calls.size(); }, 10000));
    QCOMPARE(link.calls, calls);
    QVERIFY(link.service.status() == ConnectionStatus::connected);
}

// The opening handshake asks for a WebSocket on the events' path with a user
// name and password from the address as Basic credentials. Closing sends a
// close frame and ends the TCP connection right after it: Qt 6.4's
// QWebSocket does not wait for the server's close frame, so the peer, which
// sends none, sees the end long before the link's own limit of
// closeTimeoutSeconds (5 s here) would have ended a connection left open.
void TestEventLink::handshakeAndClosingHandshake() {
    ScriptedPeer peer(switching, {});
    LogCapture log;
    ThreeCXService service(peer.url(QStringLiteral("user:pass%20word@")), QStringLiteral("201"),
                           QStringLiteral("a b"));
    service.connect();
    QVERIFY(QTest::qWaitFor([&] { return service.status() == ConnectionStatus::connected; }, 5000));

    QVERIFY2(peer.request.startsWith("GET /ws/calls?extension=201&api_key=a+b HTTP/1.1\r\n"),
             peer.request.constData());
    QCOMPARE(peer.header("Upgrade").toLower(), QByteArray("websocket"));
    QCOMPARE(peer.header("Sec-WebSocket-Version"), QByteArray("13"));
    QCOMPARE(peer.header("Authorization"), "Basic " + QByteArray("user:pass word").toBase64());
    QVERIFY(!log.lines().join(u'\n').contains(QStringLiteral("pass word")) &&
            !log.lines().join(u'\n').contains(QStringLiteral("pass%20word")));

    service.disconnect();
    QVERIFY(QTest::qWaitFor([&] { return peer.closedByClient; }, 1000));
    const QList<ClientFrame> frames = clientFrames(peer.received);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.last().opcode, quint8(0x8));
    QVERIFY(frames.last().masked);
}

// A ping is answered with its own payload; the server's close is returned
// with its code, and the link reconnects after it.
void TestEventLink::pingsAnsweredAndServerCloseReturned() {
    ScriptedPeer peer(switching, frame(0x89, "are you there"));
    LogCapture log;
    Link link(peer.url());
    QVERIFY(QTest::qWaitFor([&] { return !clientFrames(peer.received).isEmpty(); }, 5000));
    QCOMPARE(clientFrames(peer.received)[0].opcode, quint8(0xA));
    QCOMPARE(clientFrames(peer.received)[0].payload, QByteArray("are you there"));

    peer.send(frame(0x88, QByteArray("\x03\xE9", 2) + "going away"));
    QVERIFY(link.waitFor(ConnectionStatus::reconnecting));
    const QList<ClientFrame> frames = clientFrames(peer.received);
    QCOMPARE(frames.last().opcode, quint8(0x8));
    QCOMPARE(frames.last().payload.left(2), QByteArray("\x03\xE9", 2));
    QVERIFY(QTest::qWaitFor([&] { return peer.closedByClient; }, 5000));
    QVERIFY(log.lines().join(u'\n').contains(QStringLiteral("[WS] Scheduling reconnect attempt 1 in 2s")));
}

void TestEventLink::refusedHandshake_data() {
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("401") << QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("200, not switching") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
    QTest::newRow("wrong accept key")
        << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    QTest::newRow("no upgrade") << QByteArray("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
                                              "Sec-WebSocket-Accept: %ACCEPT%\r\n\r\n");
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n");
    QTest::newRow("closed before answering") << QByteArray();
}

// A refused handshake is a stream error and a retry; never "connected".
void TestEventLink::refusedHandshake() {
    QFETCH(QByteArray, answer);
    ScriptedPeer peer(answer, {});
    LogCapture log;
    Link link(peer.url());
    if (answer.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return peer.socket != nullptr && !peer.request.isEmpty(); }, 5000));
        peer.socket->disconnectFromHost();
    }
    QVERIFY(link.waitFor(ConnectionStatus::reconnecting));
    QVERIFY(!link.wasConnected());
    QVERIFY(QTest::qWaitFor(
        [&] {
            return log.lines().join(u'\n').contains(QStringLiteral("[WS] Scheduling reconnect attempt 1"));
        },
        5000));
    QVERIFY2(log.lines().join(u'\n').contains(QStringLiteral("[WS] Stream error: ")) ||
                 log.lines().join(u'\n').contains(QStringLiteral("[WS] Connection closed")),
             qPrintable(log.lines().join(u'\n')));
}

// A message announced larger than the cap is refused on its length, before
// any of it has to come: close code 1009, a stream error, a new connection.
void TestEventLink::oversizedMessageRefused() {
    char header[10] = {char(0x81), char(127)};
    // 8 MiB and one byte.
    qToBigEndian(quint64(8 * 1024 * 1024) + 1, header + 2);
    ScriptedPeer peer(switching, QByteArray(header, 10));
    LogCapture log;
    Link link(peer.url());
    QVERIFY(link.waitFor(ConnectionStatus::reconnecting));
    QVERIFY(link.wasConnected());
    QVERIFY(link.calls.isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return !clientFrames(peer.received).isEmpty(); }, 5000));
    const ClientFrame close = clientFrames(peer.received).last();
    QCOMPARE(close.opcode, quint8(0x8));
    QCOMPARE(qFromBigEndian<quint16>(close.payload.constData()), quint16(1009));
}

// A server that accepts the connection and never answers the handshake.
void TestEventLink::silentHandshakeTimesOut() {
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    LogCapture log;
    Link link(QStringLiteral("ws://127.0.0.1:%1").arg(silent.serverPort()));
    QVERIFY(link.waitFor(ConnectionStatus::reconnecting, 5000));
    QVERIFY(log.lines().join(u'\n').contains(
        QStringLiteral("[WS] Stream error: No answer to the WebSocket handshake within 30s")));
}

// wss: the server's certificate is checked; once it is trusted, messages
// flow over TLS as over TCP.
void TestEventLink::tlsChecksTheServer() {
    if (!QSslSocket::supportsSsl()) {
        QSKIP("No TLS backend");
    }
    {
        ScriptedPeer peer(switching, frame(0x81, incoming("1")), 0, true);
        LogCapture log;
        Link link(peer.url());
        QVERIFY(link.waitFor(ConnectionStatus::reconnecting));
        QVERIFY(!link.wasConnected());
        QVERIFY(link.calls.isEmpty());
        QVERIFY(peer.request.isEmpty());
        QVERIFY2(log.lines().join(u'\n').contains(QStringLiteral("[WS] Stream error: ")) &&
                     log.lines().join(u'\n').contains(QStringLiteral("certificate"), Qt::CaseInsensitive),
                 qPrintable(log.lines().join(u'\n')));
    }
#ifdef Q_OS_WIN
    // Wine's Schannel cannot serve TLS (the peer's records fail to decrypt);
    // tst_threecx_service's overTls has the trusted case against a server
    // on the Linux side.
#else
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(ScriptedPeer::loopbackCertificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    ScriptedPeer peer(switching, frame(0x81, incoming("1")), 0, true);
    Link link(peer.url());
    const bool arrived = QTest::qWaitFor([&] { return !link.calls.isEmpty(); }, 5000);
    QSslConfiguration::setDefaultConfiguration(before);
    QVERIFY(arrived);
    QCOMPARE(link.calls, QStringList{QStringLiteral("1")});
#endif
}

QTEST_GUILESS_MAIN(TestEventLink)
#include "tst_event_link.moc"

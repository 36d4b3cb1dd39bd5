// The event socket against a scripted WebSocket peer on loopback: the
// handshake answers and frames that servers (and things pretending to be
// servers) really send, byte for byte. The well-behaved server of the
// simulator is the service's test; this one is for what it never sends.

#include "services/event_socket.h"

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

// The client's key goes in as the Base64 text it was sent in, not decoded. The fixed GUID of the
// WebSocket standard is put behind it, and the 20 raw bytes of the SHA-1 become 28 Base64
// characters.
QByteArray acceptFor(const QByteArray& key) {
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
        .toBase64();
}

// A server frame (unmasked), or with `mask` a masked one.
QByteArray frame(quint8 first, const QByteArray& payload, bool mask = false) {
    // The whole first byte comes from the caller, with the FIN bit and the opcode together: 0x81
    // is a complete text, 0x01 a text with more to come, 0x80 the last continuation. Nothing is
    // checked, so brokenFrames can build frames that no proper server sends.
    QByteArray out(1, char(first));
    const quint8 maskBit = mask ? 0x80 : 0;
    // The length takes the shortest of three forms. 125 bytes still fit in the second byte; 300
    // bytes give 126 and then 0x01 0x2C; 70000 bytes are past 0xFFFF and give 127 and eight bytes,
    // big-endian.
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

// Takes the bytes by value and eats its own copy frame by frame, so a test can call it on the same
// peer.received again and again while more comes in. The bytes must start at a frame boundary.
QList<ClientFrame> clientFrames(QByteArray bytes) {
    QList<ClientFrame> frames;
    while (bytes.size() >= 2) {
        const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
        qsizetype header = 2;
        // The top bit of the second byte is the mask flag, the other seven are the length; 126 and
        // 127 stand for a longer length field behind it. The 15 bytes of {"type":"ping"} arrive
        // with 0x8F here, a header of 2 + 4 bytes, 21 bytes in all.
        quint64 length = data[1] & 0x7F;
        if (length == 126) {
            length = qFromBigEndian<quint16>(data + 2);
            header = 4;
        } else if (length == 127) {
            length = qFromBigEndian<quint64>(data + 2);
            header = 10;
        }
        const bool masked = data[1] & 0x80;
        // Read while header still points just behind the length field, where the mask lies; only
        // then is header moved on to the payload. An unmasked frame gets four zeros, with which
        // the XOR below changes nothing.
        const QByteArray mask = masked ? bytes.mid(header, 4) : QByteArray(4, '\0');
        header += masked ? 4 : 0;
        QByteArray payload = bytes.mid(header, qsizetype(length));
        for (qsizetype i = 0; i < payload.size(); ++i) {
            payload[i] = char(payload[i] ^ mask[i % 4]);
        }
        // Only the opcode is kept of the first byte. FIN is dropped, so a fragment cannot be told
        // from a whole message in the result.
        frames << ClientFrame{quint8(data[0] & 0x0F), masked, payload};
        // Comes last because data points into bytes and is invalid once bytes changes; the next
        // round fetches it anew.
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
            // Held as a QSslServer until it is configured, since _server is a QTcpServer and has
            // no setSslConfiguration.
            auto server = std::make_unique<QSslServer>();
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(loopbackCertificate());
            QFile key(QStringLiteral(TOLVANE_TEST_SUPPORT_DIR "/loopback_tls_key.pem"));
            key.open(QIODevice::ReadOnly);
            // The algorithm has to match the key file: a key of another kind would load as a null
            // key.
            configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
            server->setSslConfiguration(configuration);
            _server = std::move(server);
        } else {
            _server = std::make_unique<QTcpServer>();
        }
        // With no port given the system picks a free one, so peers do not collide. url() reads the
        // port back and is right only after this.
        _server->listen(QHostAddress::LocalHost);
        // A QSslServer queues a connection only once its TLS handshake is done. When the client
        // rejects the certificate, this never runs: socket stays null and request empty, which
        // tlsChecksTheServer relies on.
        connect(_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            // One peer serves one connection. A second one would replace socket, and its handshake
            // would land in received, because request is already complete.
            socket = _server->nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [this] {
                // Bytes gather in request until the blank line that ends the HTTP header, even if
                // it comes split over several reads. Later bytes go to received, which thus starts
                // at a frame boundary, as clientFrames needs.
                if (!request.contains("\r\n\r\n")) {
                    request += socket->readAll();
                    if (request.contains("\r\n\r\n")) {
                        _respond();
                    }
                } else {
                    received += socket->readAll();
                }
            });
            // Set at any end of the connection, also when a test closes it from the peer's side as
            // refusedHandshake does.
            connect(socket, &QTcpSocket::disconnected, this, [this] { closedByClient = true; });
        });
    }

    QUrl url(const QString& rest = QStringLiteral("/ws/calls?extension=201")) const {
        // rest has to be filled in last: its own percent signs, as in "a%20b", would be taken for
        // a place marker by an arg() that came after it.
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                        .arg(_tls ? QStringLiteral("wss") : QStringLiteral("ws"))
                        .arg(_server->serverPort())
                        .arg(rest));
    }
    // Static, so that a test can add the certificate to its trusted ones without a peer at hand.
    // Gives a null certificate if none can be read from the file.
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
    // Needs a connected client, as socket is null before. The flush hands the bytes to the system
    // at once; without it, they would wait for the event loop and pieces could be joined.
    void send(const QByteArray& bytes) {
        socket->write(bytes);
        socket->flush();
    }

    // Null until a client has connected. It belongs to _server, so nobody here deletes it.
    QTcpSocket* socket = nullptr;
    QByteArray request;
    QByteArray received;
    bool closedByClient = false;

private:
    void _respond() {
        QByteArray answer = _answer;
        // Worked out for each request, since the right value depends on the key the client sent.
        // An answer without the placeholder goes out unchanged.
        answer.replace("%ACCEPT%", acceptFor(header("Sec-WebSocket-Key")));
        // Answer and first frames are one run of bytes, so a client may find frames in the same
        // read as the end of the handshake and must not lose them.
        const QByteArray all = answer + _then;
        if (_pieceSize <= 0) {
            send(all);
            return;
        }
        // In pieces, each on its own: the client must put them together.
        for (qsizetype at = 0; at < all.size(); at += _pieceSize) {
            send(all.mid(at, _pieceSize));
            // The client under test lives in this same thread. Only the event loop run here lets
            // it read one piece before the next is sent.
            QTest::qWait(1);
        }
    }

    std::unique_ptr<QTcpServer> _server;
    QByteArray _answer;
    QByteArray _then;
    // Zero or less sends everything in one go.
    int _pieceSize;
    bool _tls;
};

const QByteArray switching = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                             "Connection: Upgrade\r\nSec-WebSocket-Accept: %ACCEPT%\r\n\r\n";

// What the socket told, in order.
struct Record {
    // Must exist before open() is called, or early signals are missed. The lambdas hold this, so a
    // Record must not be copied or moved. Tests compare the whole list, which checks order and
    // duplicates too.
    explicit Record(EventSocket& socket) {
        QObject::connect(&socket, &EventSocket::connected, [this] { events << QStringLiteral("connected"); });
        QObject::connect(&socket, &EventSocket::textMessageReceived,
                         [this](const QString& text) { events << QStringLiteral("text:") + text; });
        QObject::connect(&socket, &EventSocket::binaryMessageReceived, [this](const QByteArray& bytes) {
            events << QStringLiteral("binary:") + QString::fromLatin1(bytes);
        });
        // The error text is read while the signal is being handled, so it is the one that belongs
        // to this error.
        QObject::connect(&socket, &EventSocket::errorOccurred,
                         [this, &socket] { events << QStringLiteral("error:") + socket.errorString(); });
        QObject::connect(&socket, &EventSocket::disconnected, [this] { events << QStringLiteral("end"); });
    }
    bool ended() const { return events.contains(QStringLiteral("end")); }
    QStringList events;
};

} // namespace

class TestEventSocket : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a slot once for each row that the slot of the same name with _data sets up.
    void messagesArriveWhole_data();
    void messagesArriveWhole();
    void handshakeRequest();
    void pingsAnsweredAndClosesReturned();
    void refusedHandshake_data();
    void refusedHandshake();
    void brokenFrames_data();
    void brokenFrames();
    void unreachableServer();
    void tlsChecksTheServer();
};

void TestEventSocket::messagesArriveWhole_data() {
    QTest::addColumn<QByteArray>("frames");
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<QStringList>("messages");

    const QByteArray large(70000, 'x'); // a 64-bit length
    const QByteArray medium(300, 'y');  // a 16-bit length
    QTest::newRow("one text") << frame(0x81, R"({"type":"pong"})") << 0
                              << QStringList{QStringLiteral(R"(text:{"type":"pong"})")};
    // Single bytes cut everywhere: inside the HTTP answer, between the two header bytes, and in
    // the middle of the 16-bit length of the 300-byte text.
    QTest::newRow("byte by byte, with the handshake")
        << frame(0x81, "first") + frame(0x81, medium) << 1
        << QStringList{QStringLiteral("text:first"), QStringLiteral("text:") + QString::fromLatin1(medium)};
    // A control frame may stand between fragments and must neither end the message nor show up in
    // the record: "Ma", "rg" and "aret" still make one text.
    QTest::newRow("fragments, a ping between them")
        << frame(0x01, "Ma") + frame(0x89, "p") + frame(0x00, "rg") + frame(0x80, "aret") << 0
        << QStringList{QStringLiteral("text:Margaret")};
    QTest::newRow("large, in pieces")
        << frame(0x81, large) << 4096 << QStringList{QStringLiteral("text:") + QString::fromLatin1(large)};
    // The ö is the two bytes C3 B6, one in each fragment. Neither fragment is valid UTF-8 alone,
    // so the text can only be checked and decoded once it is joined.
    QTest::newRow("UTF-8 split between fragments")
        << frame(0x01, "Bj\xC3") + frame(0x80, "\xB6rk") << 0 << QStringList{QStringLiteral("text:Björk")};
    QTest::newRow("binary") << frame(0x82, "{}") << 0 << QStringList{QStringLiteral("binary:{}")};
    QTest::newRow("empty text") << frame(0x81, "") << 0 << QStringList{QStringLiteral("text:")};
}

// Messages come whole and in order, however the bytes are cut.
void TestEventSocket::messagesArriveWhole() {
    QFETCH(QByteArray, frames);
    QFETCH(int, pieceSize);
    QFETCH(QStringList, messages);
    ScriptedPeer peer(switching, frames, pieceSize);
    // The limit on message size, in bytes, must lie above the 70000 of the largest row.
    EventSocket socket(100000);
    Record record(socket);
    socket.open(peer.url());
    // One more than the messages, for the "connected" that comes first. The long limit leaves room
    // for the row sent byte by byte, with at least a millisecond for each of several hundred
    // bytes.
    QVERIFY(QTest::qWaitFor([&] { return record.events.size() == messages.size() + 1; }, 10000));
    QCOMPARE(record.events, QStringList{QStringLiteral("connected")} + messages);
    QCOMPARE(socket.state(), EventSocket::State::connected);
}

// The opening handshake asks for a WebSocket, nothing more; frames from the
// client are masked; a close goes without a code.
void TestEventSocket::handshakeRequest() {
    ScriptedPeer peer(switching, {});
    EventSocket socket(1000);
    Record record(socket);
    QUrl url = peer.url(QStringLiteral("/ws/calls?extension=201&api_key=a%20b"));
    // The credentials must turn up decoded in the Authorization header and stay out of the request
    // line and Host, as the checks below show.
    url.setUserName(QStringLiteral("user"));
    url.setPassword(QStringLiteral("pass word"));
    socket.open(url);
    QVERIFY(QTest::qWaitFor([&] { return socket.state() == EventSocket::State::connected; }, 5000));

    QVERIFY(peer.request.startsWith("GET /ws/calls?extension=201&api_key=a%20b HTTP/1.1\r\n"));
    QCOMPARE(peer.header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(url.port()));
    QCOMPARE(peer.header("Upgrade"), QByteArray("websocket"));
    QCOMPARE(peer.header("Connection"), QByteArray("Upgrade"));
    QCOMPARE(peer.header("Sec-WebSocket-Version"), QByteArray("13"));
    QCOMPARE(QByteArray::fromBase64(peer.header("Sec-WebSocket-Key")).size(), 16);
    QCOMPARE(peer.header("Authorization"), "Basic " + QByteArray("user:pass word").toBase64());
    // The client offers no extension or protocol, which is why a server that names one is refused
    // in refusedHandshake.
    QVERIFY(peer.header("Sec-WebSocket-Extensions").isEmpty());
    QVERIFY(peer.header("Sec-WebSocket-Protocol").isEmpty());

    QVERIFY(socket.sendTextMessage(QStringLiteral(R"({"type":"ping"})")));
    // Closing right after sending must not drop the text: the peer has to get it first and the
    // close frame second. The peer never returns a close frame, yet the connection must end within
    // the limit, and without an error.
    socket.close();
    QVERIFY(QTest::qWaitFor([&] { return record.ended() && peer.closedByClient; }, 5000));
    QCOMPARE(record.events, QStringList({QStringLiteral("connected"), QStringLiteral("end")}));
    const QList<ClientFrame> frames = clientFrames(peer.received);
    QCOMPARE(frames.size(), 2);
    QVERIFY(frames[0].masked && frames[1].masked);
    QCOMPARE(frames[0].opcode, quint8(0x1));
    QCOMPARE(frames[0].payload, QByteArray(R"({"type":"ping"})"));
    QCOMPARE(frames[1].opcode, quint8(0x8));
    QVERIFY(frames[1].payload.isEmpty());
    QVERIFY(!socket.sendTextMessage(QStringLiteral("late")));
}

// A ping is answered with its own payload; the server's close is returned
// with its code and ends the connection without an error.
void TestEventSocket::pingsAnsweredAndClosesReturned() {
    ScriptedPeer peer(switching, frame(0x89, "are you there"));
    EventSocket socket(1000);
    Record record(socket);
    socket.open(peer.url());
    QVERIFY(QTest::qWaitFor([&] { return !clientFrames(peer.received).isEmpty(); }, 5000));
    QCOMPARE(clientFrames(peer.received)[0].opcode, quint8(0xA));
    QCOMPARE(clientFrames(peer.received)[0].payload, QByteArray("are you there"));

    // 03 E8 is 1000, big-endian, with the reason text behind it. The reply is expected to carry
    // the two bytes of the code only, not the text.
    peer.send(frame(0x88, QByteArray("\x03\xE8", 2) + "going away"));
    QVERIFY(QTest::qWaitFor([&] { return record.ended(); }, 5000));
    QCOMPARE(record.events, QStringList({QStringLiteral("connected"), QStringLiteral("end")}));
    const QList<ClientFrame> frames = clientFrames(peer.received);
    // The pong from before and the close frame; received still holds both.
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames[1].opcode, quint8(0x8));
    QCOMPARE(frames[1].payload, QByteArray("\x03\xE8", 2));
    QCOMPARE(socket.state(), EventSocket::State::unconnected);
}

void TestEventSocket::refusedHandshake_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error");

    QTest::newRow("401") << QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n")
                         << QStringLiteral("WebSocket handshake failed: 401 Unauthorized");
    QTest::newRow("200, not switching") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi")
                                        << QStringLiteral("WebSocket handshake failed: 200 OK");
    // The answer is right but for a fixed accept value, which cannot fit a key it was not worked
    // out from.
    QTest::newRow("wrong accept key")
        << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
        << QStringLiteral("WebSocket handshake failed: the server's accept key is wrong");
    QTest::newRow("no upgrade") << QByteArray("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
                                              "Sec-WebSocket-Accept: %ACCEPT%\r\n\r\n")
                                << QStringLiteral(
                                       "WebSocket handshake failed: the server did not switch to WebSocket");
    // Connection is a list here, and "Upgrade" among other words must be accepted: the expected
    // error is about the extension, not about a failed switch.
    QTest::newRow("an extension not asked for")
        << QByteArray(
               "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
               "Sec-WebSocket-Accept: %ACCEPT%\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n")
        << QStringLiteral("WebSocket handshake failed: the server chose an extension or protocol");
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n")
                              << QStringLiteral("WebSocket handshake failed: not an HTTP answer");
    // The blank line never comes, so only the size limit can end the wait; the ten extra bytes put
    // the header past it for certain.
    QTest::newRow("endless header") << QByteArray("HTTP/1.1 101 Switching Protocols\r\nX: ") +
                                           QByteArray(EventSocket::maxHandshakeSize + 10, 'a')
                                    << QStringLiteral(
                                           "WebSocket handshake failed: the answer's header is too large");
    QTest::newRow("closed before answering")
        << QByteArray() << QStringLiteral("The server closed the connection during the WebSocket handshake");
}

// A refused handshake is an error, then the end; never "connected".
void TestEventSocket::refusedHandshake() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);
    ScriptedPeer peer(answer, {});
    EventSocket socket(1000);
    Record record(socket);
    socket.open(peer.url());
    // An empty answer makes the peer send nothing, so the test closes the connection itself. It
    // waits for the request first, so that the end falls within the WebSocket handshake and not
    // before it.
    if (answer.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return peer.socket != nullptr && !peer.request.isEmpty(); }, 5000));
        peer.socket->disconnectFromHost();
    }
    QVERIFY(QTest::qWaitFor([&] { return record.ended(); }, 5000));
    // Exactly two entries: a "connected" before the error or a second error after it would fail
    // here.
    QCOMPARE(record.events, QStringList({QStringLiteral("error:") + error, QStringLiteral("end")}));
    QCOMPARE(socket.state(), EventSocket::State::unconnected);
}

void TestEventSocket::brokenFrames_data() {
    QTest::addColumn<QByteArray>("frames");
    // The codes of the WebSocket standard: 1002 for a protocol error, 1007 for data that does not
    // fit its type, 1009 for a message too big.
    QTest::addColumn<int>("closeCode");
    QTest::addColumn<QString>("error");

    char tooLong[10] = {char(0x81), char(127)};
    // Only the ten header bytes are ever sent. The 1 has to be 64 bits wide before the shift,
    // since 40 places are more than an int has.
    qToBigEndian(quint64(1) << 40, tooLong + 2);
    // The mask is all zeros and the payload reads as usual, so the mask bit alone must be the
    // reason to refuse.
    QTest::newRow("masked") << frame(0x81, "{}", true) << 1002
                            << QStringLiteral("WebSocket protocol error: a masked frame from the server");
    // 0xC1 is FIN (0x80), the first reserved bit (0x40) and text (0x01). That bit has a meaning
    // only with an agreed extension, and none was asked for.
    QTest::newRow("reserved bits") << frame(0xC1, "{}") << 1002
                                   << QStringLiteral("WebSocket protocol error: reserved bits set");
    QTest::newRow("unknown opcode") << frame(0x83, "{}") << 1002
                                    << QStringLiteral("WebSocket protocol error: unknown opcode 3");
    QTest::newRow("continuation first")
        << frame(0x80, "{}") << 1002 << QStringLiteral("WebSocket protocol error: fragments out of order");
    QTest::newRow("new message inside another")
        << frame(0x01, "{") + frame(0x81, "}") << 1002
        << QStringLiteral("WebSocket protocol error: fragments out of order");
    QTest::newRow("fragmented ping")
        << frame(0x09, "x") << 1002
        << QStringLiteral("WebSocket protocol error: a control frame fragmented or too long");
    // Control frames may carry 125 bytes at most, so 126 is the first length too long, though far
    // below the message limit of 1000.
    QTest::newRow("long ping") << frame(0x89, QByteArray(126, 'p')) << 1002
                               << QStringLiteral(
                                      "WebSocket protocol error: a control frame fragmented or too long");
    // Refused on the length alone: the terabyte never has to come.
    QTest::newRow("a terabyte announced")
        << QByteArray(tooLong, 10) << 1009 << QStringLiteral("WebSocket message larger than 1000 bytes");
    // Each fragment is below the limit; together they are 1200 bytes. The limit must count the
    // message as it grows, not single frames.
    QTest::newRow("too large in fragments")
        << frame(0x01, QByteArray(600, 'a')) + frame(0x80, QByteArray(600, 'b')) << 1009
        << QStringLiteral("WebSocket message larger than 1000 bytes");
    // E9 opens a three-byte sequence in UTF-8, but the message ends right there.
    QTest::newRow("not UTF-8") << frame(0x81, "caf\xE9") << 1007
                               << QStringLiteral("WebSocket text message not in UTF-8");
}

// A frame that breaks the protocol: the matching close code goes back, then
// an error and the end; nothing of it is delivered.
void TestEventSocket::brokenFrames() {
    QFETCH(QByteArray, frames);
    QFETCH(int, closeCode);
    QFETCH(QString, error);
    ScriptedPeer peer(switching, frames);
    EventSocket socket(1000);
    Record record(socket);
    socket.open(peer.url());
    // Waits for both sides: the socket's end says that the record is complete, the peer's that the
    // close frame, sent before it, has been read.
    QVERIFY(QTest::qWaitFor([&] { return record.ended() && peer.closedByClient; }, 5000));
    QCOMPARE(record.events, QStringList({QStringLiteral("connected"), QStringLiteral("error:") + error,
                                         QStringLiteral("end")}));
    const QList<ClientFrame> sent = clientFrames(peer.received);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].opcode, quint8(0x8));
    QCOMPARE(qFromBigEndian<quint16>(sent[0].payload.constData()), quint16(closeCode));
}

// Nothing listening: the socket's own reason, then the end.
void TestEventSocket::unreachableServer() {
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    // Listening and closing again yields a port that was free a moment ago and now refuses
    // connections.
    probe.close();
    EventSocket socket(1000);
    Record record(socket);
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/calls").arg(port)));
    QVERIFY(QTest::qWaitFor([&] { return record.ended(); }, 5000));
    QCOMPARE(record.events.size(), 2);
    QVERIFY(record.events[0].startsWith(QStringLiteral("error:")));
    // "error:" is 6 characters long, so anything longer means there is a reason. Its wording comes
    // from the system and is not compared.
    QVERIFY(record.events[0].size() > 6);
}

// wss: the server's certificate is checked; once it is trusted, messages
// flow over TLS as over TCP.
void TestEventSocket::tlsChecksTheServer() {
    if (!QSslSocket::supportsSsl()) {
        QSKIP("No TLS backend");
    }
    {
        ScriptedPeer peer(switching, frame(0x81, "secret"), 0, true);
        EventSocket socket(1000);
        Record record(socket);
        socket.open(peer.url());
        QVERIFY(QTest::qWaitFor([&] { return record.ended(); }, 5000));
        QCOMPARE(record.events.size(), 2);
        QVERIFY2(record.events[0].startsWith(QStringLiteral("error:")) &&
                     record.events[0].contains(QStringLiteral("certificate"), Qt::CaseInsensitive),
                 qPrintable(record.events[0]));
        // No byte of the HTTP request, which may carry credentials, may reach a server whose
        // certificate was refused.
        QVERIFY(peer.request.isEmpty());
    }
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(ScriptedPeer::loopbackCertificate());
    // The default holds for the whole process, so it is set before the socket opens and put back
    // after.
    QSslConfiguration::setDefaultConfiguration(trusting);
    ScriptedPeer peer(switching, frame(0x81, "secret"), 0, true);
    EventSocket socket(1000);
    Record record(socket);
    socket.open(peer.url());
    const bool arrived = QTest::qWaitFor([&] { return record.events.size() >= 2; }, 5000);
    // Restored before the checks, because a failing QVERIFY returns at once and would leave the
    // certificate trusted for whatever runs next.
    QSslConfiguration::setDefaultConfiguration(before);
    QVERIFY(arrived);
    QCOMPARE(record.events, QStringList({QStringLiteral("connected"), QStringLiteral("text:secret")}));
    QVERIFY(peer.request.startsWith("GET /ws/calls?extension=201 HTTP/1.1\r\n"));
}

// Starts a QCoreApplication without a GUI; its event loop is what drives the sockets on both
// sides.
QTEST_GUILESS_MAIN(TestEventSocket)
#include "tst_event_socket.moc"

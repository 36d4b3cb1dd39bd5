#pragma once

#include "services/websocket_reader.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>

class QAbstractSocket;

// The client end of the server's call-event WebSocket (RFC 6455): ws:// over
// TCP, wss:// over TLS — and TLS, with its libraries, is loaded only then.
// Text and binary messages in, text messages out; the server's pings are
// answered and the closing handshake is taken part in from both sides.
//
// What the server sends is not trusted. A message may hold at most
// maxMessageSize bytes, the answer to the opening handshake at most
// maxHandshakeSize; a frame that breaks the protocol, text that is not
// UTF-8 or a message too large ends the connection with the matching close
// code, an error and then the end. The opening handshake must be over within
// handshakeTimeout.
//
// Whatever ends a connection, `disconnected` is its last signal; when
// something went wrong, `errorOccurred` comes just before it.
class EventSocket : public QObject {
    Q_OBJECT

public:
    enum class State { unconnected, connecting, connected, closing };

    static constexpr qsizetype maxHandshakeSize = qsizetype(64) * 1024;
    static constexpr std::chrono::milliseconds handshakeTimeout{30000};

    explicit EventSocket(qint64 maxMessageSize, QObject* parent = nullptr);
    ~EventSocket() override;

    // Opens a connection to a ws:// or wss:// URL; `connected` once the
    // server has accepted the handshake. A URL user name and password go as
    // Basic credentials.
    void open(const QUrl& url);
    // Sends one text message; false (and errorString() says why) when the
    // connection is not open.
    bool sendTextMessage(const QString& message);
    // The closing handshake, without a code or reason; the connection ends
    // once the close is on its way.
    void close();
    // Ends the connection at once.
    void abort();

    State state() const { return _state; }
    QString errorString() const { return _error; }

Q_SIGNALS:
    void connected();
    void textMessageReceived(const QString& message);
    void binaryMessageReceived(const QByteArray& message);
    void errorOccurred();
    void disconnected();

private:
    enum Opcode : quint8 {
        text = 0x1,
        closing = 0x8,
        pong = 0xA,
    };

    void _sendHandshake();
    void _read();
    // False while the handshake's answer is not complete (or was refused).
    bool _readHandshake();
    void _take(const WebSocketReader::Message& message);
    void _sendFrame(quint8 opcode, QByteArrayView payload);
    void _closeWith(quint16 code);
    void _socketError();
    // Something went wrong: the reason, then the end.
    void _fail(const QString& reason, quint16 closeCode = 0);
    void _end();

    qint64 _maxMessageSize;
    QPointer<QAbstractSocket> _socket;
    QUrl _url;
    QByteArray _key;
    State _state = State::unconnected;
    QString _error;
    QByteArray _answer; // to the opening handshake, so far
    WebSocketReader _reader;
    bool _closeSent = false;
    QTimer _handshakeTimer;
};

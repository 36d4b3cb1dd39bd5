#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Reads what a WebSocket server sends once the handshake is over (RFC 6455),
// from its bytes as they arrive, in any pieces: whole messages (fragments
// put together) and control frames, in order.
//
// What the server sends is not trusted. A server's frames are never masked;
// reserved bits, unknown opcodes, fragmented or long control frames and
// fragments out of order break the protocol (close code 1002); text must be
// UTF-8 (1007); a message may hold at most maxMessageSize bytes (1009), and
// one announced as larger is refused before its payload is read. After a
// failure nothing more is read.
class WebSocketReader {
public:
    enum class Kind { none, text, binary, ping, pong, close };
    struct Message {
        Kind kind = Kind::none;
        QByteArray payload; // binary and control frames
        QString text;       // text messages
    };

    static constexpr quint16 protocolError = 1002;
    static constexpr quint16 invalidText = 1007;
    static constexpr quint16 messageTooLarge = 1009;

    explicit WebSocketReader(qint64 maxMessageSize);

    void feed(QByteArrayView data);
    // The next message; Kind::none when more bytes are needed or the stream
    // has failed.
    Message next();

    bool hasFailed() const { return _closeCode != 0; }
    const QString& error() const { return _error; }
    // The code to close the connection with, once failed.
    quint16 closeCode() const { return _closeCode; }

private:
    Message _fail(const QString& error, quint16 code);

    qint64 _maxMessageSize;
    QByteArray _buffer; // read, not yet taken
    qsizetype _taken = 0;
    QByteArray _message; // the fragments of a message so far
    quint8 _messageOpcode = 0;
    QString _error;
    quint16 _closeCode = 0;
};

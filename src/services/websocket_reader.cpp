#include "services/websocket_reader.h"

#include <QStringDecoder>
#include <QtEndian>
#include <utility>

namespace {

enum Opcode : quint8 {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    closing = 0x8,
    ping = 0x9,
    pong = 0xA,
};

} // namespace

WebSocketReader::WebSocketReader(qint64 maxMessageSize)
    : _maxMessageSize(maxMessageSize) {}

void WebSocketReader::feed(QByteArrayView data) {
    if (hasFailed()) {
        return;
    }
    if (_taken > 0) {
        _buffer.remove(0, _taken);
        _taken = 0;
    }
    _buffer += data;
}

WebSocketReader::Message WebSocketReader::next() {
    for (;;) {
        if (hasFailed()) {
            return {};
        }
        const auto* data = reinterpret_cast<const uchar*>(_buffer.constData()) + _taken;
        const qsizetype available = _buffer.size() - _taken;
        if (available < 2) {
            return {};
        }
        const bool final = data[0] & 0x80;
        const quint8 opcode = data[0] & 0x0F;
        if (data[0] & 0x70) {
            return _fail(QStringLiteral("WebSocket protocol error: reserved bits set"), protocolError);
        }
        if (data[1] & 0x80) {
            return _fail(QStringLiteral("WebSocket protocol error: a masked frame from the server"),
                         protocolError);
        }
        qsizetype header = 2;
        quint64 length = data[1] & 0x7F;
        if (length == 126) {
            if (available < 4) {
                return {};
            }
            length = qFromBigEndian<quint16>(data + 2);
            header = 4;
        } else if (length == 127) {
            if (available < 10) {
                return {};
            }
            length = qFromBigEndian<quint64>(data + 2);
            header = 10;
        }
        if (opcode & 0x8) {
            if (opcode != closing && opcode != ping && opcode != pong) {
                return _fail(QStringLiteral("WebSocket protocol error: unknown opcode %1").arg(opcode),
                             protocolError);
            }
            if (!final || length > 125) {
                return _fail(
                    QStringLiteral("WebSocket protocol error: a control frame fragmented or too long"),
                    protocolError);
            }
        } else if (opcode != continuation && opcode != text && opcode != binary) {
            return _fail(QStringLiteral("WebSocket protocol error: unknown opcode %1").arg(opcode),
                         protocolError);
        } else if ((opcode == continuation) != (_messageOpcode != 0)) {
            return _fail(QStringLiteral("WebSocket protocol error: fragments out of order"), protocolError);
        } else if (length > quint64(_maxMessageSize) ||
                   quint64(_message.size()) + length > quint64(_maxMessageSize)) {
            // Refused before it is read: a message may not fill the memory.
            return _fail(QStringLiteral("WebSocket message larger than %1 bytes").arg(_maxMessageSize),
                         messageTooLarge);
        }
        if (quint64(available - header) < length) {
            return {};
        }
        const QByteArrayView payload(data + header, qsizetype(length));
        _taken += header + qsizetype(length);

        switch (opcode) {
        case ping:
            return {Kind::ping, payload.toByteArray(), {}};
        case pong:
            return {Kind::pong, payload.toByteArray(), {}};
        case closing:
            return {Kind::close, payload.toByteArray(), {}};
        default:
            break;
        }
        if (opcode != continuation) {
            _messageOpcode = opcode;
        }
        _message += payload;
        if (!final) {
            continue;
        }
        QByteArray message = std::exchange(_message, QByteArray());
        if (std::exchange(_messageOpcode, quint8(0)) == binary) {
            return {Kind::binary, std::move(message), {}};
        }
        QStringDecoder decode(QStringConverter::Utf8,
                              QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        QString textMessage = decode(message);
        if (decode.hasError()) {
            return _fail(QStringLiteral("WebSocket text message not in UTF-8"), invalidText);
        }
        return {Kind::text, {}, std::move(textMessage)};
    }
}

WebSocketReader::Message WebSocketReader::_fail(const QString& error, quint16 code) {
    _error = error;
    _closeCode = code;
    _buffer.clear();
    _taken = 0;
    _message.clear();
    return {};
}

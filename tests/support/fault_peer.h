#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <algorithm>

// The misbehaving server (tests/support/fault_peer.py) as a child process on
// 127.0.0.1, in front of a simulator: each connection is relayed to it or
// mistreated as played.
class FaultPeer {
public:
    ~FaultPeer() { stop(); }

    bool start(quint16 upstreamPort) {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] { _read(); });
        _process.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(TOLVANE_FAULT_PEER), QStringLiteral("--upstream"),
                        QString::number(upstreamPort)});
        if (!_process.waitForStarted(5000)) {
            return false;
        }
        static const QRegularExpression portPattern(QStringLiteral(R"(^listening on 127\.0\.0\.1:(\d+)$)"));
        QDeadlineTimer deadline(10000);
        while (_port == 0 && !deadline.hasExpired() && _process.state() == QProcess::Running) {
            _process.waitForReadyRead(100);
            _read();
            for (const QString& line : std::as_const(_lines)) {
                const auto match = portPattern.match(line);
                if (match.hasMatch()) {
                    _port = match.captured(1).toUShort();
                }
            }
        }
        return _port != 0;
    }

    void stop() {
        if (_process.state() != QProcess::NotRunning) {
            _process.closeWriteChannel(); // the peer ends with its input
            if (!_process.waitForFinished(3000)) {
                _process.kill();
                _process.waitForFinished();
            }
        }
    }

    // The next connections get these behaviours in turn; the last one stays.
    bool play(const QStringList& behaviours) {
        const qsizetype answered = _lines.count(QStringLiteral("ok"));
        _process.write("play " + behaviours.join(QLatin1Char(' ')).toUtf8() + '\n');
        return QTest::qWaitFor([&] { return _lines.count(QStringLiteral("ok")) > answered; }, 5000);
    }

    // The behaviours the connections so far were given, in order.
    QStringList connections() const {
        static const QRegularExpression pattern(QStringLiteral(R"(^connection \d+: (\w+)$)"));
        QStringList out;
        for (const QString& line : _lines) {
            const auto match = pattern.match(line);
            if (match.hasMatch()) {
                out << match.captured(1);
            }
        }
        return out;
    }

    // How many connections are over (for the waiting behaviours: closed by
    // the client).
    qsizetype ended() const {
        static const QRegularExpression pattern(QStringLiteral(R"(^connection \d+ ended$)"));
        return std::count_if(_lines.cbegin(), _lines.cend(),
                             [](const QString& line) { return pattern.match(line).hasMatch(); });
    }

    // For failure messages: what the peer has said so far.
    QString summary() const { return _lines.join(QStringLiteral("; ")); }

    quint16 port() const { return _port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    QString wsUrl() const { return QStringLiteral("ws://127.0.0.1:%1").arg(_port); }

private:
    void _read() {
        _pending += _process.readAllStandardOutput();
        qsizetype end;
        while ((end = _pending.indexOf('\n')) >= 0) {
            _lines << QString::fromUtf8(_pending.left(end));
            _pending.remove(0, end + 1);
        }
    }

    QProcess _process;
    QByteArray _pending;
    QStringList _lines;
    quint16 _port = 0;
};

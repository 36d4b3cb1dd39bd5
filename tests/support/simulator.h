#pragma once

#include "models/json_fields.h"
#include "support/run_task.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// The local Tolvane server simulator (tools/tolvane_simulator.py) as a child
// process on 127.0.0.1, with its control API.
class Simulator {
public:
    static inline const QString defaultKey = QStringLiteral("sim-key");

    ~Simulator() { stop(); }

    // Port 0 lets the simulator pick a free one; a restart passes the old one.
    bool start(quint16 port = 0, const QString& apiKey = defaultKey) {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(TOLVANE_SIMULATOR), QStringLiteral("--port"), QString::number(port),
                        QStringLiteral("--api-key"), apiKey});
        if (!_process.waitForStarted(5000)) {
            return false;
        }
        QByteArray line;
        QDeadlineTimer deadline(10000);
        while (!line.contains('\n') && !deadline.hasExpired()) {
            _process.waitForReadyRead(100);
            line += _process.readLine();
        }
        static const QRegularExpression portPattern(QString::fromUtf8(R"(listening on 127\.0\.0\.1:(\d+))"));
        const auto match = portPattern.match(QString::fromUtf8(line));
        _port = match.hasMatch() ? match.captured(1).toUShort() : 0;
        return _port != 0;
    }

    void stop() {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(5000)) {
                _process.kill();
                _process.waitForFinished();
            }
        }
    }

    quint16 port() const { return _port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    QString wsUrl() const { return QStringLiteral("ws://127.0.0.1:%1").arg(_port); }

    // POST /_control/<action> with a JSON payload; GET for "state".
    Json control(const QString& action, const Json& payload = Json::object()) {
        QNetworkRequest request(QUrl(baseUrl() + QStringLiteral("/_control/") + action));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply = action == u"state"
                                   ? _network.get(request)
                                   : _network.post(request, QByteArray::fromStdString(payload.dump()));
        const QByteArray body = test_support::runTask([](QNetworkReply* r) -> QCoro::Task<QByteArray> {
            co_await r;
            r->deleteLater();
            co_return r->readAll();
        }(reply));
        return Json::parse(body.toStdString());
    }

    Json state() { return control(QStringLiteral("state")); }
    void push(const Json& event) { control(QStringLiteral("push"), {{"event", event}}); }

private:
    QProcess _process;
    QNetworkAccessManager _network;
    quint16 _port = 0;
};

#pragma once

#include "models/json_fields.h"
#include "support/helper_process.h"
#include "support/run_task.h"

#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

// The local Tolvane server simulator (tools/tolvane_simulator.py) as a child
// process on 127.0.0.1, with its control API.
class Simulator {
public:
    static inline const QString defaultKey = QStringLiteral("sim-key");

    ~Simulator() { stop(); }

    // Port 0 lets the simulator pick a free one; a restart passes the old one.
    // With `tls`, it serves https and wss with the loopback certificate
    // (tests/support/loopback_tls_cert.pem, for 127.0.0.1). `options` go to
    // the simulator as they are (--demo).
    bool start(quint16 port = 0, const QString& apiKey = defaultKey, bool tls = false,
               const QStringList& options = {}) {
        QStringList arguments{QStringLiteral(TOLVANE_SIMULATOR), QStringLiteral("--port"),
                              QString::number(port), QStringLiteral("--api-key"), apiKey};
        arguments << options;
        _tls = tls;
        if (tls) {
            arguments << QStringLiteral("--tls-cert") << supportFile("loopback_tls_cert.pem")
                      << QStringLiteral("--tls-key") << supportFile("loopback_tls_key.pem");
        }
        if (!_process.start(QStringLiteral("/usr/bin/python3"), arguments)) {
            return false;
        }
        const QByteArray line = _process.firstLine(QDeadlineTimer(10000));
        static const QRegularExpression portPattern(QString::fromUtf8(R"(listening on 127\.0\.0\.1:(\d+))"));
        const auto match = portPattern.match(QString::fromUtf8(line));
        _port = match.hasMatch() ? match.captured(1).toUShort() : 0;
        return _port != 0;
    }

    void stop() { _process.stop(); }

    quint16 port() const { return _port; }
    QString baseUrl() const {
        return QStringLiteral("%1://127.0.0.1:%2").arg(_tls ? "https" : "http").arg(_port);
    }
    QString wsUrl() const { return QStringLiteral("%1://127.0.0.1:%2").arg(_tls ? "wss" : "ws").arg(_port); }

    // The certificate a TLS simulator shows, to be trusted by a test.
    static QSslCertificate certificate() {
        return QSslCertificate::fromPath(supportFile("loopback_tls_cert.pem")).value(0);
    }

    // POST /_control/<action> with a JSON payload; GET for "state".
    Json control(const QString& action, const Json& payload = Json::object()) {
        QNetworkRequest request(QUrl(baseUrl() + QStringLiteral("/_control/") + action));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        if (_tls) {
            QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
            trusting.addCaCertificate(certificate());
            request.setSslConfiguration(trusting);
        }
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
    static QString supportFile(const char* name) {
        return QFileInfo(QStringLiteral(TOLVANE_SIMULATOR))
            .dir()
            .filePath(QStringLiteral("../tests/support/") + QLatin1String(name));
    }

    QNetworkAccessManager _network;
    HelperProcess _process;
    quint16 _port = 0;
    bool _tls = false;
};

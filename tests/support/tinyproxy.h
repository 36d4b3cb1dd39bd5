#pragma once

#include "support/helper_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

// A real tinyproxy on 127.0.0.1 for the tests, in a mount namespace of its
// own whose /etc/hosts maps a made-up server name to 127.0.0.1: Qt never
// sends loopback addresses through a proxy, so the tests reach the
// simulator by that name, which nothing but the proxy can resolve.
class TinyProxy {
public:
    static inline const QString serverName = QStringLiteral("tolvane-sim.test");

    ~TinyProxy() { stop(); }

    // Why no proxy can be started here, or nothing when one can: tinyproxy
    // missing, or no permission for a private mount namespace.
    static std::optional<QString> unavailable() {
        if (const QString why = HelperProcess::unavailable(); !why.isEmpty()) {
            return why;
        }
        QTemporaryDir dir;
        QFile hosts(dir.filePath(QStringLiteral("hosts")));
        if (!dir.isValid() || !hosts.open(QIODevice::WriteOnly)) {
            return QStringLiteral("no temporary directory");
        }
        hosts.close();
        // Both programs are looked for on the side that runs them.
        HelperProcess probe;
        const bool ran = probe.start(QStringLiteral("unshare"),
                                     {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                      QStringLiteral(R"(command -v tinyproxy >/dev/null || exit 3; )"
                                                     R"(mount --bind "$1" /etc/hosts)"),
                                      QStringLiteral("sh"), HelperProcess::hostPath(hosts.fileName())});
        switch (ran ? probe.waitForExit(5000) : 127) {
        case 0:
            return std::nullopt;
        case 3:
            return QStringLiteral("tinyproxy is not installed (scripts/install-deps.sh installs it)");
        case 127:
            return QStringLiteral("unshare is not installed");
        default:
            return QStringLiteral("a private mount namespace with its own /etc/hosts is not permitted here "
                                  "(unshare -m / mount --bind need root or CAP_SYS_ADMIN)");
        }
    }

    // Allows CONNECT to `connectPort` only; with a user, asks for Basic
    // credentials.
    bool start(quint16 connectPort, const QString& user = {}, const QString& password = {}) {
        if (!_dir.isValid()) {
            return false;
        }
        _port = freePort();
        QFile hosts(_dir.filePath(QStringLiteral("hosts")));
        QFile config(_dir.filePath(QStringLiteral("tinyproxy.conf")));
        if (!hosts.open(QIODevice::WriteOnly) || !config.open(QIODevice::WriteOnly)) {
            return false;
        }
        hosts.write("127.0.0.1 localhost\n::1 localhost\n127.0.0.1 " + serverName.toUtf8() + "\n");
        hosts.close();
        QString text = QStringLiteral("Port %1\n"
                                      "Listen 127.0.0.1\n"
                                      "Timeout 30\n"
                                      "LogFile \"%2\"\n"
                                      "LogLevel Info\n"
                                      "MaxClients 20\n"
                                      "Allow 127.0.0.1\n"
                                      "ConnectPort %3\n"
                                      "DisableViaHeader Yes\n")
                           .arg(_port)
                           .arg(HelperProcess::hostPath(logPath()))
                           .arg(connectPort);
        if (!user.isEmpty()) {
            text += QStringLiteral("BasicAuth %1 %2\n").arg(user, password);
        }
        config.write(text.toUtf8());
        config.close();

        // unshare execs the shell, the shell execs tinyproxy (-d: in the
        // foreground): the process is the proxy itself.
        if (!_process.start(QStringLiteral("unshare"),
                            {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                             QStringLiteral(R"(mount --bind "$1" /etc/hosts && exec tinyproxy -d -c "$2")"),
                             QStringLiteral("sh"), HelperProcess::hostPath(hosts.fileName()),
                             HelperProcess::hostPath(config.fileName())})) {
            return false;
        }
        return QTest::qWaitFor(
            [this] {
                return _process.isRunning() &&
                       log().contains(QStringLiteral("Starting main loop. Accepting connections."));
            },
            5000);
    }

    void stop() { _process.stop(); }

    quint16 port() const { return _port; }
    // The proxy's address for http_proxy, with credentials when given.
    QString url(const QString& user = {}, const QString& password = {}) const {
        const QString credentials = user.isEmpty() ? QString() : user + u':' + password + u'@';
        return QStringLiteral("http://") + credentials + QStringLiteral("127.0.0.1:%1").arg(_port);
    }

    QString log() const {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The request lines clients sent ("CONNECT host:port HTTP/1.1",
    // "GET http://host:port/path HTTP/1.1"), in order.
    QStringList requests() const {
        static const QRegularExpression pattern(QStringLiteral(R"(Request \(file descriptor \d+\): (.*)$)"),
                                                QRegularExpression::MultilineOption);
        QStringList out;
        for (auto it = pattern.globalMatch(log()); it.hasNext();) {
            out << it.next().captured(1).trimmed();
        }
        return out;
    }
    // How many client connections the proxy accepted.
    qsizetype connections() const { return log().count(QStringLiteral("Connect (file descriptor")); }

    // A loopback port with nothing listening on it.
    static quint16 freePort() {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        return server.serverPort();
    }

private:
    QString logPath() const { return _dir.filePath(QStringLiteral("tinyproxy.log")); }

    QTemporaryDir _dir;
    HelperProcess _process;
    quint16 _port = 0;
};

// The session's instance holds a lock file in the user's temporary folder and
// listens on a local socket (a named pipe) of the user's; a second start
// finds the lock taken and writes one line to the socket.
#include "platform/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

constexpr int timeoutMs = 3000;
const QByteArray activateLine = QByteArrayLiteral("activate\n");

QString userPart() {
    QString user = qEnvironmentVariable("USERNAME", qEnvironmentVariable("USER"));
    user.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")));
    return user;
}

class LocalSocketSingleInstance : public SingleInstance {
public:
    LocalSocketSingleInstance()
        : _lock(QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                    .filePath(applicationId + QStringLiteral(".lock"))) {
        _lock.setStaleLockTime(0);
    }

    Claim claim() override {
        if (!_lock.tryLock(0)) {
            return _lock.error() == QLockFile::LockFailedError ? Claim::heldElsewhere : Claim::unavailable;
        }
        QLocalServer::removeServer(name());
        _server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!_server.listen(name())) {
            return Claim::claimed; // still the only one; it just cannot be called
        }
        connect(&_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = _server.nextPendingConnection()) {
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                    if (socket->canReadLine() && socket->readLine() == activateLine) {
                        Q_EMIT activationRequested();
                    }
                    socket->disconnectFromServer();
                });
            }
        });
        return Claim::claimed;
    }

    bool activateRunning() override {
        QLocalSocket socket;
        socket.connectToServer(name());
        if (!socket.waitForConnected(timeoutMs)) {
            return false;
        }
        socket.write(activateLine);
        return socket.waitForBytesWritten(timeoutMs);
    }

    QString name() const override { return applicationId + QLatin1Char('-') + userPart(); }

private:
    QLockFile _lock;
    QLocalServer _server;
};

} // namespace

std::unique_ptr<SingleInstance> createSingleInstance() {
    return std::make_unique<LocalSocketSingleInstance>();
}

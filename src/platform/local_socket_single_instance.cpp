// The session's instance holds a lock file in its data directory and listens
// on a local socket (a named pipe) named after the user and that directory; a
// second start finds the lock taken, writes one line to the socket and waits
// for the line that answers it. The answer, not the write, tells it the
// request arrived: the first instance may read the line and hang up before
// the second one's write is reported done.
#include "platform/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>

namespace {

constexpr int timeoutMs = 3000;
const QByteArray activateLine = QByteArrayLiteral("activate\n");
const QByteArray answerLine = QByteArrayLiteral("ok\n");

QString userPart() {
    QString user = qEnvironmentVariable("USERNAME", qEnvironmentVariable("USER"));
    user.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")));
    return user;
}

QString lockPath(const QString& dataDirectory) {
    QDir().mkpath(dataDirectory);
    return QDir(dataDirectory).filePath(QStringLiteral("instance.lock"));
}

class LocalSocketSingleInstance : public SingleInstance {
public:
    explicit LocalSocketSingleInstance(const QString& dataDirectory)
        : _lock(lockPath(dataDirectory))
        , _name(applicationId + QLatin1Char('-') + userPart() + QLatin1Char('-') +
                profileKey(dataDirectory)) {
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
                    if (!socket->canReadLine() && socket->bytesAvailable() < activateLine.size()) {
                        return; // the rest of the line is on its way
                    }
                    if (socket->read(activateLine.size()) == activateLine) {
                        socket->write(answerLine);
                        Q_EMIT activationRequested();
                    }
                    // Written out before the pipe closes.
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
        QElapsedTimer waited;
        waited.start();
        while (socket.bytesAvailable() < answerLine.size()) {
            const qint64 left = timeoutMs - waited.elapsed();
            if (left <= 0 || !socket.waitForReadyRead(int(left))) {
                break; // the answer may have come with the hang-up
            }
        }
        return socket.read(answerLine.size()) == answerLine;
    }

    QString name() const override { return _name; }

private:
    QLockFile _lock;
    QString _name;
    QLocalServer _server;
};

} // namespace

std::unique_ptr<SingleInstance> createSingleInstance(const QString& dataDirectory) {
    return std::make_unique<LocalSocketSingleInstance>(dataDirectory);
}

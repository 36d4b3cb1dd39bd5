// The session's instance holds a lock file in its data directory and listens
// on a local socket (a named pipe) named after the user and that directory; a
// second start finds the lock taken, writes one line to the socket ("activate",
// "toggle" or "quit") and waits for the line that answers it. The answer, not the
// write, tells it the request arrived: the first instance may read the line
// and hang up before the second one's write is reported done.
#include "common/logging.h"
#include "platform/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <windows.h>

namespace {

constexpr int timeoutMs = 3000;
const QByteArray activateLine = QByteArrayLiteral("activate\n");
const QByteArray toggleLine = QByteArrayLiteral("toggle\n");
const QByteArray quitLine = QByteArrayLiteral("quit\n");
const QByteArray answerLine = QByteArrayLiteral("ok\n");
// Longer than any request: whatever sends more is not a start of ours.
constexpr qint64 maxRequest = 64;

QString userPart() {
    QString user = qEnvironmentVariable("USERNAME", qEnvironmentVariable("USER"));
    user.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")));
    return user;
}

QString lockPath(const QString& dataDirectory) {
    QDir().mkpath(dataDirectory);
    return QDir(dataDirectory).filePath(QStringLiteral("instance.lock"));
}

// Windows gives the foreground only to the process the user just started
// (this one): the running one may take it for the window it is asked for
// only when this one lets it, before asking.
void letServerTakeTheForeground(const QLocalSocket& socket) {
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(socket.socketDescriptor()), &server)) {
        TLOG(lcWindow) << "Cannot tell which process runs the program (error " << GetLastError()
                       << "): its window may only flash in the taskbar";
        return;
    }
    if (!AllowSetForegroundWindow(server)) {
        TLOG(lcWindow) << "Could not let the running program (process " << server
                       << ") bring its window forward (error " << GetLastError() << ")";
        return;
    }
    TLOG(lcWindow) << "Let the running program (process " << server << ") bring its window forward";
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
                    if (!socket->canReadLine() && socket->bytesAvailable() < maxRequest) {
                        return; // the rest of the line is on its way
                    }
                    const QByteArray request = socket->readLine(maxRequest);
                    if (request == activateLine || request == toggleLine || request == quitLine) {
                        socket->write(answerLine);
                    }
                    // Written out before the pipe closes.
                    socket->disconnectFromServer();
                    if (request == activateLine) {
                        Q_EMIT activationRequested();
                    } else if (request == toggleLine) {
                        Q_EMIT toggleRequested();
                    } else if (request == quitLine) {
                        Q_EMIT quitRequested();
                    }
                });
            }
        });
        return Claim::claimed;
    }

    bool activateRunning() override { return _request(activateLine); }
    bool toggleRunning() override { return _request(toggleLine); }
    bool quitRunning() override { return _request(quitLine); }

    QString name() const override { return _name; }

private:
    bool _request(const QByteArray& line) {
        QLocalSocket socket;
        socket.connectToServer(name());
        if (!socket.waitForConnected(timeoutMs)) {
            return false;
        }
        if (line == activateLine || line == toggleLine) {
            letServerTakeTheForeground(socket);
        }
        socket.write(line);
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

    QLockFile _lock;
    QString _name;
    QLocalServer _server;
};

} // namespace

std::unique_ptr<SingleInstance> createSingleInstance(const QString& dataDirectory) {
    return std::make_unique<LocalSocketSingleInstance>(dataDirectory);
}

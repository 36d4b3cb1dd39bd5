#include "common/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QSaveFile>
#endif

#ifdef Q_OS_UNIX

namespace {

[[noreturn]] void fail(const QString& path, int error) {
    throw FileWriteError("Cannot write " + path.toStdString() + ": " + std::strerror(error));
}

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    // Straight to the system: a new file beside the old one, written,
    // flushed to the disk and renamed over it (QSaveFile does the same with
    // four times the system calls, at every save of the history).
    QByteArray target = QFile::encodeName(path);
    struct stat link {};
    if (::lstat(target.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // A link is kept: what it points to is replaced.
        if (const QString resolved = QFileInfo(path).canonicalFilePath(); !resolved.isEmpty()) {
            target = QFile::encodeName(resolved);
        }
    }
    // mkstemp makes the file the owner's only (0600), before a byte is in it.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        fail(path, errno);
    }
    const auto discard = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        fail(path, error);
    };
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t written =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            discard(written < 0 ? errno : ENOSPC);
        }
        done += written;
    }
    if (::fdatasync(fd) != 0) {
        discard(errno);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        fail(path, error);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        fail(path, error);
    }
}

#else

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    // Unbuffered: a buffered QSaveFile flushes inside commit() and does not
    // notice when that last write fails, leaving a cut file behind.
    QSaveFile file(path);
    const auto failed = [&] {
        return FileWriteError("Cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw failed();
    }
    // The new file takes the place of the old one with these rights: set
    // before a byte is written, so no other user ever sees the content.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const FileWriteError error = failed();
        file.cancelWriting();
        throw error;
    }
    if (file.write(bytes) != bytes.size()) {
        const FileWriteError error = failed();
        file.cancelWriting();
        throw error;
    }
    if (!file.commit()) {
        throw failed();
    }
}

#endif

bool makePrivateDirectory(const QString& path) {
    if (path.isEmpty() || !QDir().mkpath(path)) {
        return false;
    }
    // An existing directory is tightened too; a failure here (a directory
    // owned by someone else) does not stop the program from using it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

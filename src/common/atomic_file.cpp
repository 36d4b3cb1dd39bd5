#include "common/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <QMutex>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QSaveFile>
#endif

namespace {

// What mkstemp and QSaveFile put after the file's name: a dot and six
// letters or digits.
bool isTemporaryName(QStringView name, QStringView of) {
    constexpr qsizetype randomLength = 6;
    if (name.size() != of.size() + 1 + randomLength || !name.startsWith(of) || name[of.size()] != u'.') {
        return false;
    }
    bool lowercaseOnly = true;
    for (const QChar c : name.sliced(of.size() + 1)) {
        const bool lower = c >= u'a' && c <= u'z';
        if (!lower && !(c >= u'A' && c <= u'Z') && !(c >= u'0' && c <= u'9')) {
            return false;
        }
        lowercaseOnly = lowercaseOnly && lower;
    }
    // A word such as ".backup" or ".before" is a name someone chose. A
    // temporary file that drew lowercase letters alone (one in about 180)
    // stays behind, as every one did before.
    return !lowercaseOnly;
}

} // namespace

#ifdef Q_OS_UNIX

namespace {

[[noreturn]] void fail(const QString& path, int error) {
    throw FileWriteError("Cannot write " + path.toStdString() + ": " + std::strerror(error));
}

// The temporary files this process is writing now, by device and inode, so
// that a clean-up meanwhile (another store over the same directory) leaves
// them alone whatever path it sees them by. The mutex is held from a file's
// creation to its entry here: no clean-up sees the file without its entry.
using FileId = std::pair<dev_t, ino_t>;

QMutex& inFlightMutex() {
    static QMutex mutex;
    return mutex;
}

std::set<FileId>& inFlight() {
    static std::set<FileId> files;
    return files;
}

// The directory's entry for the new file reaches the disk only when the
// directory itself is synced: without it a power cut can bring back the
// old file, or none.
int syncDirectoryOf(const QByteArray& file) {
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray directory = slash < 0    ? QByteArray(".")
                                 : slash == 0 ? QByteArray("/")
                                              : file.left(slash);
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems cannot sync a directory: they keep it on their own
    // terms, and the new content is in place either way.
    if (error == EINVAL || error == ENOTSUP) {
        error = 0;
    }
    return error;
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
    QMutexLocker locker(&inFlightMutex());
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        fail(path, errno);
    }
    struct stat created {};
    ::fstat(fd, &created);
    const FileId id{created.st_dev, created.st_ino};
    inFlight().insert(id);
    locker.unlock();
    const struct Forget {
        FileId id;
        ~Forget() {
            const QMutexLocker locker(&inFlightMutex());
            inFlight().erase(id);
        }
    } forget{id};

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
    if (const int error = syncDirectoryOf(target); error != 0) {
        fail(path, error);
    }
}

QStringList removeStaleTemporaries(const QString& path) {
    const QFileInfo file(path);
    const QDir directory = file.absoluteDir();
    QStringList removed;
    const QMutexLocker locker(&inFlightMutex());
    for (const QString& entry : directory.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!isTemporaryName(entry, file.fileName())) {
            continue;
        }
        // A plain file of ours, not a link (what it points to is no
        // temporary file), nor another user's, nor one being written.
        const QByteArray candidate = QFile::encodeName(directory.filePath(entry));
        struct stat info {};
        if (::lstat(candidate.constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid() || inFlight().contains({info.st_dev, info.st_ino})) {
            continue;
        }
        if (::unlink(candidate.constData()) == 0) {
            removed << entry;
        }
    }
    return removed;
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

QStringList removeStaleTemporaries(const QString& path) {
    // QSaveFile names its temporary file the same way; one it is writing
    // is open without sharing, so it cannot be removed here.
    const QFileInfo file(path);
    const QDir directory = file.absoluteDir();
    QStringList removed;
    for (const QString& entry : directory.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (isTemporaryName(entry, file.fileName()) && !QFileInfo(directory.filePath(entry)).isSymLink() &&
            QFile::remove(directory.filePath(entry))) {
            removed << entry;
        }
    }
    return removed;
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

#include "common/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

// The POSIX half of common/atomic_file.h: the write with the system's own
// calls, the files in flight known by device and inode.

namespace {

// The temporary files this process is writing now, by device and inode, so
// that a clean-up meanwhile (another store over the same directory) leaves
// them alone whatever path it sees them by. The mutex is held from a file's
// creation to its entry here: no clean-up sees the file without its entry.
// Neither is ever destroyed: a write on a worker thread may still be ending
// while an exiting program destroys its statics.
using FileId = std::pair<dev_t, ino_t>;

std::mutex& inFlightMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::set<FileId>& inFlight() {
    static auto* files = new std::set<FileId>;
    return *files;
}

// The directory's entry for the new file reaches the disk only when the
// directory itself is synced: without it a power cut can bring back the
// old file, or none.
int syncDirectoryOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".")
                                  : slash == 0               ? std::string("/")
                                                             : file.substr(0, slash);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// Replaces the file at `path` (in the file system's encoding) with `size`
// bytes at `data`: 0, or the error number of the failure. Straight to the
// system, with nothing of Qt's, so that it serves a program that is ending
// too: a new file beside the old one, written, flushed to the disk and
// renamed over it (QSaveFile does the same with four times the system
// calls, at every save of the history).
int replaceFile(const std::string& path, const char* data, size_t size) {
    std::string target = path;
    struct stat link {};
    if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // A link is kept: what it points to is replaced.
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    // mkstemp makes the file the owner's only (0600), before a byte is in it.
    std::string temporary = temporaryTemplate(QByteArray::fromStdString(target)).toStdString();
    std::unique_lock locker(inFlightMutex());
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat created {};
    ::fstat(fd, &created);
    const FileId id{created.st_dev, created.st_ino};
    try {
        inFlight().insert(id);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return ENOMEM;
    }
    locker.unlock();
    const struct Forget {
        FileId id;
        ~Forget() {
            const std::lock_guard locker(inFlightMutex());
            inFlight().erase(id);
        }
    } forget{id};

    const auto discard = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return error;
    };
    for (size_t done = 0; done < size;) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return discard(written < 0 ? errno : ENOSPC);
        }
        done += size_t(written);
    }
    if (::fdatasync(fd) != 0) {
        return discard(errno);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return error;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return error;
    }
    return syncDirectoryOf(target);
}

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    if (const int error = replaceFile(target.toStdString(), bytes.constData(), size_t(bytes.size()));
        error != 0) {
        throw FileWriteError("Cannot write " + path.toStdString() + ": " + std::strerror(error));
    }
}

std::string exitPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

bool writeFileAtomicallyAtExit(const std::string& path, std::string_view bytes) noexcept {
    try {
        return replaceFile(path, bytes.data(), bytes.size()) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

QStringList removeStaleTemporaries(const QString& path) {
    const QFileInfo file(path);
    const QDir directory = file.absoluteDir();
    QStringList removed;
    const std::lock_guard locker(inFlightMutex());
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

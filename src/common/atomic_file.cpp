#include "common/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#else
#include "platform/file_replace.h"

#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <windows.h>
#endif

namespace {

constexpr char temporaryWord[] = ".tmp-";
constexpr qsizetype randomLength = 6;

} // namespace

QByteArray temporaryTemplate(const QByteArray& encodedPath) {
    const qsizetype slash = encodedPath.lastIndexOf('/');
    QByteArray name;
    name.reserve(encodedPath.size() + 2 + qsizetype(sizeof temporaryWord) + randomLength);
    name.append(encodedPath.first(slash + 1)).append('.').append(encodedPath.sliced(slash + 1));
    return name.append(temporaryWord).append(randomLength, 'X');
}

QString temporaryTemplate(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return path.left(slash + 1) + u'.' + path.sliced(slash + 1) + QLatin1String(temporaryWord) +
           QString(randomLength, u'X');
}

bool isTemporaryName(QStringView entry, QStringView fileName) {
    const QLatin1String word(temporaryWord);
    const qsizetype random = 1 + fileName.size() + word.size();
    if (entry.size() != random + randomLength || !entry.startsWith(u'.') ||
        entry.sliced(1, fileName.size()) != fileName ||
        entry.sliced(1 + fileName.size(), word.size()) != word) {
        return false;
    }
    for (const QChar c : entry.sliced(random)) {
        if (!(c >= u'a' && c <= u'z') && !(c >= u'A' && c <= u'Z') && !(c >= u'0' && c <= u'9')) {
            return false;
        }
    }
    return true;
}

#ifdef Q_OS_UNIX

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

#else

namespace {

// The names of the temporary files this process is writing now, so that a
// clean-up meanwhile (another store over the same directory) leaves them
// alone. Six random letters and digits make a name unique enough.
QMutex& inFlightMutex() {
    static QMutex mutex;
    return mutex;
}

QSet<QString>& inFlight() {
    static QSet<QString> files;
    return files;
}

QString randomName(const QString& templateName) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = templateName;
    for (qsizetype i = name.size() - randomLength; i < name.size(); ++i) {
        name[i] = QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)]);
    }
    return name;
}

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    QString target = path;
    if (const QFileInfo file(path); file.isSymLink()) {
        // A link is kept: what it points to is replaced.
        if (const QString resolved = file.canonicalFilePath(); !resolved.isEmpty()) {
            target = resolved;
        }
    }
    const QString templateName = temporaryTemplate(target);
    QString error;
    // A name already taken is drawn again; a few tries settle it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString temporary = randomName(templateName);
        const QString name = QFileInfo(temporary).fileName();
        {
            const QMutexLocker locker(&inFlightMutex());
            if (inFlight().contains(name)) {
                continue;
            }
            inFlight().insert(name);
        }
        const file_replace::Result result = file_replace::writeAndReplace(temporary, target, bytes, error);
        {
            const QMutexLocker locker(&inFlightMutex());
            inFlight().remove(name);
        }
        if (result == file_replace::Result::done) {
            return;
        }
        if (result == file_replace::Result::failed) {
            break;
        }
        error = QStringLiteral("no free name for a temporary file");
    }
    throw FileWriteError("Cannot write " + path.toStdString() + ": " + error.toStdString());
}

std::string exitPath(const QString& path) {
    return path.toStdString();
}

bool writeFileAtomicallyAtExit(const std::string& path, std::string_view bytes) noexcept {
    // The system's own calls, as QSaveFile makes them: a new file beside the
    // old one, flushed to the disk and moved over it.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), nullptr, 0);
    if (length <= 0) {
        return false;
    }
    std::wstring target(size_t(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), target.data(), length);
    // Named as temporaryTemplate names them, so that the next start removes
    // one a cut write left.
    const size_t slash = target.find_last_of(L"\\/");
    const size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    const std::wstring base = target.substr(0, nameStart) + L"." + target.substr(nameStart) + L".tmp-";
    static constexpr wchar_t letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned long long seed = ::GetTickCount64() * 2654435761ULL + ::GetCurrentProcessId();
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::wstring temporary = base;
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            temporary += letters[(seed >> 33) % 62];
        }
        const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS) {
                continue;
            }
            return false;
        }
        bool written = true;
        for (size_t done = 0; written && done < bytes.size();) {
            DWORD wrote = 0;
            const DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1U << 30));
            written = ::WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) && wrote > 0;
            done += wrote;
        }
        written = written && ::FlushFileBuffers(file);
        written = ::CloseHandle(file) && written;
        if (written && ::MoveFileExW(temporary.c_str(), target.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    return false;
}

QStringList removeStaleTemporaries(const QString& path) {
    const QFileInfo file(path);
    const QDir directory = file.absoluteDir();
    QStringList removed;
    const QMutexLocker locker(&inFlightMutex());
    for (const QString& entry : directory.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString candidate = directory.filePath(entry);
        // A file being written is open without sharing: it cannot be
        // removed here, and one this process is about to make is kept too.
        if (isTemporaryName(entry, file.fileName()) && !QFileInfo(candidate).isSymLink() &&
            !inFlight().contains(entry) && QFile::remove(candidate)) {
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

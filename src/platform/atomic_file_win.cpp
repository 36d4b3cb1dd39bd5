#include "common/atomic_file.h"
#include "platform/file_replace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <windows.h>

// Windows' half of common/atomic_file.h: the write through file_replace,
// the files in flight known by name.

namespace {

// The X that end temporaryTemplate's names.
constexpr qsizetype randomLength = 6;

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

/*
 * Fills a new temporary file, flushes it to the disk and only then moves it over the target, so a
 * failed write never touches the target. Each failure after the creation deletes the temporary
 * file and turns the system's error code into text for the caller.
 */
#include "platform/file_replace.h"

#include <QDir>
#include <windows.h>

namespace file_replace {
namespace {

// The system allocates the text, hence the LocalFree. A code it has no text for, say 12345, gives
// "error 12345".
QString systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length > 0 ? QString::fromWCharArray(text, int(length)).trimmed()
                                 : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message;
}

std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace

Result writeAndReplace(const QString& temporary, const QString& target, const QByteArray& bytes,
                       QString& error) {
    const std::wstring from = native(temporary);
    // Not shared while it is written: no clean-up can remove it meanwhile.
    const HANDLE file =
        CreateFileW(from.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
            // The file belongs to someone else: it is left alone and `error` stays unset.
            return Result::nameTaken;
        }
        error = systemMessage(code);
        return Result::failed;
    }
    // Takes the code as an argument, read before CloseHandle and DeleteFileW can overwrite it. The
    // handle shares nothing, so it must be closed before the delete.
    const auto discard = [&](DWORD code) {
        CloseHandle(file);
        DeleteFileW(from.c_str());
        error = systemMessage(code);
        return Result::failed;
    };
    for (qsizetype done = 0; done < bytes.size();) {
        // WriteFile counts in a DWORD: 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        const auto chunk = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.constData() + done, chunk, &written, nullptr)) {
            return discard(GetLastError());
        }
        // Without progress the loop would never end.
        if (written == 0) {
            return discard(ERROR_DISK_FULL);
        }
        done += written;
    }
    if (!FlushFileBuffers(file)) {
        return discard(GetLastError());
    }
    // Not through discard, which would close the handle a second time.
    if (!CloseHandle(file)) {
        const DWORD code = GetLastError();
        DeleteFileW(from.c_str());
        error = systemMessage(code);
        return Result::failed;
    }
    // What QSaveFile does too: the old file is replaced, never missing, and
    // the call returns once the move is on the disk.
    if (!MoveFileExW(from.c_str(), native(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(from.c_str());
        error = systemMessage(code);
        return Result::failed;
    }
    return Result::done;
}

} // namespace file_replace

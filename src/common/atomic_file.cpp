#include "common/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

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

bool makePrivateDirectory(const QString& path) {
    if (path.isEmpty() || !QDir().mkpath(path)) {
        return false;
    }
    // An existing directory is tightened too; a failure here (a directory
    // owned by someone else) does not stop the program from using it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

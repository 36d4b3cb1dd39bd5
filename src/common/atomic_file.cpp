#include "common/atomic_file.h"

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
    if (file.write(bytes) != bytes.size()) {
        const FileWriteError error = failed();
        file.cancelWriting();
        throw error;
    }
    if (!file.commit()) {
        throw failed();
    }
}

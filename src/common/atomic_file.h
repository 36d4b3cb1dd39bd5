#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces the file's whole content or, on any failure (a full disk, a
// read-only directory), leaves the previous file exactly as it was.
// Throws FileWriteError.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <string>
#include <string_view>

class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces the file's whole content or, on any failure (a full disk, a
// read-only directory), leaves the previous file exactly as it was. The
// file is readable by its owner only (0600), an existing one included: it
// holds customers' names and numbers. Throws FileWriteError.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

// As writeFileAtomically, with the system's own calls alone and nothing of
// Qt's: for a program that is ending (an exit handler), when Qt's state may
// already be gone. `path` as exitPath gives it. False when the file could
// not be written; the previous one is then left as it was.
bool writeFileAtomicallyAtExit(const std::string& path, std::string_view bytes) noexcept;
// A path as writeFileAtomicallyAtExit takes it: in the file system's
// encoding (UTF-8 on Windows).
std::string exitPath(const QString& path);
// Where a write of a file makes its new content before renaming it over the
// file: beside it, hidden, under a name no one would give a file of their own
// (".call_history.json.tmp-r8Tq2Z"). The six X are for mkstemp and its kin
// to replace with random letters and digits. The encoded form needs no Qt
// object behind it, so that a write at the very end of the process may use
// it too.
QByteArray temporaryTemplate(const QByteArray& encodedPath);
QString temporaryTemplate(const QString& path);
// Whether a directory entry has the form of temporaryTemplate(`fileName`)
// with the X replaced.
bool isTemporaryName(QStringView entry, QStringView fileName);

// Removes the temporary files that writes of `path` cut short (a program
// killed between making one and renaming it over the file) left beside it:
// names of the form above, plain files of this user. A file this process is
// writing now is kept. Returns the names removed.
QStringList removeStaleTemporaries(const QString& path);

// Creates the directory when missing and makes it the owner's only (0700).
// False when it cannot be created.
bool makePrivateDirectory(const QString& path);

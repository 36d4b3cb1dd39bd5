#pragma once

#include <QByteArray>
#include <QString>

// The system's calls behind Windows' half of an atomic write
// (common/atomic_file.h, atomic_file_win.cpp): a new file made, filled and
// flushed to the disk, then put in place of the old one in one step.
// Elsewhere the write is made with the POSIX calls (atomic_file_unix.cpp).
namespace file_replace {

enum class Result { done, nameTaken, failed };

// Creates `temporary` (only when no file has that name: nameTaken
// otherwise), writes `bytes` to it, flushes it to the disk and moves it over
// `target`. On failure the temporary file is gone and `error` says why.
Result writeAndReplace(const QString& temporary, const QString& target, const QByteArray& bytes,
                       QString& error);

} // namespace file_replace

#pragma once

#include "common/log_file.h"

#include <QLoggingCategory>
#include <QString>

// One category per log tag. The message handler prints "[Tag] text" on one
// line, so a category's name is exactly the tag shown in the console.
Q_DECLARE_LOGGING_CATEGORY(lcAppState)
Q_DECLARE_LOGGING_CATEGORY(lcWindow)
Q_DECLARE_LOGGING_CATEGORY(lcWs)
Q_DECLARE_LOGGING_CATEGORY(lcApi)
Q_DECLARE_LOGGING_CATEGORY(lcConfig)
Q_DECLARE_LOGGING_CATEGORY(lcTray)
Q_DECLARE_LOGGING_CATEGORY(lcNotification)

// Usage: TLOG(lcConfig) << "Config file found!";
#define TLOG(category) qCInfo(category).noquote().nospace()

namespace logging {

// Installs the "[Tag] text" message handler. Our own categories go to
// standard output, everything else (Qt's warnings) to standard error; both
// are flushed after each line. From here on the lines are also held for the
// log file (at most heldLines of them) until startFile() or stopFile().
void install();

// The log kept on disk for support (LogFile): from now on every line the
// handler prints goes there too, redacted alike, after the time it was
// logged; the lines held since install() first. False when the file cannot
// be opened. A file that cannot be opened or written (a read-only folder, a
// full disk) is said once on standard error, and the log goes on to the
// console alone.
bool startFile(const QString& directory, const LogFile::Limits& limits = {});
// No more lines to the file, none held: a process that is not the one to
// keep the log (a second start) lets go of what it held.
void stopFile();
constexpr int heldLines = 500;

// The API key as currently known. Every line printed through the handler has
// each occurrence of it replaced by "***": our own lines never contain it,
// but toolkit messages (network errors quoting a URL, for instance) might.
void setSecret(const QString& secret);

// The line the handler prints for a message, secret redacted.
QString format(QtMsgType type, const QMessageLogContext& context, const QString& message);

QString redact(const QString& text);

// How much of a text from outside (a caller's name, a server's reason) a log
// line quotes, and how long a line may get at all: a hostile peer must not
// fill the log.
constexpr qsizetype quotedLength = 200;
constexpr qsizetype maxLineLength = 4096;
// The text, or its first `limit` characters and "… (N characters)".
QString cut(const QString& text, qsizetype limit = quotedLength);
// The line, or as much of it as leaves room for "… (N characters)" within
// maxLineLength.
QString cutLine(const QString& line);

// An address as the log may show it: a user name or password written in it
// (sent as the server's credentials) replaced by "***".
QString withoutCredentials(const QString& url);

} // namespace logging

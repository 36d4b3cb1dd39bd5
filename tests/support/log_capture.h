/*
 * Swaps in a Qt message handler for the lifetime of an object and puts the earlier one back at its
 * end. The handler is a plain function without an object, so it finds the live capture through
 * statics. One capture may live at a time: a second would store handle() itself as _previous,
 * which would then call itself without end.
 */
#pragma once

#include "common/logging.h"

#include <QStringList>

// Collects the log lines printed while it lives, formatted exactly as the
// program prints them, and still passes them on to the console.
class LogCapture {
public:
    LogCapture() {
        // Set before the handler goes in, so the first message already finds its capture.
        _current = this;
        _previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(_previous);
        _current = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QStringList& lines() const { return _lines; }
    QStringList linesStartingWith(const QString& prefix) const {
        QStringList out;
        for (const QString& line : _lines) {
            if (line.startsWith(prefix)) {
                out << line;
            }
        }
        return out;
    }
    void clear() { _lines.clear(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (_current) {
            _current->_lines << logging::format(type, context, message);
        }
        if (_previous) {
            _previous(type, context, message);
        }
    }

    static inline LogCapture* _current = nullptr;
    static inline QtMessageHandler _previous = nullptr;
    QStringList _lines;
};

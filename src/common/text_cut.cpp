#include "common/text_cut.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace text_cut {
namespace {

// A character (a letter with its marks, an emoji with its modifiers and
// joined parts) that starts further back than this before the limit is cut
// inside after all: a run of marks that long is no text anyone reads whole,
// and the rest of the budget should not be lost to it.
constexpr qsizetype longestCharacter = 32;

} // namespace

qsizetype cutPosition(QStringView text, qsizetype limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    if (limit <= 0) {
        return 0;
    }
    qsizetype at = limit;
    if (text[at].isLowSurrogate() && text[at - 1].isHighSurrogate()) {
        --at;
    }
    // Whether `at` is a boundary depends on what comes before it and on the
    // character at it, never on anything later: the finder is given only
    // that much of a text that may be megabytes long.
    const qsizetype seen = std::min(text.size(), at + 2);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), seen);
    finder.setPosition(at);
    if (finder.isAtBoundary()) {
        return at;
    }
    const qsizetype start = finder.toPreviousBoundary();
    return start >= 0 && at - start <= longestCharacter ? start : at;
}

QString cut(const QString& text, qsizetype limit, QStringView mark) {
    if (text.size() <= limit) {
        return text;
    }
    QString out = text.left(cutPosition(text, limit));
    out.append(mark);
    return out;
}

} // namespace text_cut

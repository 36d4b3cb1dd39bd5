#pragma once

#include <QString>
#include <QStringView>

// Cutting text from outside to a length, without leaving half a character.
namespace text_cut {

// Where `text` may end when it may hold at most `limit` UTF-16 units: its
// length when it fits, otherwise a position at or before `limit` that never
// splits a surrogate pair and, where the character there started only a few
// units earlier, falls before its combining marks (or the rest of its emoji
// sequence) rather than among them.
qsizetype cutPosition(QStringView text, qsizetype limit);

// The text when it has at most `limit` units, otherwise its first ones (as
// cutPosition says) followed by `mark`.
QString cut(const QString& text, qsizetype limit, QStringView mark);

} // namespace text_cut

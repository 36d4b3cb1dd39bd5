#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

// Where the window may stand: the screens' usable areas, in logical pixels.
namespace window_placement {

// True when at least half of the window lies on one screen: a window slid
// out (or dragged nearly away) does not count, and its place is not kept.
bool standsOnScreen(const QRect& window, const QList<QRect>& areas);

// The window's position moved as little as needed to lie wholly inside the
// screen it overlaps most (the first screen when it overlaps none); a window
// larger than that screen keeps its top-left corner on it.
QPoint keptOnScreen(const QRect& window, const QList<QRect>& areas);

// The screen area a window at that place belongs to (see keptOnScreen).
QRect screenOf(const QRect& window, const QList<QRect>& areas);

} // namespace window_placement

#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

// Where the window may stand: the screens' usable areas (without the
// taskbar and panels), in logical pixels.
namespace window_placement {

// The window's first place: this far from the right edge and the top of
// the usable area.
constexpr int rightMargin = 20;
constexpr int topMargin = 60;

// True when at least half of the window lies on one screen: a window slid
// out (or dragged nearly away) does not count, and its place is not kept.
bool standsOnScreen(const QRect& window, const QList<QRect>& areas);

// The window's position moved as little as needed to lie wholly inside the
// screen it overlaps most (the first screen when it overlaps none); a window
// larger than that screen keeps its top-left corner on it.
QPoint keptOnScreen(const QRect& window, const QList<QRect>& areas);

// The screen area a window at that place belongs to (see keptOnScreen).
QRect screenOf(const QRect& window, const QList<QRect>& areas);

// The window's size on an area: `preferred`, made smaller where the area
// is, but never below `minimum`.
QSize fittedSize(const QRect& area, QSize preferred, QSize minimum);

// The window at the right edge of an area: its margins from the area's
// right edge and top, made smaller (down to `minimum`) so that it ends
// inside the area; an area too small even for that keeps its top-left
// corner on it.
QRect atRightEdge(const QRect& area, QSize preferred, QSize minimum);

} // namespace window_placement

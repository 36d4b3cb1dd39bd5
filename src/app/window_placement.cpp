/*
 * Chooses a screen by shared pixel area, then clamps a window's size and position to it, keeping
 * nothing between calls. Sizes are settled before positions, since the clamp depends on the final
 * width and height.
 */
#include "app/window_placement.h"

#include <algorithm>

namespace window_placement {

namespace {

qint64 overlap(const QRect& a, const QRect& b) {
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

} // namespace

QRect screenOf(const QRect& window, const QList<QRect>& areas) {
    QRect best = areas.value(0);
    qint64 most = 0;
    for (const QRect& area : areas) {
        // Strictly greater, so on a tie the earlier area wins; with no overlap the first stays,
        // and an empty list gives a null rectangle.
        if (const qint64 shared = overlap(window, area); shared > most) {
            most = shared;
            best = area;
        }
    }
    return best;
}

bool standsOnScreen(const QRect& window, const QList<QRect>& areas) {
    const qint64 whole = qint64(window.width()) * window.height();
    // Without `whole > 0` an empty window would pass as 0 >= 0.
    return std::any_of(areas.begin(), areas.end(),
                       [&](const QRect& area) { return whole > 0 && 2 * overlap(window, area) >= whole; });
}

QPoint keptOnScreen(const QRect& window, const QList<QRect>& areas) {
    if (areas.isEmpty()) {
        return window.topLeft();
    }
    const QRect area = screenOf(window, areas);
    // The left edge is applied last, so it wins when the window is too wide: area 0 to 300, width
    // 360 gives max(0, -60) = 0.
    const int x = std::max(area.left(), std::min(window.left(), area.left() + area.width() - window.width()));
    const int y = std::max(area.top(), std::min(window.top(), area.top() + area.height() - window.height()));
    return QPoint(x, y);
}

QSize fittedSize(const QRect& area, QSize preferred, QSize minimum) {
    return QSize(std::max(minimum.width(), std::min(preferred.width(), area.width())),
                 std::max(minimum.height(), std::min(preferred.height(), area.height())));
}

QRect atRightEdge(const QRect& area, QSize preferred, QSize minimum) {
    // The margins come off before fitting: a height of 600 leaves 540.
    const QSize size = fittedSize(area.adjusted(0, topMargin, -rightMargin, 0), preferred, minimum);
    const QRect wanted(area.left() + area.width() - rightMargin - size.width(), area.top() + topMargin,
                       size.width(), size.height());
    return QRect(keptOnScreen(wanted, {area}), size);
}

} // namespace window_placement

/*
 * Finds the screen that contains a point, or else the closest one, and derives its dots per inch
 * from the pixel ratio.
 */
#include "engine/screen_dpi.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include <cmath>
#include <cstdint>
#include <limits>

namespace lanternwick {

namespace {

// Zero inside the rectangle. For x 0 to 1919 and y 0 to 1079, the point (1922, 1083) gives 3 * 3 +
// 4 * 4 = 25. The 64-bit type keeps the squares from overflowing.
std::int64_t squaredDistance(const QRect& rect, const QPoint& point) {
  const std::int64_t dx = point.x() < rect.left()    ? rect.left() - point.x()
                          : point.x() > rect.right() ? point.x() - rect.right()
                                                     : 0;
  const std::int64_t dy = point.y() < rect.top()      ? rect.top() - point.y()
                          : point.y() > rect.bottom() ? point.y() - rect.bottom()
                                                      : 0;
  return dx * dx + dy * dy;
}

}  // namespace

int screenDpiNear(const QPoint& globalPoint) {
  QScreen* nearest = QGuiApplication::screenAt(globalPoint);
  if (nearest == nullptr) {
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (QScreen* screen : QGuiApplication::screens()) {
      const std::int64_t distance = squaredDistance(screen->geometry(), globalPoint);
      // Strictly less, so the first of equally distant screens wins.
      if (distance < best) {
        best = distance;
        nearest = screen;
      }
    }
  }
  if (nearest == nullptr) return 96;
  // A ratio of 1.25 gives 120.
  return static_cast<int>(std::lround(96.0 * nearest->devicePixelRatio()));
}

}  // namespace lanternwick

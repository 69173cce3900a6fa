/*
 * Works out window rectangles with plain arithmetic: scaling between logical and monitor pixels,
 * and fitting a window into the free area of a screen. placeOnScreens only chooses the area and
 * leaves the moving and shrinking to fitInside.
 */
#include "host/window_geometry.h"

#include <algorithm>
#include <cmath>

namespace lanternwick {
namespace {
constexpr int kBaseDpi = 96;

double scaleOf(int dpi) {
  // A dpi of zero or less counts as 96, which also keeps toDeviceIndependent from dividing by
  // zero.
  return dpi > 0 ? static_cast<double>(dpi) / kBaseDpi : 1.0;
}
}  // namespace

WindowRect scaleForDpi(const WindowRect& logical, int dpi) {
  const double scale = scaleOf(dpi);
  const auto scaled = [scale](int value) { return static_cast<int>(value * scale); };
  return {scaled(logical.x), scaled(logical.y), scaled(logical.width), scaled(logical.height)};
}

WindowRect toDeviceIndependent(const WindowRect& physical, int dpi) {
  const double scale = scaleOf(dpi);
  // Rounding makes up for the truncation in scaleForDpi: at 120 DPI an x of 10 became 12 (from
  // 12.5), and 12 / 1.25 = 9.6 gives 10 again.
  const auto unscaled = [scale](int value) { return static_cast<int>(std::lround(value / scale)); };
  return {unscaled(physical.x), unscaled(physical.y), unscaled(physical.width),
          unscaled(physical.height)};
}

WindowRect fitInside(const WindowRect& window, const WindowRect& available) {
  if (available.width <= 0 || available.height <= 0) return window;
  WindowRect fitted = window;
  fitted.width = std::min(window.width, available.width);
  fitted.height = std::min(window.height, available.height);
  // The size must be fitted first, or clamp's upper bound could fall below its lower one. With an
  // area from 0 to 1920, a window 800 wide at 1500 moves to 1120.
  fitted.x = std::clamp(window.x, available.x, available.x + available.width - fitted.width);
  fitted.y = std::clamp(window.y, available.y, available.y + available.height - fitted.height);
  return fitted;
}

WindowRect placeOnScreens(const WindowRect& window, const std::vector<WindowRect>& areas) {
  if (areas.empty()) return window;
  const auto overlap = [&window](const WindowRect& area) {
    const long long width = std::min<long long>(window.x + window.width, area.x + area.width) -
                            std::max(window.x, area.x);
    const long long height = std::min<long long>(window.y + window.height, area.y + area.height) -
                             std::max(window.y, area.y);
    // Both extents are tested, because two negative ones would multiply to a positive overlap.
    return width > 0 && height > 0 ? width * height : 0LL;
  };
  const WindowRect* best = &areas.front();
  long long bestOverlap = 0;
  for (const WindowRect& area : areas) {
    // On a tie the earlier area wins.
    if (const long long shared = overlap(area); shared > bestOverlap) {
      best = &area;
      bestOverlap = shared;
    }
  }
  return fitInside(window, *best);
}

}  // namespace lanternwick

#include "host/window_geometry.h"

#include <cmath>

namespace lanternwick {
namespace {
constexpr int kBaseDpi = 96;

double scaleOf(int dpi) {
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
  const auto unscaled = [scale](int value) { return static_cast<int>(std::lround(value / scale)); };
  return {unscaled(physical.x), unscaled(physical.y), unscaled(physical.width),
          unscaled(physical.height)};
}

}  // namespace lanternwick

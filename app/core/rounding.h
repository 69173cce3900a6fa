#pragma once

#include <cmath>
#include <cstdint>

namespace lanternwick {

// Rounds to the nearest whole number, halves away from zero (2.5 -> 3, -2.5 -> -3): the rule for
// percentiles, scores, confidence and counts everywhere in the product.
// Values outside the 64-bit range saturate and NaN gives 0, so a corrupt input cannot become
// undefined behaviour.
inline std::int64_t roundHalfAwayFromZero(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= 9223372036854775807.0) return INT64_MAX;
  if (rounded <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(rounded);
}

// The same rule at a number of decimal places, for figures shown or stored with decimals.
inline double roundToDecimals(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

}  // namespace lanternwick

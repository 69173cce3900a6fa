#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace lanternwick {

// The middle value (the mean of the two middle ones for an even count); none for no values.
inline std::optional<double> medianOf(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace lanternwick

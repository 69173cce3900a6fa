/*
 * Pure helpers that grade how much memory is still available and cut a file name from a path.
 */
#include "host/platform/system_counters.h"

namespace lanternwick {

std::int32_t memoryPressureLevel(std::uint64_t availableBytes, std::uint64_t totalBytes) {
  // 10 of 100 bytes is not below 0.1, so it gives 2.
  const double ratio = static_cast<double>(availableBytes) / static_cast<double>(totalBytes);
  if (ratio < 0.1) return 4;
  if (ratio < 0.2) return 2;
  return 1;
}

std::string processNameFromPath(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace lanternwick

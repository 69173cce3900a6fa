#pragma once

#include <string_view>

namespace lanternwick {

// Whether the active recommendations of the selected profile are all in their recommended state.
enum class OptimizationStatus { unknown, notOptimized, optimized };

inline std::string_view optimizationStatusName(OptimizationStatus status) {
  switch (status) {
    case OptimizationStatus::notOptimized:
      return "notOptimized";
    case OptimizationStatus::optimized:
      return "optimized";
    case OptimizationStatus::unknown:
      break;
  }
  return "unknown";
}

}  // namespace lanternwick

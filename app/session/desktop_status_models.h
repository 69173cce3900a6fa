#pragma once

#include "app/features/system_settings/optimization_status.h"
#include "app/features/connection_test/quick_stats.h"
#include "engine/encodable_value.h"

#include <cstddef>
#include <optional>
#include <string>

namespace lanternwick {

class AppLocalizations;

// What the tray shows: the menu's title line, its second line, and which items are enabled.
struct DesktopStatusSnapshot {
  std::string title;
  std::string detail;
  bool isTesting = false;
  bool isSessionActive = false;
  bool canOptimize = false;
  std::string menuBarText;

  // "Lanternwick — <title> — <detail>".
  std::string tooltip() const;
  // "title", "detail", "tooltip", "isTesting", "isSessionActive", "canOptimize", "menuBarText".
  EncodableMap toPlatformMessage() const;
  std::size_t hash() const;

  // Derives the status from the application's state; texts from `strings`.
  static DesktopStatusSnapshot fromAppState(const std::optional<std::string>& gameName,
                                            bool canOptimize, bool hasResult, bool sessionActive,
                                            bool isTesting, std::optional<double> liveLatencyMs,
                                            OptimizationStatus optimizationStatus,
                                            const QuickStats& quickStats,
                                            const AppLocalizations& strings);

  // The tooltip takes no part in equality.
  friend bool operator==(const DesktopStatusSnapshot&, const DesktopStatusSnapshot&) = default;
};

}  // namespace lanternwick

#pragma once

#include "app/features/connection_test/quick_stats.h"
#include "app/features/system_settings/optimization_status.h"
#include "engine/encodable_value.h"

#include <cstddef>
#include <map>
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
  // The tray menu's entries in the chosen language, by entry: "openWindow" (named as the window
  // names its first page), "runQuickTest", "testing", "boost", "undoAllChanges",
  // "toggleOverlay", "endSession", "exit".
  std::map<std::string, std::string> menuLabels = {};

  // "Lanternwick — <title> — <detail>".
  std::string tooltip() const;
  // "title", "detail", "tooltip", "isTesting", "isSessionActive", "canOptimize", "menuBarText",
  // and "menu" (the entries' labels) when there are labels.
  EncodableMap toPlatformMessage() const;
  std::size_t hash() const;

  // Derives the status from the application's state; texts from `strings`.
  static DesktopStatusSnapshot fromAppState(const std::optional<std::string>& gameName,
                                            bool canOptimize, bool hasResult, bool sessionActive,
                                            bool isTesting, std::optional<double> liveLatencyMs,
                                            OptimizationStatus optimizationStatus,
                                            const QuickStats& quickStats,
                                            const AppLocalizations& strings);

 private:
  // The status without the menu's labels.
  static DesktopStatusSnapshot statusOf(const std::optional<std::string>& gameName,
                                        bool canOptimize, bool hasResult, bool sessionActive,
                                        bool isTesting, std::optional<double> liveLatencyMs,
                                        OptimizationStatus optimizationStatus,
                                        const QuickStats& quickStats,
                                        const AppLocalizations& strings);

 public:
  // The tooltip takes no part in equality.
  friend bool operator==(const DesktopStatusSnapshot&, const DesktopStatusSnapshot&) = default;
};

}  // namespace lanternwick

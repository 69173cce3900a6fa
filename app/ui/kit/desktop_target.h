#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace lanternwick {

// A section of the window. The first eight, in this order, are the rail's order and the order
// of the Ctrl+number shortcuts; the AI Doctor is reached from its side panel and other screens.
enum class DesktopSection {
  home,
  fix,
  investigate,
  watch,
  gaming,
  thisPc,
  account,
  settings,
  aiDoctor
};

inline constexpr DesktopSection kRailSections[] = {
    DesktopSection::home,    DesktopSection::fix,     DesktopSection::investigate,
    DesktopSection::watch,   DesktopSection::gaming,  DesktopSection::thisPc,
    DesktopSection::account, DesktopSection::settings};

// A part inside a section that can be scrolled into view.
enum class DesktopPanel {
  boost,
  aiSuggestions,
  connection,
  changes,
  watchReports,
  watchIncidents,
  gamingDuringGame,
  homeFullCheck,
};

// The value's own name ("home", "thisPc", "aiDoctor"): used in telemetry, element keys and as
// the screen name of feedback reports.
std::string_view desktopSectionName(DesktopSection section);
std::string_view desktopPanelName(DesktopPanel panel);
// The section a panel belongs to.
DesktopSection desktopPanelSection(DesktopPanel panel);
// Whether the section's view scrolls the panel into view (the Watch view is given no target).
bool desktopPanelScrolls(DesktopPanel panel);

// A section with an optional panel to land on.
struct DesktopTarget {
  DesktopSection section = DesktopSection::home;
  std::optional<DesktopPanel> panel;

  static DesktopTarget home() { return {DesktopSection::home, std::nullopt}; }
  static DesktopTarget fixBoost() { return {DesktopSection::fix, DesktopPanel::boost}; }
  static DesktopTarget fixChanges() { return {DesktopSection::fix, DesktopPanel::changes}; }
  static DesktopTarget fixAiSuggestions() {
    return {DesktopSection::fix, DesktopPanel::aiSuggestions};
  }

  friend bool operator==(const DesktopTarget&, const DesktopTarget&) = default;
};

// Shows a section without a target.
using SectionSelectCallback = std::function<void(DesktopSection)>;
// Shows the target's section and keeps the target so the view lands on its panel.
using NavigateCallback = std::function<void(const DesktopTarget&)>;

// A view given no callback receives one that does nothing.
inline SectionSelectCallback orNoSelect(SectionSelectCallback callback) {
  return callback ? callback : SectionSelectCallback([](DesktopSection) {});
}
inline NavigateCallback orNoNavigate(NavigateCallback callback) {
  return callback ? callback : NavigateCallback([](const DesktopTarget&) {});
}

}  // namespace lanternwick

template <>
struct std::hash<lanternwick::DesktopTarget> {
  std::size_t operator()(const lanternwick::DesktopTarget& target) const noexcept {
    const std::size_t section = static_cast<std::size_t>(target.section);
    const std::size_t panel = target.panel ? static_cast<std::size_t>(*target.panel) + 1 : 0;
    return section * 31 + panel;
  }
};

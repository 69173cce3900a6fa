/*
 * Maps navigation sections and panels to fixed strings, and each panel to the section that holds
 * it. The functions keep no state, and the returned views point at string literals, so they stay
 * valid for the whole run.
 */
#include "app/ui/kit/desktop_target.h"

namespace lanternwick {

std::string_view desktopSectionName(DesktopSection section) {
  switch (section) {
    case DesktopSection::home:
      return "home";
    case DesktopSection::fix:
      return "fix";
    case DesktopSection::investigate:
      return "investigate";
    case DesktopSection::watch:
      return "watch";
    case DesktopSection::gaming:
      return "gaming";
    case DesktopSection::thisPc:
      return "thisPc";
    case DesktopSection::account:
      return "account";
    case DesktopSection::settings:
      return "settings";
    case DesktopSection::aiDoctor:
      return "aiDoctor";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler with
  // switch warnings on can report a newly added section that lacks a case.
  return "home";
}

std::string_view desktopPanelName(DesktopPanel panel) {
  switch (panel) {
    case DesktopPanel::boost:
      return "boost";
    case DesktopPanel::aiSuggestions:
      return "aiSuggestions";
    case DesktopPanel::connection:
      return "connection";
    case DesktopPanel::changes:
      return "changes";
    case DesktopPanel::watchReports:
      return "watchReports";
    case DesktopPanel::watchIncidents:
      return "watchIncidents";
    case DesktopPanel::gamingDuringGame:
      return "gamingDuringGame";
    case DesktopPanel::homeFullCheck:
      return "homeFullCheck";
  }
  return "boost";
}

// A new panel needs a case both here and in desktopPanelName; otherwise it falls through to home
// here and to "boost" there.
DesktopSection desktopPanelSection(DesktopPanel panel) {
  switch (panel) {
    case DesktopPanel::boost:
    case DesktopPanel::aiSuggestions:
    case DesktopPanel::connection:
    case DesktopPanel::changes:
      return DesktopSection::fix;
    case DesktopPanel::watchReports:
    case DesktopPanel::watchIncidents:
      return DesktopSection::watch;
    case DesktopPanel::gamingDuringGame:
      return DesktopSection::gaming;
    case DesktopPanel::homeFullCheck:
      return DesktopSection::home;
  }
  return DesktopSection::home;
}

bool desktopPanelScrolls(DesktopPanel panel) {
  // Scrolling is the default: a new panel scrolls unless it is excluded here by name, even if it
  // belongs to the watch section.
  return panel != DesktopPanel::watchReports && panel != DesktopPanel::watchIncidents;
}

}  // namespace lanternwick

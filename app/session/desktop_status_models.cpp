/*
 * Condenses the application's state into the few texts and flags the tray shows, and encodes them
 * for the platform channel. The status is chosen first, with a running test ahead of an active
 * session and a session ahead of the idle verdict; the localized menu labels are then added to
 * whichever status came out. Encoding derives the tooltip from title and detail, so it is not kept
 * as separate state.
 */
#include "app/session/desktop_status_models.h"

#include "app/core/rounding.h"
#include "app/core/text.h"
#include "app/l10n/generated/app_localizations.h"

#include <functional>
#include <string_view>

namespace lanternwick {
namespace {

std::string wholeNumber(double value) {
  return std::to_string(roundHalfAwayFromZero(value));
}

}  // namespace

std::string DesktopStatusSnapshot::tooltip() const {
  return "Lanternwick \u2014 " + title + " \u2014 " + detail;
}

EncodableMap DesktopStatusSnapshot::toPlatformMessage() const {
  EncodableMap map;
  map[EncodableValue("title")] = EncodableValue(title);
  map[EncodableValue("detail")] = EncodableValue(detail);
  map[EncodableValue("tooltip")] = EncodableValue(tooltip());
  map[EncodableValue("isTesting")] = EncodableValue(isTesting);
  map[EncodableValue("isSessionActive")] = EncodableValue(isSessionActive);
  map[EncodableValue("canOptimize")] = EncodableValue(canOptimize);
  map[EncodableValue("menuBarText")] = EncodableValue(menuBarText);
  // Without labels the "menu" key is left out altogether rather than sent as an empty map.
  if (!menuLabels.empty()) {
    EncodableMap menu;
    for (const auto& [entry, label] : menuLabels)
      menu[EncodableValue(entry)] = EncodableValue(label);
    map[EncodableValue("menu")] = EncodableValue(std::move(menu));
  }
  return map;
}

std::size_t DesktopStatusSnapshot::hash() const {
  std::size_t seed = 0;
  const auto combine = [&seed](std::size_t value) {
    // The shifted seed makes the result depend on order, so the same text as title or as detail
    // normally hashes differently. Whatever is mixed in must also count in equality, or equal
    // snapshots could hash apart.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  combine(std::hash<std::string>{}(title));
  combine(std::hash<std::string>{}(detail));
  combine(std::hash<bool>{}(isTesting));
  combine(std::hash<bool>{}(isSessionActive));
  combine(std::hash<bool>{}(canOptimize));
  combine(std::hash<std::string>{}(menuBarText));
  for (const auto& [entry, label] : menuLabels)
    combine(std::hash<std::string>{}(entry + "=" + label));
  return seed;
}

DesktopStatusSnapshot DesktopStatusSnapshot::fromAppState(
    const std::optional<std::string>& gameName, bool canOptimize, bool hasResult,
    bool sessionActive, bool isTesting, std::optional<double> liveLatencyMs,
    OptimizationStatus optimizationStatus, const QuickStats& quickStats,
    const AppLocalizations& strings) {
  DesktopStatusSnapshot snapshot =
      statusOf(gameName, canOptimize, hasResult, sessionActive, isTesting, liveLatencyMs,
               optimizationStatus, quickStats, strings);
  // Each return of `statusOf` leaves the labels empty, so they are filled in here once for all
  // states. The full set is sent whatever the state; the keys on the left are identifiers and stay
  // untranslated.
  snapshot.menuLabels = {
      {"openWindow", strings.trayMenuOpenPage(strings.deskNavHome())},
      {"runQuickTest", strings.trayMenuRunQuickTest()},
      {"testing", strings.trayMenuTesting()},
      {"boost", strings.trayMenuBoost()},
      {"undoAllChanges", strings.trayMenuUndoAll()},
      {"toggleOverlay", strings.trayMenuToggleOverlay()},
      {"endSession", strings.trayMenuEndSession()},
      {"exit", strings.trayMenuExit()},
  };
  return snapshot;
}

DesktopStatusSnapshot DesktopStatusSnapshot::statusOf(const std::optional<std::string>& gameName,
                                                      bool canOptimize, bool hasResult,
                                                      bool sessionActive, bool isTesting,
                                                      std::optional<double> liveLatencyMs,
                                                      OptimizationStatus optimizationStatus,
                                                      const QuickStats& quickStats,
                                                      const AppLocalizations& strings) {
  // A stored result counts even if its figures are all zero. Without one, latency, loss or
  // bandwidth must be above zero; an upload figure alone still gives the hint to run a first test.
  const bool measured = hasResult || quickStats.latencyMs > 0 || quickStats.packetLossPercent > 0 ||
                        quickStats.bandwidthMbps > 0;
  const std::string detail =
      measured
          ? strings.trayMeasurementDetail(
                roundHalfAwayFromZero(quickStats.latencyMs), wholeNumber(quickStats.bandwidthMbps),
                wholeNumber(quickStats.uploadMbps), quickStats.bufferbloatGrade.value_or("\u2014"))
          : strings.trayRunBaselineHint();
  // Empty during a test and when there is no live reading above zero; a reading of 23.6 gives "24
  // ms".
  const std::string menuBarText = !isTesting && liveLatencyMs && *liveLatencyMs > 0
                                      ? wholeNumber(*liveLatencyMs) + " ms"
                                      : std::string();

  // Comes before the session case, so a test run during a session shows the testing texts while
  // the session flag stays set. Optimizing is reported as unavailable whatever the caller passed.
  if (isTesting) {
    return {strings.trayTestingTitle(),
            strings.trayTestingDetail(),
            true,
            sessionActive,
            false,
            std::string(),
            {}};
  }
  if (sessionActive) {
    // A name made only of spaces trims to nothing and gets the general session title, as a missing
    // name does.
    const std::string name = gameName ? text::trimmed(*gameName) : std::string();
    return {name.empty() ? strings.trayGamingSessionActive() : strings.trayNamedSession(name),
            detail,
            false,
            true,
            canOptimize,
            menuBarText,
            {}};
  }
  const auto& grade = quickStats.bufferbloatGrade;
  // The limits are inclusive: 1 % loss or 80 ms is enough on its own, while 79 ms with 0.5 % loss
  // and grade "C" is not poor. A missing grade equals neither letter, so it never makes the
  // connection poor.
  const bool poor = quickStats.packetLossPercent >= 1 || quickStats.latencyMs >= 80 ||
                    grade == "D" || grade == "F";
  std::string title;
  // Poor figures outrank the optimized status: an optimized connection at 95 ms still needs
  // attention. Asking for `measured` as well matters when only a grade is present: "F" with no
  // result and zero figures falls through to waiting for the first test.
  if (measured && poor) {
    title = strings.trayNeedsAttention();
  } else if (measured && optimizationStatus == OptimizationStatus::optimized) {
    title = strings.trayOptimized();
  } else if (measured) {
    title = strings.trayHealthy();
  } else {
    title = strings.trayWaitingFirstTest();
  }
  return {title, detail, false, false, canOptimize, menuBarText, {}};
}

}  // namespace lanternwick

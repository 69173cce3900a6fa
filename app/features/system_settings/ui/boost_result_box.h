#pragma once

#include "app/features/system_settings/boost_models.h"

#include <QWidget>

#include <functional>

namespace lanternwick {

class AppLocalizations;

// What the result box's buttons do; an empty one shows as unavailable.
struct BoostResultActions {
  std::function<void()> turnOffShaper;
  std::function<void()> openRouterGuide;
  std::function<void()> relaunchForMore;
};
// The box headed "Last Boost" with what the run did: its before-and-after reading and verdict
// (or that it could not measure), the Shaper that did not help, failed items, and the relaunch
// for the items that need administrator rights. None when there is nothing to say.
QWidget* boostResultBox(const AppLocalizations& strings, const BoostRun& run,
                        BoostResultActions actions);

}  // namespace lanternwick

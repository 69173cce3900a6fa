/*
 * Serves the administrator-permission flows by forwarding to the application, and works out for
 * itself only whether the boost plan holds a selected tweak.
 */
#include "app/session/views/elevation_view.h"

#include "app/features/system_settings/optimization_controller.h"
#include "app/session/app_controller.h"

#include <algorithm>
#include <utility>

namespace lanternwick {

ElevationView::ElevationView(AppController& app, OptimizationController& optimization)
    : app_(app), optimization_(optimization) {}

TargetPlatform ElevationView::platform() const {
  return app_.platform().system();
}

QCoro::Task<bool> ElevationView::refreshElevation() {
  return app_.refreshElevation();
}

bool ElevationView::alwaysRunAsAdmin() const {
  return app_.alwaysRunAsAdmin();
}

QCoro::Task<void> ElevationView::setAlwaysRunAsAdmin(bool enabled) {
  return app_.setAlwaysRunAsAdmin(enabled);
}

QCoro::Task<bool> ElevationView::relaunchElevated(std::optional<std::string> intent) {
  return app_.relaunchElevated(std::move(intent));
}

bool ElevationView::elevationCancelled() const {
  return app_.elevationCancelled();
}

bool ElevationView::elevationSaveFailed() const {
  return app_.elevationSaveFailed();
}

// An entry must be both checked and a tweak: a plan with an unchecked tweak and a checked item of
// another kind gives false, as does an empty plan. The plan is read on each call, so the answer
// follows the current selection.
bool ElevationView::boostPlanHasTweaks() {
  const auto plan = optimization_.boost().plan();
  return std::any_of(plan.begin(), plan.end(), [](const auto& entry) {
    return entry.checked && entry.item.kind == BoostItemKind::tweak;
  });
}

}  // namespace lanternwick

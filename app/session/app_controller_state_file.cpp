// The state file: what the controller keeps in "app-state.json", saved and loaded whole.
#include "app/session/app_controller.h"

#include "app/features/monitoring/monitoring_components.h"
#include "app/features/system_settings/system_settings_components.h"

#include <algorithm>

namespace lanternwick {

// Reports a failed save and does not pass it on, which lets callers start it in the background.
// `_saveStateOrThrow` is the form that lets the failure through.
QCoro::Task<void> AppController::_saveState() {
  try {
    co_await _saveStateOrThrow();
  } catch (...) {
    reportError(std::current_exception(), Json{{"operation", "save_state"}});
  }
}

QCoro::Task<void> AppController::_saveStateOrThrow() {
  // The state is gathered before the write starts, so a change made during the write waits for the
  // next save.
  co_await appState_->save(gatherPersistedState());
}

// Collects the state from the parts that own it. The file is written whole, so a value left out
// here is gone after the next save; a new field needs its line here and in `_loadState`.
PersistedAppState AppController::gatherPersistedState() const {
  PersistedAppState s;
  copySettings(settings_, s, SettingsFile::state);
  s.firstUseWarningAccepted = firstUseWarningAccepted_;
  s.customSettingIds = customSettingIds_;
  s.gamingModeEnabled = gamingModeEnabled_;
  s.selectedProfile = selectedProfile_;
  s.speedHistory = legacySamples_;
  s.operationTimeline = operationTimeline_;
  s.lastBenchmark = lastBenchmark_;
  s.sessionHistory = gaming_->sessionHistory();
  if (const auto& snapshot = systemSettings_->powerPlan->cpuPowerSnapshot()) {
    s.cpuPowerSnapshot = snapshot->toJson();
  }
  s.lastSmartCareScan = deviceCare_.lastSmartCareScan;
  // Without a brand, both fields keep their empty defaults.
  if (reportBrand_) {
    s.reportBrandName = reportBrand_->name();
    s.reportBrandLogoUrl = reportBrand_->logoUrl();
  }
  s.lastStorageInsight = storage_->lastStorageInsight();
  s.livePingTarget = monitoringServices_->pingMonitor->target();
  s.pendingOptimizationReview = pendingOptimizationReview_;
  return s;
}

QCoro::Task<void> AppController::_loadState() {
  const auto loaded = co_await appState_->load();
  if (loaded) {
    const PersistedAppState& s = *loaded;
    copySettings(s, settings_, SettingsFile::state);
    firstUseWarningAccepted_ = s.firstUseWarningAccepted;
    gamingModeEnabled_ = s.gamingModeEnabled;
    selectedProfile_ = s.selectedProfile;
    // Keeps the first of each id in the file's order: a, b, a loads as a, b. Clearing first keeps
    // a repeated load from adding to the old list.
    customSettingIds_.clear();
    for (const auto& id : s.customSettingIds) {
      if (std::find(customSettingIds_.begin(), customSettingIds_.end(), id) ==
          customSettingIds_.end()) {
        customSettingIds_.push_back(id);
      }
    }
    legacySamples_ = s.speedHistory;
    operationTimeline_ = s.operationTimeline;
    lastBenchmark_ = s.lastBenchmark;
    deviceCare_.lastSmartCareScan = s.lastSmartCareScan;
    storage_->adoptInsight(s.lastStorageInsight);
    gaming_->adoptHistory(s.sessionHistory);

    // Comes after `copySettings`, so the main program learns the loaded choice.
    startBackground(_applyCloseToTray());

    monitoringServices_->pingMonitor->setTarget(s.livePingTarget);
    pendingOptimizationReview_ = s.pendingOptimizationReview;
    systemSettings_->powerPlan->adoptCpuSnapshot(s.cpuPowerSnapshot);
    reportBrand_ = ReportBrand::create(s.reportBrandName.value_or(""), s.reportBrandLogoUrl);

    // The last sample stands in as the connection test's result; `back()` must not be called on an
    // empty list.
    if (!legacySamples_.empty()) {
      connectionTest_->adoptLegacySample(legacySamples_.back());
    }
    _recomputeHealthScore();
  } else {
    // A first start: the main program learns the defaults too, so it asks on the first close
    // instead of hiding to the tray without a word.
    startBackground(_applyCloseToTray());
  }
  // Set on a first start too, but not when `load()` throws.
  stateLoaded_ = true;
}

}  // namespace lanternwick

#include "app/session/app_controller.h"
#include "app/session/app_controller_support.h"

namespace lanternwick {

AppPreferences AppController::portablePreferences() const {
  AppPreferences p;
  p.selectedProfile = std::string(profileTypeName(selectedProfile_));
  p.showOnlyChanges = showOnlyChanges_;
  p.autoOptimizeOnGameDetect = autoOptimizeOnGameDetect_;
  p.autoSuspendProcesses = autoSuspendProcesses_;
  p.autoPowerPlan = autoPowerPlan_;
  p.telemetryEnabled = telemetryEnabled_;
  p.contributeAnonymousResults = contributeAnonymousResults_;
  p.notifyNetworkChanges = notifyNetworkChanges_;
  p.notifyConnectionDegraded = notifyConnectionDegraded_;
  p.notifyTestComplete = notifyTestComplete_;
  p.runTestOnLaunch = runTestOnLaunch_;
  p.confirmBeforeOptimization = confirmBeforeOptimization_;
  p.reduceMotion = reduceMotion_;
  p.compactLayout = compactLayout_;
  p.speedTestMaxConnections = speedTestMaxConnections_;
  p.speedTestDurationSeconds = speedTestDurationSeconds_;
  p.speedTestAdaptive = speedTestAdaptive_;
  return p;
}

bool AppController::canSyncPreferences() const {
  return env_.profileSettings && env_.profileSettings->isConfigured();
}

QCoro::Task<void> AppController::syncProfilePreferences() {
  if (!canSyncPreferences() || preferencesSyncing_) co_return;
  preferencesSyncing_ = true;
  _safeNotify();
  std::exception_ptr failure;
  try {
    const auto result = co_await env_.profileSettings->load();
    if (!result || !result->exists) {
      co_await _pushProfilePreferences();
    } else {
      // The account's copy wins whenever it exists.
      co_await _applyPortablePreferences(result->settings);
      preferencesSyncedAt_ = result->updatedAt.value_or(DateTime::utc(clock_.now()));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  preferencesSyncing_ = false;
  _safeNotify();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AppController::_pushProfilePreferences() {
  if (!canSyncPreferences()) co_return;
  // The settings as they are now; the upload waits for the ones before it.
  auto step = [this, preferences = portablePreferences()] { return pushStep(preferences); };
  co_await preferencePushChain_.run(std::move(step));
}

QCoro::Task<void> AppController::pushStep(AppPreferences preferences) {
  const auto result = co_await env_.profileSettings->save(std::move(preferences));
  if (result) {
    preferencesSyncedAt_ = result->updatedAt.value_or(DateTime::utc(clock_.now()));
    _safeNotify();
  }
}

QCoro::Task<void> AppController::_applyPortablePreferences(AppPreferences p) {
  selectedProfile_ = profileTypeFromName(p.selectedProfile).value_or(ProfileType::gaming);
  showOnlyChanges_ = p.showOnlyChanges;
  notifyNetworkChanges_ = p.notifyNetworkChanges;
  notifyConnectionDegraded_ = p.notifyConnectionDegraded;
  notifyTestComplete_ = p.notifyTestComplete;
  runTestOnLaunch_ = p.runTestOnLaunch;
  confirmBeforeOptimization_ = p.confirmBeforeOptimization;
  reduceMotion_ = p.reduceMotion;
  compactLayout_ = p.compactLayout;
  speedTestMaxConnections_ = p.speedTestMaxConnections;
  speedTestDurationSeconds_ = p.speedTestDurationSeconds;
  speedTestAdaptive_ = p.speedTestAdaptive;
  // The automatic switches stay as the user set them on this computer.

  const bool telemetry = betaFeaturesEnabled_ ? true : p.telemetryEnabled;
  co_await env_.telemetry->setEnabled(telemetry);
  telemetryEnabled_ = telemetry;
  if (env_.performanceMonitor) env_.performanceMonitor->setDiagnostics(telemetry);
  co_await _enforceBetaTelemetry();

  contributeAnonymousResults_ = p.contributeAnonymousResults;
  // Kept on this computer too, so the choice holds after a restart without an account.
  if (env_.anonymousResults) {
    co_await env_.anonymousResults->setContributeAnonymousResults(contributeAnonymousResults_);
  }
  co_await _saveState();
}

QCoro::Task<void> AppController::_enforceBetaTelemetry() {
  if (!betaFeaturesEnabled_) co_return;
  try {
    co_await env_.telemetry->setEnabled(true);
    telemetryEnabled_ = true;
    if (env_.performanceMonitor) {
      env_.performanceMonitor->setDiagnostics(true);
      co_await env_.performanceMonitor->setSharing(true);
    }
  } catch (...) {
    betaFeaturesEnabled_ = false;
    throw;
  }
}

void AppController::_updatePortablePreference(const std::function<void()>& change) {
  change();
  startBackground(_saveState());
  startBackground(_pushProfilePreferences());
  _safeNotify();
}

void AppController::setRunTestOnLaunch(bool value) {
  _updatePortablePreference([this, value] { runTestOnLaunch_ = value; });
}

void AppController::setCompactLayout(bool value) {
  _updatePortablePreference([this, value] { compactLayout_ = value; });
}

void AppController::setReduceMotion(bool value) {
  _updatePortablePreference([this, value] { reduceMotion_ = value; });
}

void AppController::setNotifyConnectionDegraded(bool value) {
  _updatePortablePreference([this, value] { notifyConnectionDegraded_ = value; });
}

void AppController::setConfirmBeforeOptimization(bool value) {
  _updatePortablePreference([this, value] { confirmBeforeOptimization_ = value; });
}

void AppController::setAutoSuspend(bool value) {
  _updatePortablePreference([this, value] { autoSuspendProcesses_ = value; });
}

void AppController::setAutoPowerPlan(bool value) {
  _updatePortablePreference([this, value] { autoPowerPlan_ = value; });
}

void AppController::setContributeAnonymousResults(bool value) {
  contributeAnonymousResults_ = value;
  // The state file has no key for it, so the choice is kept in its own file as well.
  if (env_.anonymousResults) {
    startBackground(env_.anonymousResults->setContributeAnonymousResults(value));
  }
  startBackground(_saveState());
  startBackground(_pushProfilePreferences());
  _safeNotify();
}

QCoro::Task<void> AppController::setTelemetryEnabled(bool value) {
  const bool enabled = betaFeaturesEnabled_ ? true : value;
  co_await env_.telemetry->setEnabled(enabled);
  telemetryEnabled_ = enabled;
  if (env_.performanceMonitor) env_.performanceMonitor->setDiagnostics(enabled);
  startBackground(_saveState());
  startBackground(_pushProfilePreferences());
  _safeNotify();
}

QCoro::Task<void> AppController::setPerformanceSharingEnabled(bool value) {
  const bool enabled = betaFeaturesEnabled_ ? true : value;
  if (env_.performanceMonitor) co_await env_.performanceMonitor->setSharing(enabled);
}

QCoro::Task<void> AppController::setBetaFeaturesEnabled(bool value) {
  betaFeaturesEnabled_ = value;
  if (value) telemetryEnabled_ = true;
  _safeNotify();
  try {
    co_await _enforceBetaTelemetry();
  } catch (...) {
    betaFeaturesEnabled_ = false;
    lastError_ = "Beta diagnostics could not be enabled: " + errorText(std::current_exception());
  }
  co_await _saveState();
  startBackground(_pushProfilePreferences());
  _safeNotify();
}

}  // namespace lanternwick

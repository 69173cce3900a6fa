/*
 * Keeps the account's copy of the settings and this computer's in step. A sync applies the
 * account's copy when there is one and otherwise uploads the local settings. The setters for kept
 * settings change `settings_`, then start a state file save and an upload in the background, and
 * tell the listeners. Uploads run through `preferencePushChain_`, each with the settings as they
 * stood when it was asked for. Telemetry and sharing also pass through their services, and the
 * beta switch forces both on.
 */
#include "app/session/app_controller.h"
#include "app/session/app_controller_support.h"

namespace lanternwick {

// The profile is no row of the settings table, so it is written by name here and `copySettings`
// fills in the rest.
AppPreferences AppController::portablePreferences() const {
  AppPreferences p;
  p.selectedProfile = std::string(profileTypeName(selectedProfile_));
  copySettings(settings_, p, SettingsFile::account);
  return p;
}

bool AppController::canSyncPreferences() const {
  return env_.profileSettings && env_.profileSettings->isConfigured();
}

QCoro::Task<void> AppController::syncProfilePreferences() {
  // The flag is set before the first wait, so two syncs never overlap. A call made during a sync
  // returns at once and does not wait for it.
  if (!canSyncPreferences() || preferencesSyncing_) co_return;
  preferencesSyncing_ = true;
  _safeNotify();
  // The exception is held back until the flag is cleared and the listeners are told; otherwise a
  // failed sync would block each later one.
  std::exception_ptr failure;
  try {
    const auto result = co_await env_.profileSettings->load();
    // No answer is treated like an account without saved settings: the local ones are uploaded,
    // and `pushStep` sets the sync time.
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

// Takes the preferences by value, so the coroutine owns them while the save is in flight, whatever
// becomes of the step that passed them. An empty answer leaves the earlier sync time in place.
QCoro::Task<void> AppController::pushStep(AppPreferences preferences) {
  const auto result = co_await env_.profileSettings->save(std::move(preferences));
  if (result) {
    preferencesSyncedAt_ = result->updatedAt.value_or(DateTime::utc(clock_.now()));
    _safeNotify();
  }
}

QCoro::Task<void> AppController::_applyPortablePreferences(AppPreferences p) {
  // A profile name this program does not know becomes gaming.
  selectedProfile_ = profileTypeFromName(p.selectedProfile).value_or(ProfileType::gaming);
  // The automatic switches stay as the user set them on this computer; telemetry and the
  // anonymous results are applied below, through their services.
  copySettings(p, settings_, SettingsFile::account, /*pulling=*/true);

  // Beta features override the account: with them on, a pulled `telemetryEnabled` of false still
  // gives true.
  const bool telemetry = settings_.betaFeaturesEnabled ? true : p.telemetryEnabled;
  co_await env_.telemetry->setEnabled(telemetry);
  settings_.telemetryEnabled = telemetry;
  if (env_.performanceMonitor) env_.performanceMonitor->setDiagnostics(telemetry);
  co_await _enforceBetaTelemetry();

  settings_.contributeAnonymousResults = p.contributeAnonymousResults;
  // Kept on this computer too, so the choice holds after a restart without an account.
  if (env_.anonymousResults) {
    const bool contribute = settings_.contributeAnonymousResults;
    co_await env_.anonymousResults->setContributeAnonymousResults(contribute);
  }
  co_await _saveState();
}

// Turns telemetry and sharing on while beta features are on, and does nothing otherwise. A failure
// switches beta off before it is passed on, so the switch does not stay on without its
// diagnostics.
QCoro::Task<void> AppController::_enforceBetaTelemetry() {
  if (!settings_.betaFeaturesEnabled) co_return;
  try {
    co_await env_.telemetry->setEnabled(true);
    settings_.telemetryEnabled = true;
    if (env_.performanceMonitor) {
      env_.performanceMonitor->setDiagnostics(true);
      co_await env_.performanceMonitor->setSharing(true);
    }
  } catch (...) {
    settings_.betaFeaturesEnabled = false;
    throw;
  }
}

// The shared path of the plain setters, which name their field by member pointer. The value is
// written first because both the save and the upload read `settings_`.
void AppController::_updatePortablePreference(bool Settings::*setting, bool value) {
  settings_.*setting = value;
  startBackground(_saveState());
  startBackground(_pushProfilePreferences());
  _safeNotify(Change::settings);
}

void AppController::setRunTestOnLaunch(bool value) {
  _updatePortablePreference(&Settings::runTestOnLaunch, value);
}

void AppController::setCompactLayout(bool value) {
  _updatePortablePreference(&Settings::compactLayout, value);
}

void AppController::setReduceMotion(bool value) {
  _updatePortablePreference(&Settings::reduceMotion, value);
}

void AppController::setNotifyConnectionDegraded(bool value) {
  _updatePortablePreference(&Settings::notifyConnectionDegraded, value);
}

void AppController::setConfirmBeforeOptimization(bool value) {
  _updatePortablePreference(&Settings::confirmBeforeOptimization, value);
}

void AppController::setAutoSuspend(bool value) {
  _updatePortablePreference(&Settings::autoSuspendProcesses, value);
}

void AppController::setAutoPowerPlan(bool value) {
  _updatePortablePreference(&Settings::autoPowerPlan, value);
}

void AppController::setContributeAnonymousResults(bool value) {
  settings_.contributeAnonymousResults = value;
  // The state file has no key for it, so the choice is kept in its own file as well.
  if (env_.anonymousResults) {
    startBackground(env_.anonymousResults->setContributeAnonymousResults(value));
  }
  startBackground(_saveState());
  startBackground(_pushProfilePreferences());
  _safeNotify(Change::settings);
}

QCoro::Task<void> AppController::setTelemetryEnabled(bool value) {
  const bool enabled = settings_.betaFeaturesEnabled ? true : value;
  // The service goes first: if it throws, the setting, the file and the account keep the old
  // value.
  co_await env_.telemetry->setEnabled(enabled);
  settings_.telemetryEnabled = enabled;
  if (env_.performanceMonitor) env_.performanceMonitor->setDiagnostics(enabled);
  startBackground(_saveState());
  startBackground(_pushProfilePreferences());
  _safeNotify(Change::settings);
}

// Sharing has no field in `settings_` here, so nothing is saved or uploaded; without a performance
// monitor the call has no effect.
QCoro::Task<void> AppController::setPerformanceSharingEnabled(bool value) {
  const bool enabled = settings_.betaFeaturesEnabled ? true : value;
  if (env_.performanceMonitor) co_await env_.performanceMonitor->setSharing(enabled);
}

// The switch changes before the services are asked, so the listeners see it at once. Turning it
// off leaves telemetry as it was, since `_enforceBetaTelemetry` then returns straight away. A
// failure ends up in `lastError_` and is not thrown to the caller.
QCoro::Task<void> AppController::setBetaFeaturesEnabled(bool value) {
  settings_.betaFeaturesEnabled = value;
  if (value) settings_.telemetryEnabled = true;
  _safeNotify();
  try {
    co_await _enforceBetaTelemetry();
  } catch (...) {
    settings_.betaFeaturesEnabled = false;
    lastError_ = "Beta diagnostics could not be enabled: " + errorText(std::current_exception());
  }
  // Reached after a failure too, so the file gets the switch as it ended up.
  co_await _saveState();
  startBackground(_pushProfilePreferences());
  _safeNotify();
}

const std::vector<GamingSessionReport>& AppController::sessionHistory() const {
  return gaming_->sessionHistory();
}

const std::optional<std::string>& AppController::pendingOptimizationReview() const {
  return pendingOptimizationReview_;
}

}  // namespace lanternwick

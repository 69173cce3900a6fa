// The controller's optimisation members: what the optimisation controller and Boost ask of the
// application, the timeline, the traffic features' ledger sessions and their undo.
#include "app/core/text.h"
#include "app/features/diagnostics/diagnostics_components.h"
#include "app/features/monitoring/monitoring_components.h"
#include "app/session/app_controller.h"

#include "app/core/background_work.h"
#include "app/features/traffic_control/traffic_control_controller.h"
#include "app/features/traffic_control/upload_shaper.h"
#include "app/l10n/app_strings.h"

#include <QSysInfo>

#include <algorithm>

namespace lanternwick {

// Hooks that need the controller capture it and read its state when called, not when built, so a
// later change of profile or settings is seen. They must not be called after the controller is
// gone.
OptimizationHooks AppController::optimizationHooks() {
  OptimizationHooks h;
  h.notify = [this] { _safeNotify(); };
  h.telemetry = [this](std::string name, Json properties, std::string severity) {
    sendEvent(std::move(name), std::move(properties), std::move(severity));
  };
  h.reportError = [this](std::exception_ptr error, Json context) {
    reportError(std::move(error), std::move(context));
  };
  h.windowsTarget = [this] { return platform().windows(); };
  h.firstUseAccepted = [this] { return firstUseWarningAccepted_; };
  h.platformMessage = [] { return appStringsForSystemLocale()->winCmdApplyOnlyWindows(); };
  h.selectedProfile = [this] { return selectedProfile_; };
  h.customSettingIds = [this] { return customSettingIds_; };
  h.refreshElevation = [this] { return refreshElevation(); };
  h.connectionSurvived = [this] { return _connectionSurvivedOptimization(); };
  // Does nothing without a connection monitor, as does the resume hook below; the two are meant to
  // be called as a pair.
  h.suspendMonitoring = [this] {
    if (monitoringServices_->connectionMonitor)
      monitoringServices_->connectionMonitor->suspendForMeasurement();
  };
  h.resumeMonitoring = [this] {
    if (monitoringServices_->connectionMonitor)
      monitoringServices_->connectionMonitor->resumeAfterMeasurement();
  };
  h.recordOperation = [this](OptimizationOperation operation) {
    _recordOperation(std::move(operation));
  };
  h.saveState = [this] { return _saveState(); };
  h.lastError = [this] { return lastError_; };
  h.setLastError = [this](std::optional<UserFailure> failure) { lastError_ = std::move(failure); };
  h.clearPendingReview = [this] { pendingOptimizationReview_.reset(); };
  // The same four keys that liveSessions can list; keep both places in step.
  h.isSessionKey = [](const std::string& key) {
    return key == "shaper" || key == "uploadHogs" || key == "appPriorities" ||
           key == "connectionPriority";
  };
  h.undoSession = [this](ChangeEntry entry) { return trafficControl_->undoSession(entry.key); };
  h.liveSessions = [this](const ChangeLedger& ledger) { return liveSessions(ledger); };
  h.trafficRecoveryPending = [this] {
    return trafficControl_->adaptiveTraffic().recoveryPending();
  };
  return h;
}

BoostHostHooks AppController::boostHostHooks() {
  BoostHostHooks h;
  h.isElevated = [this] { return elevation_.elevated; };
  h.hasSpeedTest = [this] {
    const auto last = lastResult();
    return last && last->uploadMbps > 0;
  };
  // Three answers: nullopt while the helper's status has not been learned, false when it is known
  // that there is none, otherwise whether the helper is enabled.
  h.helperAvailable = [this]() -> std::optional<bool> {
    const TrafficControlController& traffic = *trafficControl_;
    if (!traffic.helperStatusKnown()) return std::nullopt;
    if (!traffic.helperStatus()) return false;
    return traffic.helperStatus()->enabled;
  };
  // Letter case is ignored: "Ethernet" gives true and "Wi-Fi" gives false. A missing test or
  // interface type, or a type not listed here, gives nullopt rather than a guess.
  h.isWired = [this]() -> std::optional<bool> {
    const auto last = lastResult();
    if (!last || !last->context.interfaceType) return std::nullopt;
    std::string type = *last->context.interfaceType;
    type = text::asciiLower(type);
    if (type == "ethernet" || type == "wired") return true;
    if (type == "wifi" || type == "wi-fi" || type == "cellular") return false;
    return std::nullopt;
  };
  // The latency added by upload load: 85 ms loaded against 20 ms idle gives 65. The result is
  // negative if the loaded figure was the lower one.
  h.lastUploadRise = [this]() -> std::optional<double> {
    const auto last = lastResult();
    if (!last) return std::nullopt;
    return last->loadedLatencyUpMs - last->idleLatencyMs;
  };
  h.shaperRunning = [this] { return trafficControl_->uploadShaper().running(); };
  // nullopt means the shaper runs; text means it does not. Success is judged by running() after
  // the start. A failure with code "busy" and message "in use" gives "busy: in use", one without a
  // code gives the message alone, and no recorded failure gives "other".
  h.startShaper = [this]() -> QCoro::Task<std::optional<std::string>> {
    auto& shaper = trafficControl_->uploadShaper();
    co_await shaper.start();
    if (shaper.running()) co_return std::nullopt;
    // The code first, so Boost's item says it in the window's language.
    const auto& failure = shaper.failure();
    if (!failure) co_return std::string("other");
    co_return failure->code.empty() ? failure->message : failure->code + ": " + failure->message;
  };
  h.stopShaper = [this](bool remember) -> QCoro::Task<void> {
    co_await trafficControl_->uploadShaper().stop(false, remember);
  };
  h.cappedApps = [this] { return trafficControl_->uploadShaper().settings().alwaysLimit(); };
  // nullopt means the change was saved. Only the always-limit switch is set in the changes, on top
  // of the current settings. If saving fails, switching on returns the reason as it is, while
  // switching off passes it through uploadHogsNotSaved first.
  h.setUploadHogs = [this](bool on) -> QCoro::Task<std::optional<std::string>> {
    auto& shaper = trafficControl_->uploadShaper();
    UploadLimitSettings::Changes changes;
    changes.alwaysLimitEnabled = on;
    const auto unsaved = co_await shaper.updateSettingsSaved(shaper.settings().copyWith(changes));
    if (!unsaved) co_return std::nullopt;
    co_return std::optional<std::string>(on ? *unsaved : uploadHogsNotSaved(*unsaved));
  };
  h.uploadHogsOn = [this] {
    return trafficControl_->uploadShaper().settings().alwaysLimitEnabled();
  };
  h.measureUploadLag = [this] { return measureUploadLag(); };
  h.isBusy = [this] {
    return isTesting() || isOptimizing() || queueLocatorGroup_->isLocatingQueue();
  };
  // A kernel version of "10.0.22631" splits into three parts, and the third makes the ending "
  // (Build 22631)" for windowsBuildOf to read. Other systems and shorter versions give nullopt.
  h.windowsBuild = []() -> std::optional<int> {
    // The system's version text in its usual form, "<product> (Build <n>)"; the kernel version
    // is "10.0.<build>" on Windows.
    const QStringList parts = QSysInfo::kernelVersion().split(QLatin1Char('.'));
    if (QSysInfo::productType() != QStringLiteral("windows") || parts.size() < 3)
      return std::nullopt;
    const QString text =
        QSysInfo::prettyProductName() + QStringLiteral(" (Build ") + parts[2] + QStringLiteral(")");
    return windowsBuildOf(text.toStdString());
  };
  return h;
}

// The check is created on first use and kept for later runs. Background monitoring is suspended
// while it runs, so the two do not measure at once.
QCoro::Task<std::optional<UploadLagReading>> AppController::measureUploadLag() {
  if (!diagnosticsServices_->uploadLagCheck)
    diagnosticsServices_->uploadLagCheck = factory_->uploadLagCheck();
  if (monitoringServices_->connectionMonitor)
    monitoringServices_->connectionMonitor->suspendForMeasurement();
  std::optional<UploadLagReading> reading;
  std::exception_ptr failure;
  try {
    reading = co_await diagnosticsServices_->uploadLagCheck->run();
  } catch (...) {
    // Held until monitoring has resumed, then thrown again to the caller. Leaving directly from
    // the wait would keep the monitor suspended.
    failure = std::current_exception();
  }
  if (monitoringServices_->connectionMonitor)
    monitoringServices_->connectionMonitor->resumeAfterMeasurement();
  if (failure) std::rethrow_exception(failure);
  co_return reading;
}

// Puts the operation at the front of the timeline, newest first, and drops the oldest once there
// are more than 100. A failed restore is sent as "optimization_restore.failed" with severity
// "error", a successful optimisation as "optimization.completed" with "info".
void AppController::_recordOperation(OptimizationOperation operation) {
  OperationEvent event;
  event.type = operation.restore ? OperationType::restore : OperationType::optimize;
  event.result = operation.success ? OperationResult::success : OperationResult::failure;
  event.startedAt = operation.startedAt;
  event.durationMs = operation.durationMs;
  event.errorCode = operation.errorCode;
  event.errorMessage = operation.errorMessage;
  event.details = operation.details;
  operationTimeline_.insert(operationTimeline_.begin(), event);
  if (operationTimeline_.size() > 100) operationTimeline_.resize(100);
  Json properties{{"durationMs", event.durationMs},
                  {"profile", std::string(profileTypeName(selectedProfile_))}};
  if (event.errorCode) properties["errorCode"] = *event.errorCode;
  sendEvent(std::string(operation.restore ? "optimization_restore" : "optimization") +
                (operation.success ? ".completed" : ".failed"),
            std::move(properties), operation.success ? "info" : "error");
}

QCoro::Task<void> AppController::optimizeNow(std::vector<SettingRecommendation> recommendations,
                                             std::optional<std::string> trigger) {
  co_await optimization_->optimizeNow(std::move(recommendations), std::move(trigger));
}

// The flag is set at once and the save runs in the background, so the caller does not wait for it.
// The gaming host reads the same flag before it prepares a session.
void AppController::acceptFirstUseWarning() {
  firstUseWarningAccepted_ = true;
  startBackground(_saveState());
  _safeNotify();
}

// A custom profile with no chosen settings has nothing to apply. Elevation is not part of this
// answer.
bool AppController::canApplySystemChanges() const {
  return platform().windows() && !isOptimizing() &&
         !(selectedProfile_ == ProfileType::custom && customSettingIds_.empty());
}

// Builds the current state of the traffic features for comparison with the ledger. Inactive
// features are listed too, with their active flag false.
std::vector<std::pair<std::string, LiveSession>> AppController::liveSessions(
    const ChangeLedger& ledger) {
  const auto& shaper = trafficControl_->uploadShaper();
  const ChangeEntry* hogs = ledger.find("uploadHogs");
  const bool hogsFromBoost = hogs && hogs->live() && OptimizationController::isBoostChange(*hogs);
  std::vector<std::pair<std::string, LiveSession>> sessions;
  sessions.emplace_back("shaper", LiveSession{shaper.running(), ChangeEntrySource::shaper, false,
                                              ChangeKind::session});
  // The switch must be on in either case. With it on and the shaper stopped, a live ledger entry
  // made by Boost still counts as active; without that entry, the shaper must be running and have
  // capped at least one app.
  const bool hogsActive = shaper.settings().alwaysLimitEnabled() &&
                          ((shaper.running() && !shaper.capped().empty()) || hogsFromBoost);
  sessions.emplace_back(
      "uploadHogs", LiveSession{hogsActive, ChangeEntrySource::shaper, false, ChangeKind::session});
  // Elsewhere only the first two sessions are listed.
  if (platform().windows()) {
    sessions.emplace_back("appPriorities",
                          LiveSession{trafficControl_->adaptiveTraffic().active(),
                                      ChangeEntrySource::appPriorities, true, ChangeKind::session});
    // Active while any interface metric remains changed, and marked persistent, unlike the three
    // session entries above.
    sessions.emplace_back(
        "connectionPriority",
        LiveSession{!trafficControl_->changedInterfaceMetrics().empty(),
                    ChangeEntrySource::betterConnection, false, ChangeKind::persistent});
  }
  return sessions;
}

// Does nothing until the optimisation controller has been built.
void AppController::_syncChangeSessions() {
  if (optimization_) optimization_->syncChangeSessions();
}

}  // namespace lanternwick

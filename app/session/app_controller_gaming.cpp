// The gaming members: the host through which the gaming controller part reaches the rest of the
// application, and the forwards the screens and the tray call.
#include "app/session/app_controller.h"

namespace lanternwick {

GamingHost AppController::gamingHost() {
  GamingHost host;
  host.notify = [this] { _safeNotify(); };
  host.event = [this](std::string name, Json properties) {
    sendEvent(std::move(name), std::move(properties));
  };
  host.saveState = [this] { return _saveState(); };
  host.clearLastError = [this] { lastError_.reset(); };
  host.setOverlayVisible = [this](bool on) { overlayVisible_ = on; };
  host.profileName = [this] { return std::string(profileTypeName(selectedProfile_)); };
  host.mayPrepare = [this] { return !pendingOptimizationReview_ && firstUseWarningAccepted_; };
  host.canChangeSystem = [this] { return isElevated_ && isWindowsPlatform(); };
  host.autoSuspend = [this] { return settings_.autoSuspendProcesses; };
  host.autoPowerPlan = [this] { return settings_.autoPowerPlan; };
  // Boost, the suspension of background programs and the gaming power plan reach the session
  // once their services are wired into the controller; until then a session prepares nothing
  // and so undoes nothing. The catalogue of bandwidth-hungry programs comes with them.
  host.startBackground = [this](QCoro::Task<void> task) { startBackground(std::move(task)); };
  host.endedBadly = [this](std::string processName) {
    return crashAnalysisMembers_->endedBadly(std::move(processName));
  };
  host.analyzeCrash = [this](GamingSessionReport report) {
    startBackground(crashAnalysisMembers_->analyzeCrash(std::move(report)));
  };
  return host;
}

CrashAnalysisHost AppController::crashAnalysisHost() {
  CrashAnalysisHost host;
  host.notify = [this] { _safeNotify(); };
  host.clearLastError = [this] { lastError_.reset(); };
  host.setLastError = [this](std::string message) { lastError_ = std::move(message); };
  return host;
}

QCoro::Task<void> AppController::analyzeCrash(GamingSessionReport report) {
  auto analyze = crashAnalysisMembers_->analyzeCrash(std::move(report));
  co_await std::move(analyze);
}

void AppController::_startGameDetection() {
  gaming_->startGameDetection();
}

QCoro::Task<void> AppController::endManualSession() {
  auto end = gaming_->endManualSession();
  co_await std::move(end);
}

QCoro::Task<void> AppController::setGameServerDiscoveryConsent(bool granted) {
  auto set = gaming_->setConsent(granted);
  co_await std::move(set);
}

QCoro::Task<void> AppController::setGamePortSharingEnabled(bool enabled) {
  gamePortSharing_ = enabled;
  _safeNotify();
  try {
    co_await gamePortSharingStore_->setEnabled(enabled);
  } catch (...) {
    reportError(std::current_exception(), Json{{"operation", "game_port_sharing"}});
  }
}

QCoro::Task<void> AppController::loadRunningBandwidthApps() {
  auto load = gaming_->loadRunningBandwidthApps();
  co_await std::move(load);
}

}  // namespace lanternwick

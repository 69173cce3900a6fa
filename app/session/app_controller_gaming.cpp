// The gaming members: the host through which the gaming controller part reaches the rest of the
// application, and the forwards the screens and the tray call.
#include "app/features/gaming/crash_analysis_controller.h"
#include "app/features/gaming/gaming_components.h"
#include "app/features/monitoring/monitoring_components.h"
#include "app/features/system_settings/system_settings_components.h"
#include "app/session/app_controller.h"
#include "app/session/controller_component_factory.h"

#include <stdexcept>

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
  host.canChangeSystem = [this] { return elevation_.elevated && platform().windows(); };
  host.autoSuspend = [this] { return settings_.autoSuspendProcesses; };
  host.autoPowerPlan = [this] { return settings_.autoPowerPlan; };
  // Boost and the Fix section's services are built after the gaming members; a session starts
  // only once initialisation has run, so they exist by the time these are called.
  host.autoBoost = [this]() -> QCoro::Task<bool> {
    if (!optimization_ || !optimization_->boost().settings().autoBoost) co_return false;
    auto run = optimization_->boost().run(true);
    const auto ran = co_await std::move(run);
    co_return ran.has_value();
  };
  host.boostGameEnded = [this]() -> QCoro::Task<void> {
    if (!optimization_) co_return;
    auto ended = optimization_->boost().onGameEnded();
    co_await std::move(ended);
  };
  host.suspendAll = [this]() -> QCoro::Task<int> {
    // The pause switch is turned on only through the screen that lists what will be closed by
    // force and asks first, and the account never turns it on here: on means confirmed.
    auto suspend = systemSettings_->processManager->suspendAll(settings_.autoSuspendProcesses);
    const SuspensionState state = co_await std::move(suspend);
    co_return static_cast<int>(state.suspendedCount());
  };
  host.resumeAll = [this]() -> QCoro::Task<void> {
    auto resume = systemSettings_->processManager->resumeAll();
    co_await std::move(resume);
  };
  host.enablePowerPlan = [this]() -> QCoro::Task<void> {
    auto enable = systemSettings_->powerPlan->enableGamingMode();
    co_await std::move(enable);
  };
  host.disablePowerPlan = [this]() -> QCoro::Task<void> {
    auto disable = systemSettings_->powerPlan->disableGamingMode();
    co_await std::move(disable);
  };
  host.bandwidthCatalogue = [] { return suspendableTargets(); };
  host.mayShareGamePorts = [this] {
    return platform().windows() && settings_.telemetryEnabled && gamePortSharing_;
  };
  host.startBackground = [this](QCoro::Task<void> task) { startBackground(std::move(task)); };
  host.endedBadly = [this](std::string processName) {
    return crashAnalysisMembers_->endedBadly(std::move(processName));
  };
  host.stallCheck = [this] { return factory_->sessionStallCheck(); };
  host.analyzeCrash = [this](GamingSessionReport report) {
    startBackground(crashAnalysisMembers_->analyzeCrash(std::move(report)));
  };
  return host;
}

void AppController::buildServerDiscovery(ControllerComponentFactory& f) {
  gamingServices_->endpointTable = f.gameEndpointEnumerator();
  gamingServices_->endpointDiscovery = std::make_unique<GameEndpointDiscoveryService>(
      *gamingServices_->endpointConsentStore, gamingServices_->endpointTable.get());
  gamingServices_->serverProbe->setErrorSink([this](const std::string& why) {
    reportError(std::make_exception_ptr(std::runtime_error(why)),
                Json{{"operation", "game_server_probe"}});
  });
  ServerDiscoveryHost host;
  host.notify = [this] { _safeNotify(); };
  host.sessionProcessId = [this]() -> std::optional<std::int64_t> {
    if (!gaming_->isGameSessionActive() || !gaming_->currentGame()) return std::nullopt;
    return gaming_->currentGame()->processId;
  };
  host.consentGranted = [this] { return gaming_->consent() == GameEndpointConsent::granted; };
  host.onWindows = [this] { return platform().windows(); };
  host.elevated = [this] { return elevation_.elevated; };
  host.mayCollectPorts = [this] { return settings_.telemetryEnabled && gamePortSharing_; };
  // Discovery reads the game's connection table: without one (the platform has none) it is
  // not offered, rather than offered and never finding a server.
  GameEndpointDiscoveryService* discovery =
      gamingServices_->endpointTable ? gamingServices_->endpointDiscovery.get() : nullptr;
  serverDiscovery_ = std::make_unique<ServerDiscoveryController>(
      discovery, *gamingServices_->udpDiscovery, *gamingServices_->serverProbe,
      *gamingServices_->endpointConsentStore, std::move(host));
  gaming_->attachServerDiscovery(serverDiscovery_.get());
}

CrashAnalysisHost AppController::crashAnalysisHost() {
  CrashAnalysisHost host;
  host.notify = [this] { _safeNotify(); };
  host.clearLastError = [this] { lastError_.reset(); };
  host.setLastError = [this](std::string message) { lastError_ = std::move(message); };
  return host;
}

void AppController::_startGameDetection() {
  gaming_->startGameDetection();
}

QCoro::Task<void> AppController::endManualSession() {
  auto end = gaming_->endManualSession();
  co_await std::move(end);
}

QCoro::Task<void> AppController::setGamePortSharingEnabled(bool enabled) {
  gamePortSharing_ = enabled;
  if (!enabled && serverDiscovery_) serverDiscovery_->clearPorts();
  _safeNotify();
  try {
    co_await gamingServices_->portSharingStore->setEnabled(enabled);
  } catch (...) {
    reportError(std::current_exception(), Json{{"operation", "game_port_sharing"}});
  }
}

}  // namespace lanternwick

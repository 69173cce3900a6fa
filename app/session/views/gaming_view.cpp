/*
 * Joins the game session, server discovery, crash analysis, Boost and application settings into
 * the one model the Gaming section reads. The gaming controller decides whether a session is
 * active, and that answer gates the game, server and port getters here, so they give nothing once
 * the session ends. Settings are written to the part that owns them, and listeners are registered
 * with the application.
 */
#include "app/session/views/gaming_view.h"

#include "app/features/gaming/gaming_controller.h"
#include "app/features/gaming/server_discovery_controller.h"
#include "app/features/system_settings/optimization_controller.h"
#include "app/session/app_controller.h"

#include <utility>

namespace lanternwick {

// Everything is held by reference and must outlive the view. The application is also the change
// source, so changes in the other parts reach these listeners only if it announces them.
GamingView::GamingView(AppController& app, GamingController& gaming,
                       ServerDiscoveryController& discovery, CrashAnalysisController& crashAnalysis,
                       OptimizationController& optimization, PingMonitorService& sessionPing)
    : ForwardedChanges(app),
      app_(app),
      gaming_(gaming),
      discovery_(discovery),
      crashAnalysis_(crashAnalysis),
      optimization_(optimization),
      sessionPing_(sessionPing) {}

bool GamingView::compactLayout() const {
  return app_.compactLayout();
}

TargetPlatform GamingView::platform() const {
  return app_.platform().system();
}

const std::optional<NetworkHealthScore>& GamingView::healthScore() const {
  return app_.healthScore();
}

bool GamingView::isGamingSessionActive() const {
  return gaming_.isGameSessionActive();
}

// The session check comes first because the controller may still name a game when no session is
// active; callers can then take a value here to mean a running session.
std::optional<DetectedGame> GamingView::activeGame() const {
  return gaming_.isGameSessionActive() ? gaming_.currentGame() : std::nullopt;
}

const std::optional<GamingSessionReport>& GamingView::lastSessionReport() const {
  return gaming_.lastSessionReport();
}

const std::vector<GamingSessionReport>& GamingView::sessionHistory() const {
  return gaming_.sessionHistory();
}

// Unlike activeGame, this does not check for a session, so ask isGamingSessionActive before
// relying on the time.
DateTime GamingView::liveSessionStartedAt() const {
  return gaming_.liveSessionStartedAt();
}

std::vector<SessionPingSnapshot> GamingView::liveBaselineTimeline() const {
  return gaming_.liveBaselineTimeline();
}

// The session's start time is passed along so that discovery can relate its servers to this
// session. Without an active session the list is empty and discovery is not asked.
std::vector<SessionServerSummary> GamingView::liveSessionServers() const {
  if (!gaming_.isGameSessionActive()) return {};
  return discovery_.liveSessionServers(gaming_.liveSessionStartedAt());
}

std::vector<ObservedLocalPort> GamingView::observedLocalPorts() const {
  if (!gaming_.isGameSessionActive()) return {};
  return discovery_.observedLocalPorts();
}

bool GamingView::reduceMotion() const {
  return app_.reduceMotion();
}

bool GamingView::canDiscoverGameServers() const {
  return discovery_.canDiscover();
}

GameEndpointConsent GamingView::gameServerConsent() const {
  return gaming_.consent();
}

// The controller's task is kept in a local, and so in this coroutine's frame, until the await
// completes; the move is needed because the task cannot be copied.
QCoro::Task<void> GamingView::setGameServerDiscoveryConsent(bool granted) {
  auto set = gaming_.setConsent(granted);
  co_await std::move(set);
}

bool GamingView::gamePortSharingEnabled() const {
  return app_.gamePortSharingEnabled();
}

QCoro::Task<void> GamingView::setGamePortSharingEnabled(bool enabled) {
  return app_.setGamePortSharingEnabled(enabled);
}

// Read from Boost's own settings, and setAutoBoost writes there too; the other automatic options
// below belong to the application.
bool GamingView::autoBoost() const {
  return optimization_.boost().settings().autoBoost;
}

// Passes on the controller's bool, so a caller can tell the outcome apart from mere completion.
QCoro::Task<bool> GamingView::setAutoBoost(bool on) {
  auto set = optimization_.boost().setAutoBoost(on);
  co_return co_await std::move(set);
}

bool GamingView::canApplySystemChanges() const {
  return app_.canApplySystemChanges();
}

bool GamingView::autoSuspendProcesses() const {
  return app_.autoSuspendProcesses();
}

void GamingView::setAutoSuspend(bool value) {
  app_.setAutoSuspend(value);
}

bool GamingView::autoPowerPlan() const {
  return app_.autoPowerPlan();
}

void GamingView::setAutoPowerPlan(bool value) {
  app_.setAutoPowerPlan(value);
}

const std::vector<SuspendableTarget>& GamingView::runningBandwidthApps() const {
  return gaming_.runningBandwidthApps();
}

QCoro::Task<void> GamingView::loadRunningBandwidthApps() {
  auto load = gaming_.loadRunningBandwidthApps();
  co_await std::move(load);
}

bool GamingView::isAnalyzingCrash() const {
  return crashAnalysis_.isAnalyzing();
}

std::optional<std::string> GamingView::crashAnalysisFailure() const {
  return crashAnalysis_.lastFailure();
}

const std::optional<KeptCrashAnalysis>& GamingView::lastCrashAnalysis() const {
  return crashAnalysis_.lastAnalysis();
}

// The report is owned by value and moved to the controller, so the analysis does not depend on the
// caller's copy, which may be replaced while the task runs.
QCoro::Task<void> GamingView::analyzeCrash(GamingSessionReport report) {
  auto analyze = crashAnalysis_.analyzeCrash(std::move(report));
  co_await std::move(analyze);
}

}  // namespace lanternwick

#pragma once

#include "app/features/gaming/gaming_view_model.h"
#include "app/session/views/forwarded_changes.h"

namespace lanternwick {

class AppController;
class CrashAnalysisController;
class GamingController;
class OptimizationController;
class ServerDiscoveryController;

// The Gaming section's view of the application: the session and its servers forward to the
// gaming controller parts, Boost's own flag to Boost, the settings to the controller.
class GamingView final : public ForwardedChanges<GamingViewModel> {
 public:
  GamingView(AppController& app, GamingController& gaming, ServerDiscoveryController& discovery,
             CrashAnalysisController& crashAnalysis, OptimizationController& optimization,
             PingMonitorService& sessionPing);

  bool compactLayout() const override;
  TargetPlatform platform() const override;
  const std::optional<NetworkHealthScore>& healthScore() const override;

  bool isGamingSessionActive() const override;
  std::optional<DetectedGame> activeGame() const override;
  const std::optional<GamingSessionReport>& lastSessionReport() const override;
  const std::vector<GamingSessionReport>& sessionHistory() const override;
  DateTime liveSessionStartedAt() const override;
  std::vector<SessionPingSnapshot> liveBaselineTimeline() const override;
  // The probed servers of the running session (none without one).
  std::vector<SessionServerSummary> liveSessionServers() const override;
  std::vector<ObservedLocalPort> observedLocalPorts() const override;
  bool reduceMotion() const override;
  PingMonitorService& sessionPingMonitor() override { return sessionPing_; }

  // Another program's connections can be read where an enumerator exists ("netstat -ano").
  bool canDiscoverGameServers() const override;
  GameEndpointConsent gameServerConsent() const override;
  QCoro::Task<void> setGameServerDiscoveryConsent(bool granted) override;
  bool gamePortSharingEnabled() const override;
  QCoro::Task<void> setGamePortSharingEnabled(bool enabled) override;

  bool autoBoost() const override;
  QCoro::Task<bool> setAutoBoost(bool on) override;
  bool canApplySystemChanges() const override;
  bool autoSuspendProcesses() const override;
  void setAutoSuspend(bool value) override;
  bool autoPowerPlan() const override;
  void setAutoPowerPlan(bool value) override;
  const std::vector<SuspendableTarget>& runningBandwidthApps() const override;
  QCoro::Task<void> loadRunningBandwidthApps() override;

  bool canAnalyzeCrash() const override { return true; }
  std::optional<std::string> crashAnalysisFailure() const override;
  bool isAnalyzingCrash() const override;
  const std::optional<KeptCrashAnalysis>& lastCrashAnalysis() const override;
  // Collects the crash evidence of the report's session and asks the AI crash analysis.
  QCoro::Task<void> analyzeCrash(GamingSessionReport report) override;

 private:
  AppController& app_;
  GamingController& gaming_;
  ServerDiscoveryController& discovery_;
  CrashAnalysisController& crashAnalysis_;
  OptimizationController& optimization_;
  PingMonitorService& sessionPing_;
};

}  // namespace lanternwick

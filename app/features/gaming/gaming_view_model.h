#pragma once

#include "app/core/change_notifier.h"
#include "app/features/connection_test/network_health_score.h"
#include "app/features/gaming/crash_analysis_controller.h"
#include "app/features/gaming/game_endpoint_consent.h"
#include "app/features/gaming/game_endpoint_models.h"
#include "app/features/gaming/game_models.h"
#include "app/features/gaming/session_models.h"
#include "app/features/monitoring/ping_monitor_service.h"
#include "app/features/system_settings/process_manager_service.h"
#include "app/platform/platform_capabilities.h"

#include <QCoroTask>

#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// What the Gaming section reads and calls.
class GamingViewModel : public ChangeSource {
 public:
  virtual bool compactLayout() const = 0;
  virtual TargetPlatform platform() const = 0;
  virtual const std::optional<NetworkHealthScore>& healthScore() const = 0;

  virtual bool isGamingSessionActive() const = 0;
  virtual std::optional<DetectedGame> activeGame() const = 0;
  virtual const std::optional<GamingSessionReport>& lastSessionReport() const = 0;
  virtual const std::vector<GamingSessionReport>& sessionHistory() const = 0;
  virtual DateTime liveSessionStartedAt() const = 0;
  virtual std::vector<SessionPingSnapshot> liveBaselineTimeline() const = 0;
  virtual std::vector<SessionServerSummary> liveSessionServers() const = 0;
  // The shared ping monitor the running session holds; the live column listens to it.
  virtual PingMonitorService& sessionPingMonitor() = 0;

  // Whether this build can read another program's connections.
  virtual bool canDiscoverGameServers() const = 0;
  // The local ports the running game has open, from the latest read; empty without a session.
  virtual std::vector<ObservedLocalPort> observedLocalPorts() const { return {}; }
  // The user asked for less motion: scrolls jump instead of gliding.
  virtual bool reduceMotion() const { return false; }
  virtual GameEndpointConsent gameServerConsent() const = 0;
  virtual QCoro::Task<void> setGameServerDiscoveryConsent(bool granted) = 0;
  virtual bool gamePortSharingEnabled() const = 0;
  virtual QCoro::Task<void> setGamePortSharingEnabled(bool enabled) = 0;

  // Boost's own "boost by itself when a game starts" flag; setting it answers whether it changed.
  virtual bool autoBoost() const { return false; }
  virtual QCoro::Task<bool> setAutoBoost(bool) { co_return false; }
  virtual bool canApplySystemChanges() const = 0;
  virtual bool autoSuspendProcesses() const = 0;
  virtual void setAutoSuspend(bool value) = 0;
  virtual bool autoPowerPlan() const = 0;
  virtual void setAutoPowerPlan(bool value) = 0;
  virtual const std::vector<SuspendableTarget>& runningBandwidthApps() const = 0;
  virtual QCoro::Task<void> loadRunningBandwidthApps() = 0;

  // The AI crash analysis of a session report; a model without it shows the action unavailable.
  virtual bool canAnalyzeCrash() const { return false; }
  virtual bool isAnalyzingCrash() const { return false; }
  // Why the last crash analysis failed (shown under its button); none after a success.
  virtual std::optional<std::string> crashAnalysisFailure() const { return std::nullopt; }
  virtual const std::optional<KeptCrashAnalysis>& lastCrashAnalysis() const {
    static const std::optional<KeptCrashAnalysis> none;
    return none;
  }
  virtual QCoro::Task<void> analyzeCrash(GamingSessionReport) { co_return; }

 protected:
  ~GamingViewModel() = default;
};

}  // namespace lanternwick

#pragma once

#include "app/core/clock.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/diagnostics/gateway_stall_check.h"
#include "app/features/gaming/game_detection_service.h"
#include "app/features/gaming/game_endpoint_consent.h"
#include "app/features/gaming/gaming_session_service.h"
#include "app/features/gaming/server_discovery_controller.h"
#include "app/features/gaming/session_models.h"
#include "app/features/monitoring/ping_monitor_service.h"
#include "app/features/system_settings/process_manager_service.h"
#include "app/features/traffic_control/process_lister.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// What the gaming members reach of the rest of the application. Every preparation of the
// computer is optional: an empty one is skipped.
struct GamingHost {
  std::function<void()> notify;
  std::function<void(std::string name, Json properties)> event;
  std::function<QCoro::Task<void>()> saveState;
  std::function<void()> clearLastError;
  std::function<void(bool)> setOverlayVisible;
  // The value name of the selected usage profile ("gaming", "streaming", ...).
  std::function<std::string()> profileName;
  // No optimisation review pending and the first-use warning accepted.
  std::function<bool()> mayPrepare;
  // Administrator rights on Windows: what suspension and the power plan need.
  std::function<bool()> canChangeSystem;
  std::function<bool()> autoSuspend;
  std::function<bool()> autoPowerPlan;
  // Auto-Boost when its setting is on; answers whether it ran.
  std::function<QCoro::Task<bool>()> autoBoost;
  std::function<QCoro::Task<void>()> boostGameEnded;
  // Suspends the background programs; answers how many.
  std::function<QCoro::Task<int>()> suspendAll;
  std::function<QCoro::Task<void>()> resumeAll;
  std::function<QCoro::Task<void>()> enablePowerPlan;
  std::function<QCoro::Task<void>()> disablePowerPlan;
  // Whether the game's process ended in a crash or a disconnect; then the analysis starts.
  std::function<QCoro::Task<bool>(std::string processName)> endedBadly;
  std::function<void(GamingSessionReport)> analyzeCrash;
  // The catalogue of suspendable background programs; empty: none is looked for.
  std::function<std::vector<SuspendableTarget>()> bandwidthCatalogue;
  // Runs work nobody awaits, counted as the controller's background work.
  std::function<void(QCoro::Task<void>)> startBackground;
  // On Windows with the telemetry preference and port sharing on: the game's local ports may be
  // reported at a session's end.
  std::function<bool()> mayShareGamePorts;
  // The gateway stall check that runs alongside a session (toward 1.1.1.1, up to 7200 rounds 2 s
  // apart, the first 3 hops); empty or none: the session's report has no stall summary.
  std::function<std::unique_ptr<GatewayStallCheck>()> stallCheck;
};

// The gaming members of the controller: game detection turned into sessions, their reports and
// history, the discovery consent and the running bandwidth-hungry programs.
class GamingController {
 public:
  static constexpr std::size_t kHistoryLimit = 50;
  static constexpr const char* kPingOwner = "gaming-session";
  // A stall summary needs this many rounds (about a minute of play at 2 s a round).
  static constexpr int kStallSummaryMinRounds = 30;
  // How long a session's end waits for the cancelled stall check to hand in what it measured.
  static constexpr std::chrono::milliseconds kStallResultWait{4000};

  GamingController(GameDetectionService& detection, GamingSessionService& sessions,
                   PingMonitorService& ping, GameEndpointConsentStore& consentStore,
                   ProcessLister& bandwidthLister, const Clock& clock, GamingHost host);
  ~GamingController();
  GamingController(const GamingController&) = delete;
  GamingController& operator=(const GamingController&) = delete;

  // Starts detection and follows it for the controller's life; once.
  void startGameDetection();
  void onGameDetectionEvent(const std::optional<DetectedGame>& game);
  QCoro::Task<void> startGameSession(DetectedGame game);
  QCoro::Task<void> endGameSession();
  QCoro::Task<void> endManualSession() { return endGameSession(); }

  bool isGameSessionActive() const { return active_; }
  const std::optional<DetectedGame>& currentGame() const { return currentGame_; }
  std::optional<std::string> activeGameName() const;
  const std::optional<GamingSessionReport>& lastSessionReport() const { return lastReport_; }
  const std::vector<GamingSessionReport>& sessionHistory() const { return history_; }
  // From the state file: what could be read, newest first, at most 50.
  void adoptHistory(std::vector<GamingSessionReport> history);
  void clearHistory();
  static std::vector<GamingSessionReport> trimSessionHistory(std::vector<GamingSessionReport> list);
  // The report's server lines of what a session's end took.
  static std::vector<SessionServerSummary> sessionServersOf(const ServerDiscoveryTake& taken,
                                                            const DateTime& startedAt);
  // The summary a report keeps of a stall check's result: measured and at least 30 rounds.
  static std::optional<SessionStallSummary> stallSummaryOf(
      const std::optional<GatewayStallResult>& result);
  // Whether a session's stall check is running.
  bool stallCheckRunning() const { return stall_ != nullptr; }
  // Of the running session.
  DateTime liveSessionStartedAt() const { return sessions_.startedAt(); }
  std::vector<SessionPingSnapshot> liveBaselineTimeline() const { return sessions_.liveTimeline(); }
  std::optional<PingDataPoint> latestPing() const { return ping_.latest(); }

  GameEndpointConsent consent() const { return consent_; }
  QCoro::Task<void> loadConsent();
  QCoro::Task<void> setConsent(bool granted);
  // Server discovery follows the sessions once attached (it outlives this controller).
  void attachServerDiscovery(ServerDiscoveryController* servers) { servers_ = servers; }

  // Lists running processes once per run of the application.
  QCoro::Task<void> loadRunningBandwidthApps();
  const std::vector<SuspendableTarget>& runningBandwidthApps() const { return bandwidthApps_; }

 private:
  struct Preparation;
  struct StallRun;
  void startStallCheck();
  static QCoro::Task<void> runStallCheck(std::shared_ptr<StallRun> run);
  QCoro::Task<std::optional<SessionStallSummary>> takeStallSummary();
  QCoro::Task<void> prepare(std::shared_ptr<Preparation> prep);
  QCoro::Task<void> undo(std::shared_ptr<Preparation> prep);
  void stopRecording();

  GameDetectionService& detection_;
  GamingSessionService& sessions_;
  PingMonitorService& ping_;
  GameEndpointConsentStore& consentStore_;
  ProcessLister& bandwidthLister_;
  const Clock& clock_;
  GamingHost host_;

  bool detectionStarted_ = false;
  bool active_ = false;
  std::optional<DetectedGame> currentGame_;
  std::optional<GamingSessionReport> lastReport_;
  std::vector<GamingSessionReport> history_;
  std::shared_ptr<Preparation> preparation_;
  std::shared_ptr<StallRun> stall_;
  // Counts session starts, so an end that waited never closes a newer session.
  std::uint64_t generation_ = 0;
  std::optional<quint64> pingListener_;
  GameEndpointConsent consent_ = GameEndpointConsent::undecided;
  std::vector<SuspendableTarget> bandwidthApps_;
  bool bandwidthAppsLoaded_ = false;
  ServerDiscoveryController* servers_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick

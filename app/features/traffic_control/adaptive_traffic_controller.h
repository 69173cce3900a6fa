#pragma once

#include "app/core/async_signal.h"
#include "app/core/change_notifier.h"
#include "app/core/clock.h"
#include "app/core/date_time.h"
#include "app/core/store_file.h"
#include "app/features/traffic_control/process_lister.h"
#include "app/features/traffic_control/usage_profile.h"
#include "app/features/traffic_control/usage_switch_gate.h"
#include "app/features/traffic_control/windows_traffic_policy_service.h"

#include <QCoroTask>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lanternwick {

// The game that game detection currently reports, as far as traffic priorities need it.
struct AdaptiveGame {
  std::string processName;
  std::optional<std::string> displayName;
};

// The plan of one re-plan step.
struct AdaptivePlan {
  UsageProfile profile = UsageProfile::balanced;
  std::vector<TrafficPolicySpec> specs;
  std::optional<std::string> gameName;
};

// Per-program traffic priorities: while a session the user started runs, every 5 s it looks at
// which listed programs run and which game is detected, decides the usage profile, plans one
// QoS policy per running program and has the policy service put exactly those in force,
// confirming afterwards that the connection still works. Keeps the measurements before and
// during a session for the before-and-during comparison.
class AdaptiveTrafficController : public ChangeNotifier {
 public:
  struct Dependencies {
    WindowsTrafficPolicyService* policies = nullptr;
    WindowsProcessLister* processLister = nullptr;
    std::function<std::optional<AdaptiveGame>()> currentGame;
    std::function<bool()> hostBusy;
    std::function<bool()> firstUseAccepted;
    std::function<QCoro::Task<bool>()> confirmConnectivity;
    std::function<void()> suspendMonitoring;
    std::function<void()> resumeMonitoring;
    std::filesystem::path settingsFile;  // "adaptive-traffic.json"
    std::filesystem::path reportFile;    // "adaptive-last-session.json"
    const Clock* clock = &SystemClock::instance();
    bool tickTimer = true;  // tests re-plan by hand
  };

  struct Configuration {
    std::optional<bool> automatic;
    std::optional<bool> markPriority;
    std::optional<bool> recognizeGames;
    std::optional<bool> limitBackgroundUploads;
    std::optional<int> uploadLimitMbps;
    std::optional<UsageProfile> selected;
    std::optional<std::vector<ApplicationTrafficRule>> rules;
  };

  explicit AdaptiveTrafficController(Dependencies deps);
  ~AdaptiveTrafficController() override;

  QCoro::Task<void> load();
  // Throws TrafficFailure for an invalid limit or rule list; ignored while locked.
  void configure(const Configuration& changes);
  void useDefaults();
  QCoro::Task<void> start(bool writesAllowed);
  QCoro::Task<void> refresh(bool writesAllowed);
  QCoro::Task<void> stop();
  using Measurement = std::function<QCoro::Task<std::optional<ConnectionTestResult>>()>;
  QCoro::Task<void> measure(Measurement measurement, std::string method);
  void record(const ConnectionTestResult& result, const std::string& method, bool asBaseline,
              bool beginNewBaseline = false);
  void clearMeasurements();
  std::vector<UsageMeasurement> beforeFor(const std::string& method) const;
  std::vector<UsageMeasurement> savedBeforeFor(const std::string& method) const;
  std::vector<UsageMeasurement> afterFor(const std::string& method) const;
  QCoro::Task<void> flushPreferences();

  // The plan of this moment; throws when the process list or a name cannot be read.
  QCoro::Task<AdaptivePlan> plan();
  static std::string planKey(UsageProfile profile, const std::vector<TrafficPolicySpec>& specs);

  bool automatic() const { return automatic_; }
  bool markPriority() const { return markPriority_; }
  bool recognizeGames() const { return recognizeGames_; }
  bool limitBackgroundUploads() const { return limitBackgroundUploads_; }
  int uploadLimitMbps() const { return uploadLimitMbps_; }
  UsageProfile selected() const { return selected_; }
  const std::vector<ApplicationTrafficRule>& rules() const { return rules_; }
  bool active() const { return active_; }
  bool busy() const { return busy_; }
  bool measuring() const { return measuring_; }
  bool recoveryPending() const { return recoveryPending_; }
  const std::optional<std::string>& error() const { return error_; }
  UsageProfile appliedProfile() const { return appliedProfile_; }
  const std::vector<TrafficPolicySpec>& appliedPolicies() const { return appliedPolicies_; }
  const std::optional<std::string>& gameName() const { return gameName_; }
  const std::optional<DateTime>& appliedAt() const { return appliedAt_; }
  const std::vector<UsageMeasurement>& baseline() const { return baseline_; }
  const std::vector<UsageMeasurement>& during() const { return during_; }
  // Sets the error text and notifies (the application controller's start failures).
  void setError(std::string text);

 private:
  QCoro::Task<void> loadOnce();
  QCoro::Task<void> commit(AdaptivePlan plan, bool writesAllowed);
  QCoro::Task<void> refreshRecovery();
  void startNewBaseline();
  void queueSettingsWrite();
  void queueReportWrite();
  Json reportJson() const;
  bool locked() const { return active_ || busy_ || measuring_; }

  Dependencies deps_;
  StoreFile settingsStore_;
  StoreFile reportStore_;
  QTimer timer_;
  bool timerWritesAllowed_ = false;
  bool loadStarted_ = false;
  AsyncSignal<> loadDone_;

  bool automatic_ = false;
  bool markPriority_ = true;
  bool recognizeGames_ = true;
  bool limitBackgroundUploads_ = false;
  int uploadLimitMbps_ = 5;
  UsageProfile selected_ = UsageProfile::balanced;
  std::vector<ApplicationTrafficRule> rules_;

  bool active_ = false;
  bool busy_ = false;
  bool measuring_ = false;
  bool recoveryPending_ = false;
  std::optional<std::string> error_;
  UsageProfile appliedProfile_ = UsageProfile::balanced;
  std::vector<TrafficPolicySpec> appliedPolicies_;
  std::optional<std::string> gameName_;
  std::optional<DateTime> appliedAt_;
  std::string currentPlanKey_;
  std::vector<UsageMeasurement> baseline_;
  std::vector<UsageMeasurement> during_;
  std::map<std::string, std::vector<UsageMeasurement>> duringByPlan_;
  std::vector<std::string> seenMeasurements_;
  bool configuredThisRun_ = false;
  UsageSwitchGate gate_;
};

}  // namespace lanternwick

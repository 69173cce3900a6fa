#pragma once

#include "app/core/clock.h"
#include "app/core/date_time.h"
#include "app/features/connection_test/connection_history_store.h"
#include "app/features/connection_test/connection_test_failure.h"
#include "app/features/connection_test/connection_test_progress.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/features/connection_test/network_health_score.h"
#include "app/features/connection_test/quick_stats.h"
#include "app/features/connection_test/speed_test_hero_experiment.h"
#include "app/features/connection_test/speed_test_hero_store.h"
#include "app/records/connection_test_models.h"

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// The connection test's part of the application: whether a test runs, its progress and error,
// the history with its newest result, the quick stats and health score of that result, the
// verdict and trends derived from the history (kept until the history changes), and the hero
// experiment. The application controller owns it, runs a test's steps across the features and
// tells the listeners; nothing here notifies.
class ConnectionTestController {
 public:
  // `lastScanTime` gives the time of the last device scan, which the verdict weighs; it is asked
  // only when the verdict is derived again.
  ConnectionTestController(ConnectionHistoryStore& historyStore, SpeedTestHeroStore& heroStore,
                           const Clock& clock,
                           std::function<std::optional<DateTime>()> lastScanTime);

  bool isTesting() const { return isTesting_; }
  // The last failure's English sentence (logs, reports) and the failure itself (screens).
  const std::optional<std::string>& lastTestError() const { return lastTestError_; }
  const std::optional<ConnectionTestFailure>& lastTestFailure() const { return lastTestFailure_; }
  const ConnectionTestProgress& testProgress() const { return testProgress_; }
  const std::vector<ConnectionTestResult>& connectionHistory() const { return *history_; }
  // The newest result; a new object after every append, even one with the same values.
  std::shared_ptr<const ConnectionTestResult> lastResult() const { return lastResult_; }
  const QuickStats& quickStats() const { return quickStats_; }
  const std::optional<DateTime>& lastTestAt() const { return lastTestAt_; }
  const std::optional<NetworkHealthScore>& healthScore() const { return healthScore_; }
  const SpeedTestHeroExperiment& speedTestHero() const { return speedTestHero_; }

  // A test starts (no error, idle progress), reports progress, fails, ends.
  void beginTest();
  void setProgress(const ConnectionTestProgress& progress);
  void setTestError(ConnectionTestFailure failure);
  void endTest();

  // Reads the history; when it is empty, the samples of the old state file become its results.
  // Takes the newest result and its score.
  QCoro::Task<void> loadHistory(std::vector<QuickStatsSample> legacySamples);
  // Appends to the stored history and takes the stored list (the newest result is taken by
  // `takeNewestResult`).
  QCoro::Task<void> appendResults(std::vector<ConnectionTestResult> results);
  void takeNewestResult();
  // Empties the stored history; the newest result stays shown.
  QCoro::Task<void> clearHistory();
  // The quick stats of the old state file's newest sample.
  void adoptLegacySample(const QuickStatsSample& sample);
  void recomputeHealthScore();

  ConnectionVerdict verdict();
  MetricTrend trendFor(TrendMetric metric);

  void loadHeroExperiment();
  // False when `arm` is already the chosen one; otherwise chooses and stores it.
  bool setHeroArm(SpeedTestHeroArm arm);

 private:
  void setHistory(std::vector<ConnectionTestResult> history);
  void refreshDerived();

  ConnectionHistoryStore& historyStore_;
  SpeedTestHeroStore& heroStore_;
  const Clock& clock_;
  std::function<std::optional<DateTime>()> lastScanTime_;

  bool isTesting_ = false;
  std::optional<std::string> lastTestError_;
  std::optional<ConnectionTestFailure> lastTestFailure_;
  ConnectionTestProgress testProgress_ = ConnectionTestProgress::idleEvent();
  std::shared_ptr<const std::vector<ConnectionTestResult>> history_;
  std::shared_ptr<const ConnectionTestResult> lastResult_;
  QuickStats quickStats_;
  std::optional<DateTime> lastTestAt_;
  std::optional<NetworkHealthScore> healthScore_;
  SpeedTestHeroExperiment speedTestHero_;
  std::shared_ptr<const std::vector<ConnectionTestResult>> derivedFrom_;
  std::optional<ConnectionVerdict> cachedVerdict_;
  std::map<std::string, MetricTrend, std::less<>> cachedTrends_;
};

}  // namespace lanternwick

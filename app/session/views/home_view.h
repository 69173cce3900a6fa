#pragma once

#include "app/features/home/home_view_model.h"
#include "app/session/views/forwarded_changes.h"

namespace lanternwick {

class AppController;
class ConnectionTestController;
class MonitoringController;
class ResultSyncController;

// Home's and the speed-test view's view of the application: the verdict and trends forward to
// the connection test's controller part, the cloud copy and the city averages to the result
// sync, the incidents to monitoring, the running programs to gaming, the grade's explanation to
// the AI doctor; the running test and the settings to the controller.
class HomeView final : public ForwardedChanges<HomeViewModel> {
 public:
  HomeView(AppController& app, ConnectionTestController& connectionTest,
           ResultSyncController& resultSync, MonitoringController& monitoring);

  bool isTesting() const override;
  const std::optional<ConnectionTestFailure>& lastTestFailure() const override;
  const ConnectionTestProgress& testProgress() const override;
  const std::vector<ConnectionTestResult>& connectionHistory() const override;
  std::shared_ptr<const ConnectionTestResult> lastResult() const override;
  ConnectionVerdict verdict() override;
  MetricTrend trendFor(TrendMetric metric) override;
  int speedTestMaxConnections() const override;
  bool compactLayout() const override;
  QCoro::Task<void> runConnectionTest() override;
  std::shared_ptr<ports::ResultUploader> resultSync() const override;
  QCoro::Task<void> retryResultSync() override;
  const std::optional<CopilotAnalysis>& copilotAnalysis() const override;
  bool isAnalyzing() const override;
  const std::optional<std::string>& analysisError() const override;
  void dismissAnalysisError() override;
  std::optional<DateTime> analysisResultAt() const override;
  QCoro::Task<void> requestCopilotAnalysis(std::string source) override;
  void focusBoostShaper(bool on) override;

  const std::optional<CityStatsSnapshot>& cityStats() const override;
  bool cityStatsLoading() const override;
  QCoro::Task<void> loadCityStats() override;
  bool reduceMotion() const override;
  std::vector<HomeIncident> recentIncidents() const override;
  bool scheduledCheckRunning() const override;
  bool changeInPlace() const override;
  SpeedTestHeroArm speedTestHeroArm() const override;
  const std::vector<SuspendableTarget>& runningBandwidthApps() const override;
  QCoro::Task<void> loadRunningBandwidthApps() override;

 private:
  AppController& app_;
  ConnectionTestController& connectionTest_;
  ResultSyncController& resultSync_;
  MonitoringController& monitoring_;
};

}  // namespace lanternwick

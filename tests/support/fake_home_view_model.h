/*
 * Stands in for the view model with fields a test sets directly and getters that hand them to the
 * screen. Changing a field tells nobody: the test sets what it needs and then calls `changed`,
 * which makes the listeners read again. Requests from the screen start no work; they raise a
 * counter or append to a list that the test checks afterwards. Loading, result and failure fields
 * are independent, so the test keeps their combination sensible.
 */
#pragma once

// Home's view model (and so the speed-test view's) as plain fields, for the tests that need a
// screen and not the controller behind it. The verdict and the trends are derived from
// `history` as the controller derives them.

#include "app/features/home/home_view_model.h"

#include <chrono>
#include <memory>

namespace lanternwick::test {

class FakeHomeViewModel final : public ChangeNotifier, public HomeViewModel {
 public:
  bool testing = false;
  std::optional<ConnectionTestFailure> testFailure;
  ConnectionTestProgress progress = ConnectionTestProgress::idleEvent();
  // Oldest first: `lastResult` takes the back as the newest.
  std::vector<ConnectionTestResult> history;
  std::optional<CityStatsSnapshot> city;
  bool cityLoading = false;
  bool compact = false;
  bool motionReduced = false;
  int maxConnections = 16;
  std::shared_ptr<ports::ResultUploader> uploader;
  // The counters rise once per request and are not reset here, so a test that reuses the object
  // compares differences.
  int runs = 0;
  int syncRetries = 0;
  int cityLoads = 0;
  std::vector<SuspendableTarget> runningApps;
  bool scheduledCheck = false;
  SpeedTestHeroArm heroArm = SpeedTestHeroArm::phaseList;
  int runningAppLoads = 0;
  std::optional<CopilotAnalysis> analysis;
  bool analyzing = false;
  std::optional<std::string> analysisFailure;
  std::optional<DateTime> analysisFor;
  // The source of each analysis asked for.
  std::vector<std::string> analysisRequests;
  // Every mark of Boost's Shaper asked for, in order.
  std::vector<bool> boostShaperFocus;

  // Tells the listeners (the screen) that the fields changed.
  void changed(Changes what = Changes::all()) { notifyListeners(what); }

  ListenerId addListener(Listener listener) override {
    return ChangeNotifier::addListener(std::move(listener));
  }
  // The override above hides the base's overloads of this name, so this form is offered again. The
  // call goes through a base reference because a plain `addListener` would pick this method and
  // recurse without end.
  ListenerId addListener(std::function<void()> listener) {
    return static_cast<ChangeNotifier&>(*this).addListener(std::move(listener));
  }
  void removeListener(ListenerId id) override { ChangeNotifier::removeListener(id); }

  bool isTesting() const override { return testing; }
  bool scheduledCheckRunning() const override { return scheduledCheck; }
  SpeedTestHeroArm speedTestHeroArm() const override { return heroArm; }
  const std::optional<ConnectionTestFailure>& lastTestFailure() const override {
    return testFailure;
  }
  const ConnectionTestProgress& testProgress() const override { return progress; }
  const std::vector<ConnectionTestResult>& connectionHistory() const override { return history; }
  std::shared_ptr<const ConnectionTestResult> lastResult() const override {
    if (history.empty()) return nullptr;
    // Each call makes a new copy, so a holder keeps its result when the test edits `history`, and
    // two calls return different pointers.
    return std::make_shared<const ConnectionTestResult>(history.back());
  }
  ConnectionVerdict verdict() override {
    // Computed afresh on every call against the real clock, so the ages of the results in
    // `history` count from now.
    return deriveConnectionVerdict(history, std::nullopt, std::chrono::system_clock::now());
  }
  MetricTrend trendFor(TrendMetric metric) override {
    return deriveMetricTrend(metric, history, std::chrono::system_clock::now());
  }
  int speedTestMaxConnections() const override { return maxConnections; }
  bool compactLayout() const override { return compact; }
  QCoro::Task<void> runConnectionTest() override {
    // A QCoro task starts when called, so the count has risen by the time the call returns,
    // awaited or not. `testing` stays as the test set it.
    ++runs;
    co_return;
  }
  std::shared_ptr<ports::ResultUploader> resultSync() const override { return uploader; }
  QCoro::Task<void> retryResultSync() override {
    ++syncRetries;
    co_return;
  }
  const std::optional<CopilotAnalysis>& copilotAnalysis() const override { return analysis; }
  bool isAnalyzing() const override { return analyzing; }
  const std::optional<std::string>& analysisError() const override { return analysisFailure; }
  std::optional<DateTime> analysisResultAt() const override { return analysisFor; }
  QCoro::Task<void> requestCopilotAnalysis(std::string source) override {
    // Only the source is noted; `analyzing` and `analysis` change when the test changes them.
    analysisRequests.push_back(std::move(source));
    co_return;
  }
  void focusBoostShaper(bool on) override { boostShaperFocus.push_back(on); }
  const std::optional<CityStatsSnapshot>& cityStats() const override { return city; }
  bool cityStatsLoading() const override { return cityLoading; }
  QCoro::Task<void> loadCityStats() override {
    // `city` and `cityLoading` are left alone, so a test plays the load's stages itself.
    ++cityLoads;
    co_return;
  }
  bool reduceMotion() const override { return motionReduced; }
  const std::vector<SuspendableTarget>& runningBandwidthApps() const override {
    return runningApps;
  }
  QCoro::Task<void> loadRunningBandwidthApps() override {
    ++runningAppLoads;
    co_return;
  }
};

}  // namespace lanternwick::test

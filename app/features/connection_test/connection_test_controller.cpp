/*
 * Holds what a connection test shows: the running flag, progress and last failure, the stored
 * history, and the figures worked out from it. Loads and appends go through the history store, and
 * its answer replaces the list in memory. Quick stats come from the newest result and the health
 * score from the quick stats, so they are refreshed in that order. The verdict and trends are made
 * on first request and reused until the list object is replaced.
 */
#include "app/features/connection_test/connection_test_controller.h"

namespace lanternwick {

// The history starts as an empty list, not a null pointer, because refreshDerived() dereferences
// it even before a load.
ConnectionTestController::ConnectionTestController(
    ConnectionHistoryStore& historyStore, SpeedTestHeroStore& heroStore, const Clock& clock,
    std::function<std::optional<DateTime>()> lastScanTime)
    : historyStore_(historyStore),
      heroStore_(heroStore),
      clock_(clock),
      lastScanTime_(std::move(lastScanTime)),
      history_(std::make_shared<const std::vector<ConnectionTestResult>>()) {}

void ConnectionTestController::beginTest() {
  lastTestError_.reset();
  lastTestFailure_.reset();
  isTesting_ = true;
  testProgress_ = ConnectionTestProgress::idleEvent();
}

void ConnectionTestController::setProgress(const ConnectionTestProgress& progress) {
  testProgress_ = progress;
}

void ConnectionTestController::setTestError(ConnectionTestFailure failure) {
  // The message is copied first; the next line moves the failure away.
  lastTestError_ = failure.message;
  lastTestFailure_ = std::move(failure);
}

void ConnectionTestController::endTest() {
  isTesting_ = false;
}

// The legacy samples are used only when the store gives no results, and they must come oldest
// first, since the last one is taken as the newest.
QCoro::Task<void> ConnectionTestController::loadHistory(
    std::vector<QuickStatsSample> legacySamples) {
  auto loading = historyStore_.loadOnWorker();
  setHistory(co_await std::move(loading));
  if (history_->empty() && !legacySamples.empty()) {
    std::vector<ConnectionTestResult> converted;
    converted.reserve(legacySamples.size());
    for (const auto& sample : legacySamples) {
      ConnectionTestResult result;
      result.timestamp = sample.timestamp;
      result.platform = "legacy";
      result.downloadMbps = sample.stats.bandwidthMbps;
      result.uploadMbps = sample.stats.uploadMbps;
      result.idleLatencyMs = sample.stats.latencyMs;
      result.loadedLatencyDownMs = sample.stats.loadedLatencyDownMs;
      result.loadedLatencyUpMs = sample.stats.loadedLatencyUpMs;
      result.jitterMs = sample.stats.jitterMs;
      result.packetLossPercent = sample.stats.packetLossPercent;
      converted.push_back(std::move(result));
    }
    // Saved and read back, so the list in memory matches what the store kept: with a limit of 100,
    // 130 samples leave the last 100. If the save throws, the history stays empty.
    co_await historyStore_.save(std::move(converted));
    auto reloading = historyStore_.loadOnWorker();
    setHistory(co_await std::move(reloading));
  }
  if (!history_->empty()) {
    takeNewestResult();
    recomputeHealthScore();
  }
}

QCoro::Task<void> ConnectionTestController::appendResults(
    std::vector<ConnectionTestResult> results) {
  // The store reads, extends and writes the file as one step of its chain, so an append of the
  // monitor that overlaps this one cannot lose either result.
  auto history = co_await historyStore_.append(std::move(results));
  setHistory(std::move(history));
}

void ConnectionTestController::setHistory(std::vector<ConnectionTestResult> history) {
  // A new list object every time: the verdict cache is keyed by the object.
  history_ = std::make_shared<const std::vector<ConnectionTestResult>>(std::move(history));
}

// The history must not be empty, as back() has no result to give then. The health score is left
// for recomputeHealthScore().
void ConnectionTestController::takeNewestResult() {
  lastResult_ = std::make_shared<const ConnectionTestResult>(history_->back());
  quickStats_ = QuickStats::fromConnectionTest(*lastResult_);
  lastTestAt_ = lastResult_->timestamp;
}

QCoro::Task<void> ConnectionTestController::clearHistory() {
  // A failed deletion throws here, before the list in memory is emptied.
  co_await historyStore_.clear();
  setHistory({});
}

void ConnectionTestController::adoptLegacySample(const QuickStatsSample& sample) {
  quickStats_ = sample.stats;
  lastTestAt_ = sample.timestamp;
}

void ConnectionTestController::recomputeHealthScore() {
  // One positive figure is enough: 0 Mbps with 20 ms still gets a score. With neither, the old
  // score is dropped.
  if (!(quickStats_.bandwidthMbps > 0) && !(quickStats_.latencyMs > 0)) {
    healthScore_.reset();
    return;
  }
  healthScore_ = NetworkHealthScore::compute(
      quickStats_.bufferbloatGrade, quickStats_.bandwidthMbps, quickStats_.jitterMs,
      quickStats_.latencyMs, quickStats_.packetLossPercent, quickStats_.uploadMbps);
}

void ConnectionTestController::refreshDerived() {
  // Compares pointers, not contents. Holding the old list in derivedFrom_ also keeps its address
  // from being reused by a new one.
  if (derivedFrom_ == history_ && cachedVerdict_) return;
  derivedFrom_ = history_;
  const std::optional<DateTime> scannedAt = lastScanTime_ ? lastScanTime_() : std::nullopt;
  const auto now = clock_.now();
  cachedVerdict_ = deriveConnectionVerdict(*history_, scannedAt, now);
  cachedTrends_.clear();
  for (const TrendMetric metric : kTrendMetrics) {
    cachedTrends_[std::string(trendMetricName(metric))] = deriveMetricTrend(metric, *history_, now);
  }
}

ConnectionVerdict ConnectionTestController::verdict() {
  refreshDerived();
  return *cachedVerdict_;
}

MetricTrend ConnectionTestController::trendFor(TrendMetric metric) {
  refreshDerived();
  const auto it = cachedTrends_.find(trendMetricName(metric));
  // A metric outside kTrendMetrics has no entry and gives an empty trend.
  return it == cachedTrends_.end() ? MetricTrend::empty() : it->second;
}

void ConnectionTestController::loadHeroExperiment() {
  speedTestHero_ = heroStore_.loadOrAssign();
}

bool ConnectionTestController::setHeroArm(SpeedTestHeroArm arm) {
  // Choosing the current arm again writes nothing; true means the choice changed.
  if (speedTestHero_.chosen == arm) return false;
  speedTestHero_ = speedTestHero_.copyWith(arm);
  heroStore_.save(speedTestHero_);
  return true;
}

}  // namespace lanternwick

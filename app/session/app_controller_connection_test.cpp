#include "app/core/rounding.h"
#include "app/l10n/app_strings.h"
#include "app/features/connection_test/bufferbloat_grade.h"
#include "app/session/app_controller.h"
#include "app/session/app_controller_support.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace lanternwick {
namespace {

constexpr std::size_t kCityStatsMinimumTests = 30;

// "87.4 Mbps · A+": the download rate with one decimal and the grade label.
std::string completionBody(double downloadMbps, const std::string& grade) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", downloadMbps);
  return std::string(buffer) + " Mbps \u00b7 " + grade;
}

// The key a user's test is filed under when the result names no measurement method.
std::string userTestMethodKey(int durationSeconds, int maxConnections, bool adaptive) {
  return "load:" + std::to_string(durationSeconds) + ":" + std::to_string(maxConnections) + ":" +
         (adaptive ? "true" : "false");
}

Json completedProperties(std::int64_t durationMs, const ConnectionTestResult& result) {
  Json properties = Json::object();
  properties["durationMs"] = durationMs;
  properties["bufferbloatGrade"] = bufferbloatGradeLabel(result.bufferbloatGrade());
  properties["downloadMbps"] = result.downloadMbps;
  properties["uploadMbps"] = result.uploadMbps;
  properties["latencyMs"] = result.idleLatencyMs;
  return properties;
}

// Boost is offered when latency rises under upload by at least the verdict's gap and more than
// under download.
std::optional<Json> boostOffer(const ConnectionTestResult& result) {
  const double upRise = result.loadedLatencyUpMs - result.idleLatencyMs;
  const double downRise = result.loadedLatencyDownMs - result.idleLatencyMs;
  if (upRise < VerdictThresholds::gapMs || upRise < downRise) return std::nullopt;
  Json properties = Json::object();
  properties["up_rise_ms"] = roundHalfAwayFromZero(upRise);
  properties["build"] = "direct";
  return properties;
}

}  // namespace

QCoro::Task<void> AppController::runConnectionTest() {
  if (isTesting_ || isLocatingQueue_ || isReadingNetworkQuality_) co_return;
  lastTestError_.reset();
  lastError_.reset();
  const auto started = clock_.monotonicNow();
  sendEvent("connection_test.started");
  isTesting_ = true;
  const DateTime startedAt = DateTime::local(clock_.now());
  testProgress_ = ConnectionTestProgress::idleEvent();
  _safeNotify();

  std::exception_ptr failure;
  try {
    co_await runConnectionTestGuarded(started, startedAt);
  } catch (...) {
    failure = std::current_exception();
  }

  std::exception_ptr reportingFailure;
  if (failure) {
    try {
      const auto durationMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonicNow() - started)
              .count();
      Json context = Json{{"operation", "connection_test"}};
      std::string message;
      try {
        std::rethrow_exception(failure);
      } catch (const ConnectionTestException& e) {
        message = e.message();
        if (e.phase()) context["phase"] = connectionTestPhaseName(*e.phase());
        if (e.diagnostics().is_object()) {
          for (const auto& [key, value] : e.diagnostics().items()) context[key] = value;
        }
      } catch (...) {
        message = "Speed test failed: " + errorText(failure);
      }
      lastError_ = message;
      lastTestError_ = message;
      sendEvent("connection_test.failed", Json{{"durationMs", durationMs}}, "error");
      reportError(failure, std::move(context));
    } catch (...) {
      reportingFailure = std::current_exception();
    }
  }
  isTesting_ = false;
  _safeNotify();
  if (reportingFailure) std::rethrow_exception(reportingFailure);
}

QCoro::Task<void> AppController::runConnectionTestGuarded(
    std::chrono::steady_clock::time_point started, DateTime startedAt) {
  co_await adaptiveTraffic_->load();
  const auto config = ConnectionTestConfig::forUserTest(
      speedTestDurationSeconds_, speedTestMaxConnections_, speedTestAdaptive_);
  ConnectionTestResult result = co_await testService_->run(config);
  auto localization = co_await _runLatencyLocalization();
  ports::PathAnnotation load;
  load.at = startedAt;
  load.kind = "load";
  load.until = DateTime::local(clock_.now());
  pathMonitor_->annotate(std::move(load));
  result = result.withLocalization(std::move(localization));
  std::vector<ConnectionTestResult> appended;
  appended.push_back(result);
  co_await _appendConnectionResults(std::move(appended));
  startBackground(readNetworkStackStatus(result.timestamp));

  const std::string method = result.measurementMethod.value_or(
      userTestMethodKey(speedTestDurationSeconds_, speedTestMaxConnections_, speedTestAdaptive_));
  adaptiveTraffic_->record(result, method, !adaptiveTraffic_->sessionActive(), true);
  co_await adaptiveTraffic_->flushPreferences();

  startBackground(_syncResult(result));

  lastError_.reset();
  _recomputeHealthScore();
  co_await _saveState();

  const std::string grade(bufferbloatGradeLabel(result.bufferbloatGrade()));
  const auto durationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonicNow() - started)
          .count();
  sendEvent("connection_test.completed", completedProperties(durationMs, result));
  if (isWindowsPlatform()) {
    if (auto offer = boostOffer(result)) sendEvent("boost.offered", std::move(*offer));
  }

  if (notifyTestComplete_) {
    std::string title = appStringsForSystemLocale()->notifTestCompleteTitle();
    std::string body = completionBody(result.downloadMbps, grade);
    co_await showNotification(std::move(title), std::move(body));
  }
}

QCoro::Task<void> AppController::_appendConnectionResults(
    std::vector<ConnectionTestResult> results) {
  if (results.empty()) co_return;
  const std::size_t noticesBefore = networkChangeNotices_.size();
  // The store reads, extends and writes the file as one step of its chain, so an append of the
  // monitor that overlaps this one cannot lose either result.
  auto history = co_await historyStore_->append(std::move(results));
  setHistory(std::move(history));
  networkChangeNotices_ = ports::detectNetworkChanges(*connectionHistory_);
  if (!cityStats_ || cityStats_->testCount < static_cast<std::int64_t>(kCityStatsMinimumTests)) {
    cityStatsCity_.reset();
  }
  if (notifyNetworkChanges_ && networkChangeNotices_.size() > noticesBefore) {
    const auto notice = networkChangeNotices_.back();
    std::string title = appStringsForSystemLocale()->notifNetworkChangedTitle();
    co_await showNotification(std::move(title), notice.summary);
    sendEvent("network.changed",
              Json{{"fromInterface", notice.fromInterface ? Json(*notice.fromInterface) : Json()},
                   {"toInterface", notice.toInterface ? Json(*notice.toInterface) : Json()}},
              "info");
  }
  if (connectionHistory_->empty()) {
    throw std::runtime_error("The connection history could not be read back after saving.");
  }
  takeNewestResult();
}

void AppController::setHistory(std::vector<ConnectionTestResult> history) {
  // A new list object every time: the verdict cache is keyed by the object.
  connectionHistory_ =
      std::make_shared<const std::vector<ConnectionTestResult>>(std::move(history));
}

void AppController::takeNewestResult() {
  lastResult_ = std::make_shared<const ConnectionTestResult>(connectionHistory_->back());
  quickStats_ = QuickStats::fromConnectionTest(*lastResult_);
  lastTestAt_ = lastResult_->timestamp;
}

QCoro::Task<void> AppController::_loadConnectionHistory() {
  setHistory(historyStore_->load());
  if (connectionHistory_->empty() && !legacySamples_.empty()) {
    std::vector<ConnectionTestResult> converted;
    converted.reserve(legacySamples_.size());
    for (const auto& sample : legacySamples_) {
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
    co_await historyStore_->save(std::move(converted));
    setHistory(historyStore_->load());
  }
  legacySamples_.clear();
  networkChangeNotices_ = ports::detectNetworkChanges(*connectionHistory_);
  if (!connectionHistory_->empty()) {
    takeNewestResult();
    _recomputeHealthScore();
  }
}

QCoro::Task<void> AppController::_loadSpeedTestHeroExperiment() {
  speedTestHero_ = heroStore_->loadOrAssign();
  _safeNotify();
  co_return;
}

void AppController::_recomputeHealthScore() {
  if (!(quickStats_.bandwidthMbps > 0) && !(quickStats_.latencyMs > 0)) {
    healthScore_.reset();
    return;
  }
  healthScore_ = NetworkHealthScore::compute(
      quickStats_.bufferbloatGrade, quickStats_.bandwidthMbps, quickStats_.jitterMs,
      quickStats_.latencyMs, quickStats_.packetLossPercent, quickStats_.uploadMbps);
}

void AppController::_refreshDerived() {
  if (derivedFrom_ == connectionHistory_ && cachedVerdict_) return;
  derivedFrom_ = connectionHistory_;
  std::optional<DateTime> scannedAt;
  if (lastSmartCareScan_) {
    const auto it = lastSmartCareScan_->find("timestamp");
    if (it != lastSmartCareScan_->end() && it->is_string()) {
      scannedAt = parseIso8601(it->get<std::string>());
    }
  }
  const auto now = clock_.now();
  cachedVerdict_ = deriveConnectionVerdict(*connectionHistory_, scannedAt, now);
  cachedTrends_.clear();
  for (const TrendMetric metric : kTrendMetrics) {
    cachedTrends_[std::string(trendMetricName(metric))] =
        deriveMetricTrend(metric, *connectionHistory_, now);
  }
}

ConnectionVerdict AppController::verdict() {
  _refreshDerived();
  return *cachedVerdict_;
}

MetricTrend AppController::trendFor(TrendMetric metric) {
  _refreshDerived();
  const auto it = cachedTrends_.find(trendMetricName(metric));
  return it == cachedTrends_.end() ? MetricTrend::empty() : it->second;
}

QCoro::Task<void> AppController::_syncResult(ConnectionTestResult result) {
  // "Share anonymous results" off: the result stays on this computer.
  if (!contributeAnonymousResults_ || !env_.resultUpload) co_return;
  co_await env_.resultUpload->upload(std::move(result));
  sendEvent("result_sync.completed", Json{{"status", env_.resultUpload->statusName()}});
}

QCoro::Task<void> AppController::retryResultSync() {
  if (!contributeAnonymousResults_ || !env_.resultUpload) co_return;
  co_await env_.resultUpload->retry();
  sendEvent("result_sync.completed", Json{{"status", env_.resultUpload->statusName()}});
}

QCoro::Task<void> AppController::loadCityStats() {
  if (!lastResult_) co_return;
  const auto& context = lastResult_->context;
  const auto city = context.city;
  if (!city || city->empty() || cityStatsLoading_ || city == cityStatsCity_) co_return;
  cityStatsCity_ = city;
  cityStatsLoading_ = true;
  _safeNotify();
  try {
    cityStats_ = co_await cityStatsService_->fetch(*city, context.country);
  } catch (...) {
    cityStats_.reset();
    cityStatsCity_.reset();
  }
  cityStatsLoading_ = false;
  _safeNotify();
}

QCoro::Task<void> AppController::clearLocalHistory() {
  try {
    co_await historyStore_->clear();
    setHistory({});
    sessionHistory_.clear();
    operationTimeline_.clear();
    lastBenchmark_.reset();
    lastSmartCareScan_.reset();
    co_await _saveState();
  } catch (...) {
    lastError_ = errorText(std::current_exception());
  }
  _safeNotify();
}

void AppController::setSpeedTestAdaptive(bool value) {
  _updatePortablePreference([this, value] { speedTestAdaptive_ = value; });
}

QCoro::Task<void> AppController::setSpeedTestHeroArm(SpeedTestHeroArm arm) {
  if (speedTestHero_.chosen == arm) co_return;
  speedTestHero_ = speedTestHero_.copyWith(arm);
  _safeNotify();
  heroStore_->save(speedTestHero_);
  sendEvent("hero_arm.overridden", speedTestHero_.telemetryProperties());
}

}  // namespace lanternwick

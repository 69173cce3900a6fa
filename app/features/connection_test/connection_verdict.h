#pragma once

#include "app/core/date_time.h"
#include "app/records/bufferbloat_tables.h"
#include "app/records/connection_test_models.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace lanternwick {

// The fixed limits a verdict judges the newest result by.
struct VerdictThresholds {
  // A rise above the upper limit of grade B is a fault.
  static constexpr double gapMs = generated::kBufferbloatGradeThresholds[2].upperLimitMs;
  static constexpr double packetLossPercent = 1.0;
  static constexpr double idleLatencyMs = 50;
  static constexpr double jitterMs = 10;
  static constexpr double slowDownloadMbps = 25;
  static constexpr double slowUploadMbps = 5;
};

// True when the rise grades C, D or F.
bool riseIsFault(double increaseMs);

enum class VerdictStatus { needsAttention, allClear, notMeasured };

// A cause list always holds its causes in this order.
enum class VerdictCause { riseUnderLoad, packetLoss, highIdleLatency, slowDownload, slowUpload };

// The state of the connection derived from the recent history of results.
struct ConnectionVerdict {
  VerdictStatus status = VerdictStatus::notMeasured;
  std::vector<VerdictCause> causes;
  int confidence = 0;
  int testsConsidered = 0;
  std::optional<DateTime> latestAt;
  std::optional<DateTime> scannedAt;
  std::optional<double> idleLatencyMs;
  std::optional<double> loadedLatencyMs;
  std::optional<double> gapMs;
  std::optional<double> downloadMbps;
  std::optional<double> uploadMbps;
  std::optional<double> packetLossPercent;
  int wideningDays = 0;
  std::optional<double> previousGapMs;
  bool belowUsable = false;
  std::optional<double> medianDownloadMbps;

  static ConnectionVerdict notMeasured() { return {}; }

  std::optional<VerdictCause> cause() const;
  bool isSlow() const;

  friend bool operator==(const ConnectionVerdict&, const ConnectionVerdict&) = default;
};

// `now` is the local clock when the verdict is derived; results may come in any order.
ConnectionVerdict deriveConnectionVerdict(const std::vector<ConnectionTestResult>& results,
                                          std::optional<DateTime> scannedAt,
                                          std::chrono::system_clock::time_point now);

// The headline metrics a trend is drawn for.
enum class TrendMetric { download, upload, idleLatency, gap, jitter, packetLoss };
inline constexpr TrendMetric kTrendMetrics[] = {TrendMetric::download,    TrendMetric::upload,
                                                TrendMetric::idleLatency, TrendMetric::gap,
                                                TrendMetric::jitter,      TrendMetric::packetLoss};

// "download", "upload", "idleLatency", "gap", "jitter", "packetLoss": the keys of the trends.
std::string_view trendMetricName(TrendMetric metric);
bool trendMetricHigherIsBetter(TrendMetric metric);
double trendMetricValue(TrendMetric metric, const ConnectionTestResult& result);

enum class TrendDirection { unknown, steady, improving, worsening };

// The last seven days of one metric against the seven days before.
struct MetricTrend {
  std::vector<double> points;  // oldest first
  std::optional<double> recentMedian;
  std::optional<double> previousMedian;
  TrendDirection direction = TrendDirection::unknown;

  bool hasShape() const { return points.size() >= 2; }
  static MetricTrend empty() { return {}; }

  friend bool operator==(const MetricTrend&, const MetricTrend&) = default;
};

MetricTrend deriveMetricTrend(bool higherIsBetter, const std::vector<ConnectionTestResult>& results,
                              const std::function<double(const ConnectionTestResult&)>& read,
                              std::chrono::system_clock::time_point now);
MetricTrend deriveMetricTrend(TrendMetric metric, const std::vector<ConnectionTestResult>& results,
                              std::chrono::system_clock::time_point now);

}  // namespace lanternwick

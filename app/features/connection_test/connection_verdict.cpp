/*
 * Turns a list of test results, given in any order, into a verdict on the newest one and into
 * week-over-week trends per metric. Both paths sort pointers newest first and pick out the last
 * seven days, then work with medians so that a single odd test has little weight. The verdict
 * lists what is wrong with the newest result and asks how many results of the same window agree,
 * while a trend compares the median of this week with that of the week before. Nothing is kept
 * between calls: the current time comes in as an argument, so equal input gives an equal answer.
 */
#include "app/features/connection_test/connection_verdict.h"

#include "app/core/rounding.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <map>

namespace lanternwick {
namespace {

using std::chrono::system_clock;

constexpr auto kWeek = std::chrono::seconds(604'800);
constexpr std::size_t kFallbackTrendResults = 30;

// Takes its own copy because sorting reorders it. NaN sorts behind every number, since a plain
// less-than would break the ordering std::sort requires: {3, NaN, 1} becomes 1, 3, NaN and gives
// 3.
std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  // An even count averages the two middle values: {10, 20, 40, 50} gives 30. A NaN among those two
  // makes the result NaN, which callers must expect.
  return (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The pointers refer into `results`, so they hold only while that vector is alive and unchanged.
// Results with equal timestamps keep their input order.
std::vector<const ConnectionTestResult*> newestFirst(
    const std::vector<ConnectionTestResult>& results) {
  std::vector<const ConnectionTestResult*> sorted;
  sorted.reserve(results.size());
  for (const auto& r : results) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return b->timestamp < a->timestamp; });
  return sorted;
}

// Strict: a result exactly at the limit is outside the last week and falls to the week before.
bool after(const DateTime& time, system_clock::time_point limit) {
  return time.instant > std::chrono::time_point_cast<std::chrono::microseconds>(limit);
}

// The checks run in the order of the VerdictCause enum, which makes the front entry the leading
// cause; a new check must go in at its enum position.
std::vector<VerdictCause> causesOf(const ConnectionTestResult& r,
                                   std::optional<double> windowMedianDownload) {
  std::vector<VerdictCause> causes;
  if (riseIsFault(r.latencyIncreaseMs())) causes.push_back(VerdictCause::riseUnderLoad);
  if (r.packetLossPercent > VerdictThresholds::packetLossPercent) {
    causes.push_back(VerdictCause::packetLoss);
  }
  if (r.idleLatencyMs > VerdictThresholds::idleLatencyMs ||
      r.jitterMs > VerdictThresholds::jitterMs) {
    causes.push_back(VerdictCause::highIdleLatency);
  }
  // A download can be slow relative to the usual one: with a median of 100, 50 is below the limit
  // of 60 and counts although it passes the fixed limit.
  const bool belowWindow = windowMedianDownload && *windowMedianDownload > 0 &&
                           r.downloadMbps < 0.6 * *windowMedianDownload;
  if (belowWindow || r.downloadMbps < VerdictThresholds::slowDownloadMbps) {
    causes.push_back(VerdictCause::slowDownload);
  }
  if (r.uploadMbps < VerdictThresholds::slowUploadMbps) causes.push_back(VerdictCause::slowUpload);
  return causes;
}

// The share of agreeing results, weighted down for a short history: the weight grows from 0.6 to 1
// at 20 results. Three of four agreeing give 75 * 0.68 = 51; a single result gives at most 62.
int confidenceOf(std::size_t agreeing, std::size_t total) {
  if (total == 0) return 0;
  const double n = static_cast<double>(total);
  const double weight = 0.6 + 0.4 * std::min(1.0, n / 20);
  const auto value = roundHalfAwayFromZero(static_cast<double>(agreeing) / n * 100 * weight);
  return static_cast<int>(std::clamp<std::int64_t>(value, 0, 100));
}

// The calendar day of a result as it was stored: local results by the local date, results kept
// in UTC by the UTC date.
QDate calendarDate(const DateTime& time) {
  // Floor, not truncation, keeps an instant before 1970 from being rounded up into the next day.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(time.instant).time_since_epoch();
  return QDateTime::fromMSecsSinceEpoch(ms.count(), time.isUtc ? Qt::UTC : Qt::LocalTime).date();
}

// Counts how many times in a row, back from the latest date, the daily median rise grew. Dates
// without tests are skipped, not counted as a break. Medians of 20, 30, 45 give 2; a single growth
// gives 0, hence the minimum of three dates.
int wideningDaysOf(const std::vector<const ConnectionTestResult*>& window) {
  std::map<QDate, std::vector<double>> byDate;
  for (const auto* r : window) byDate[calendarDate(r->timestamp)].push_back(r->latencyIncreaseMs());
  if (byDate.size() < 3) return 0;
  std::vector<double> medians;
  for (auto& [date, increases] : byDate) medians.push_back(*median(std::move(increases)));
  int count = 0;
  for (std::size_t i = medians.size() - 1; i > 0; --i) {
    // A NaN median compares false, which ends the run as "not comparable".
    if (!(medians[i] > medians[i - 1])) break;
    ++count;
  }
  return count < 2 ? 0 : count;
}

// Finds the largest earlier rise that makes the newest look clearly better: at the fault limit or
// above, and more than double the newest. After a newest rise of 40 it must exceed 80. The loop
// starts at 1 because entry 0 is the newest itself.
std::optional<double> previousWorseGap(const std::vector<const ConnectionTestResult*>& window,
                                       double newestIncrease) {
  std::optional<double> largest;
  for (std::size_t i = 1; i < window.size(); ++i) {
    const double increase = window[i]->latencyIncreaseMs();
    // A NaN taken as the first `largest` would stay there, as every later comparison with it is
    // false.
    if (std::isnan(increase)) continue;
    if (!largest || increase > *largest) largest = increase;
  }
  if (largest && *largest >= VerdictThresholds::gapMs && *largest > 2 * newestIncrease) {
    return largest;
  }
  return std::nullopt;
}

}  // namespace

bool riseIsFault(double increaseMs) {
  return gradeBufferbloat(increaseMs) >= BufferbloatGrade::c;
}

std::optional<VerdictCause> ConnectionVerdict::cause() const {
  if (causes.empty()) return std::nullopt;
  return causes.front();
}

// Looks through the whole list, so a slow link is reported even when another cause leads.
bool ConnectionVerdict::isSlow() const {
  return std::any_of(causes.begin(), causes.end(), [](VerdictCause c) {
    return c == VerdictCause::slowDownload || c == VerdictCause::slowUpload;
  });
}

ConnectionVerdict deriveConnectionVerdict(const std::vector<ConnectionTestResult>& results,
                                          std::optional<DateTime> scannedAt,
                                          system_clock::time_point now) {
  if (results.empty()) return ConnectionVerdict::notMeasured();
  const auto sorted = newestFirst(results);
  std::vector<const ConnectionTestResult*> window;
  for (const auto* r : sorted) {
    if (after(r->timestamp, now - kWeek)) window.push_back(r);
  }
  // With no test in the last week the whole history is judged, so the window is never empty below.
  if (window.empty()) window = sorted;

  const ConnectionTestResult& newest = *window.front();
  std::vector<double> downloads;
  for (const auto* r : window) downloads.push_back(r->downloadMbps);
  const auto medianDownload = median(downloads);

  ConnectionVerdict verdict;
  verdict.causes = causesOf(newest, medianDownload);
  verdict.testsConsidered = static_cast<int>(window.size());
  verdict.medianDownloadMbps = medianDownload;
  if (!verdict.causes.empty()) {
    verdict.status = VerdictStatus::needsAttention;
    const VerdictCause first = verdict.causes.front();
    // A result agrees when the leading cause is anywhere in its own list, not only in front. All
    // are held against the same median, and the newest counts itself.
    const auto agreeing = std::count_if(window.begin(), window.end(), [&](const auto* r) {
      const auto own = causesOf(*r, medianDownload);
      return std::find(own.begin(), own.end(), first) != own.end();
    });
    verdict.confidence = confidenceOf(static_cast<std::size_t>(agreeing), window.size());
    verdict.wideningDays = wideningDaysOf(window);
    // Uses the fixed limits alone: a download that is merely low against the median does not set
    // this.
    verdict.belowUsable = newest.downloadMbps < VerdictThresholds::slowDownloadMbps ||
                          newest.uploadMbps < VerdictThresholds::slowUploadMbps;
  } else {
    verdict.status = VerdictStatus::allClear;
    const auto clear = std::count_if(window.begin(), window.end(), [&](const auto* r) {
      return causesOf(*r, medianDownload).empty();
    });
    verdict.confidence = confidenceOf(static_cast<std::size_t>(clear), window.size());
    verdict.previousGapMs = previousWorseGap(window, newest.latencyIncreaseMs());
  }
  verdict.latestAt = newest.timestamp;
  verdict.scannedAt = scannedAt;
  verdict.idleLatencyMs = newest.idleLatencyMs;
  verdict.loadedLatencyMs = newest.worstLoadedLatencyMs();
  verdict.gapMs = newest.latencyIncreaseMs();
  verdict.downloadMbps = newest.downloadMbps;
  verdict.uploadMbps = newest.uploadMbps;
  verdict.packetLossPercent = newest.packetLossPercent;
  return verdict;
}

std::string_view trendMetricName(TrendMetric metric) {
  switch (metric) {
    case TrendMetric::download:
      return "download";
    case TrendMetric::upload:
      return "upload";
    case TrendMetric::idleLatency:
      return "idleLatency";
    case TrendMetric::gap:
      return "gap";
    case TrendMetric::jitter:
      return "jitter";
    case TrendMetric::packetLoss:
      return "packetLoss";
  }
  return "";
}

bool trendMetricHigherIsBetter(TrendMetric metric) {
  return metric == TrendMetric::download || metric == TrendMetric::upload;
}

double trendMetricValue(TrendMetric metric, const ConnectionTestResult& r) {
  switch (metric) {
    case TrendMetric::download:
      return r.downloadMbps;
    case TrendMetric::upload:
      return r.uploadMbps;
    case TrendMetric::idleLatency:
      return r.idleLatencyMs;
    case TrendMetric::gap:
      return r.latencyIncreaseMs();
    case TrendMetric::jitter:
      return r.jitterMs;
    case TrendMetric::packetLoss:
      return r.packetLossPercent;
  }
  return 0;
}

MetricTrend deriveMetricTrend(bool higherIsBetter, const std::vector<ConnectionTestResult>& results,
                              const std::function<double(const ConnectionTestResult&)>& read,
                              system_clock::time_point now) {
  if (results.empty()) return MetricTrend::empty();
  const auto sorted = newestFirst(results);
  std::vector<const ConnectionTestResult*> recent;
  std::vector<double> previous;
  for (const auto* r : sorted) {
    if (after(r->timestamp, now - kWeek)) {
      recent.push_back(r);
    } else if (after(r->timestamp, now - 2 * kWeek)) {
      previous.push_back(read(*r));
    }
  }
  // Without recent tests the curve shows the newest results of whatever age, capped in number.
  if (recent.empty()) {
    const auto count = std::min(kFallbackTrendResults, sorted.size());
    recent.assign(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count));
  }

  MetricTrend trend;
  // Walks backwards because `recent` is newest first and the points must be oldest first.
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) trend.points.push_back(read(**it));
  trend.recentMedian = median(trend.points);
  trend.previousMedian = median(previous);
  // A previous median of zero, such as a week without packet loss, allows no relative change.
  if (!trend.recentMedian || !trend.previousMedian || *trend.previousMedian == 0) {
    trend.direction = TrendDirection::unknown;
    return trend;
  }
  const double change = (*trend.recentMedian - *trend.previousMedian) / *trend.previousMedian;
  // Must come before the comparisons below: NaN fails them all and would end up as improving.
  if (std::isnan(change)) {
    trend.direction = TrendDirection::worsening;
  } else if (change == 0 || std::fabs(change) < 0.05) {
    trend.direction = TrendDirection::steady;
  } else if (higherIsBetter) {
    // The same sign means opposite things by metric: a download going from 100 to 80 worsens, an
    // idle latency doing so improves. From 100 to 104 is within five percent and already steady.
    trend.direction = change < 0 ? TrendDirection::worsening : TrendDirection::improving;
  } else {
    trend.direction = change > 0 ? TrendDirection::worsening : TrendDirection::improving;
  }
  return trend;
}

MetricTrend deriveMetricTrend(TrendMetric metric, const std::vector<ConnectionTestResult>& results,
                              system_clock::time_point now) {
  return deriveMetricTrend(
      trendMetricHigherIsBetter(metric), results,
      [metric](const ConnectionTestResult& r) { return trendMetricValue(metric, r); }, now);
}

}  // namespace lanternwick

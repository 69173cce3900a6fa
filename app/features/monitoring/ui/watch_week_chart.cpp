/*
 * Turns a weekly report's period into figures and draws them as a chart block. One function
 * filters history and incidents down to the period and derives sample, gap, outage-minute and
 * median figures. The other takes that result, with the same report, and plots the kept tests and
 * incidents above three count lines. Nothing is shared between the two except the stats struct the
 * caller passes on.
 */
#include "app/features/monitoring/ui/watch_week_chart.h"

#include "app/features/monitoring/ui/watch_chart_row.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <set>

namespace lanternwick {

namespace {

// The day is read in UTC or local time according to the value's own flag, so one instant can fall
// on different dates under the two settings.
QDate weekChartDate(const DateTime& time) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.instant.time_since_epoch())
          .count();
  return (time.isUtc ? QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
                     : QDateTime::fromMSecsSinceEpoch(ms))
      .date();
}

QWidget* weekChartStatLine(const AppLocalizations& s, const std::string& label,
                           std::int64_t value) {
  auto line = row();
  line.add(styledText(upperFor(s, label), LanternwickType::monoLabel(), 1), 1);
  line.add(styledText(QString::number(value), LanternwickType::monoValue(), 1));
  return line.widget();
}

}  // namespace

WatchReportStats computeWatchReportStats(
    const std::vector<ConnectionTestResult>& history,
    const std::vector<std::shared_ptr<const Incident>>& incidents, const WeeklyReport& report,
    const DateTime& now) {
  WatchReportStats stats;
  auto inPeriod = [&report](const DateTime& at) {
    return !(at < report.periodStart) && !(report.periodEnd < at);
  };
  std::vector<double> rises;
  std::set<QDate> tested;
  for (const auto& result : history) {
    if (!inPeriod(result.timestamp)) continue;
    stats.results.push_back(result);
    rises.push_back(result.latencyIncreaseMs());
    stats.samples +=
        static_cast<std::int64_t>(result.idleSamplesMs.size() + result.loadedDownSamplesMs.size() +
                                  result.loadedUpSamplesMs.size());
    tested.insert(weekChartDate(result.timestamp));
  }
  // Only the start decides membership: an incident that began before the period is left out even
  // if it ran into it. Each duration is cut to whole minutes before adding, so two of 90 seconds
  // give 2, not 3.
  for (const auto& incident : incidents) {
    if (!inPeriod(incident->startedAt)) continue;
    stats.incidents.push_back(incident);
    stats.degradedMinutes +=
        std::chrono::duration_cast<std::chrono::minutes>(incident->durationAt(now)).count();
  }
  // Calendar days rather than 24-hour steps, so a daylight-saving change neither skips nor
  // repeats a day.
  const QDate last = weekChartDate(report.periodEnd);
  // Both end dates count, so a period from Monday noon to the next Monday noon spans eight days;
  // tests on three of them leave five gaps. The validity check ends the loop on an invalid date,
  // which adding days would never move past the end.
  for (QDate day = weekChartDate(report.periodStart); day.isValid() && day <= last;
       day = day.addDays(1)) {
    if (!tested.contains(day)) ++stats.gapDays;
  }
  // With no tests the median stays unset rather than zero. For 10, 20, 40, 50 the middle index is
  // 2, giving (20 + 40) / 2 = 30.
  if (!rises.empty()) {
    std::sort(rises.begin(), rises.end());
    const auto mid = rises.size() / 2;
    stats.medianRiseMs = rises.size() % 2 == 1 ? rises[mid] : (rises[mid - 1] + rises[mid]) / 2;
  }
  return stats;
}

QWidget* watchWeekChartBlock(const AppLocalizations& s, const std::optional<WeeklyReport>& report,
                             const WatchReportStats* stats, const DateTime& now) {
  auto body = column();
  if (report && stats != nullptr && !stats->results.empty()) {
    // Sorts a copy because the stats are const and keep history order; tests with equal timestamps
    // stay in that order.
    auto sorted = stats->results;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ConnectionTestResult& a, const ConnectionTestResult& b) {
                       return a.timestamp < b.timestamp;
                     });
    auto data = watchTimelineData(sorted, stats->incidents, now, nullptr);
    data.height = 72;
    auto* chart = new TimelineChart(std::move(data));
    chart->setObjectName(QStringLiteral("watch-week-chart"));
    body.add(chart).space(12);
    body.add(weekChartStatLine(s, s.reportsWeekTests(), report->tests)).space(4);
    body.add(weekChartStatLine(s, s.reportsWeekSamples(), stats->samples)).space(4);
    body.add(weekChartStatLine(s, s.reportsWeekGaps(), stats->gapDays)).space(10);
    body.add(styledText(qs(s.reportsWeekGapsNote()), LanternwickType::interpretation()));
  } else {
    // Shares the chart's height and object name, so a lookup by name finds a widget in either
    // state.
    auto* placeholder = new DashedPlaceholder(72);
    placeholder->setObjectName(QStringLiteral("watch-week-chart"));
    body.add(placeholder);
  }
  auto* block = new DetailBlock(qs(s.reportsWeekTitle()), body.widget());
  block->setObjectName(QStringLiteral("watch-week-block"));
  return block;
}

}  // namespace lanternwick

/*
 * Builds the report part of the monitoring page: status, headline and export buttons, then five
 * figures, then a row with the report's contents, the week chart and the last exported path. The
 * builders read the model once and return a finished widget tree, so a change shows when the
 * caller builds again. Without a weekly report they keep the same layout and fill it with
 * not-measured texts. Exports run detached: a click starts the save, and a small coroutine awaits
 * it and reports the outcome on the window. The actions hold the model by raw pointer, so it must
 * outlive them.
 */
#include "app/features/monitoring/ui/watch_report_rows.h"

#include "app/core/background_work.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/features/monitoring/ui/watch_incident_detail.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_format.h"

#include <QIcon>
#include <QPointer>

namespace lanternwick {

namespace {

using WatchC = LanternwickColors;

}  // namespace

// The parameters are taken by value because the coroutine goes on after the call that started it
// has returned, when a reference to a caller's local would dangle. The window is tested after the
// wait, not before, since it can be closed while the file is being written.
QCoro::Task<void> watchSaveAndTell(WatchViewModel* model,
                                   QCoro::Task<std::optional<std::string>> saving,
                                   QPointer<QWidget> window) {
  const auto file = co_await std::move(saving);
  if (window) showSaveOutcome(window, file, model->lastError());
}

// A separate overload because the awaited result has another type, which in turn selects the
// matching showSaveOutcome.
QCoro::Task<void> watchSaveAndTell(WatchViewModel* model,
                                   QCoro::Task<std::optional<std::vector<std::string>>> saving,
                                   QPointer<QWidget> window) {
  const auto files = co_await std::move(saving);
  if (window) showSaveOutcome(window, files, model->lastError());
}

// The anchor is a shared slot that may still be empty at this point: the action has to exist
// before the button that carries it, and the caller puts the button into the slot afterwards. The
// slot is therefore read on the click. As it holds a QPointer, a deleted button reads as null; the
// save then still runs, but no outcome is shown.
std::function<void()> watchSaveAction(WatchViewModel& model,
                                      std::function<QCoro::Task<std::optional<std::string>>()> save,
                                      std::shared_ptr<QPointer<QWidget>> anchor) {
  return [m = &model, save = std::move(save), anchor] {
    // The section rebuilds while the file is written: the window, which stays, tells the outcome.
    QPointer<QWidget> window = *anchor ? (*anchor)->window() : nullptr;
    // Each click calls `save` again and so gets a task of its own, which is handed on to the
    // coroutine that awaits it.
    startDetached(watchSaveAndTell(m, save(), window));
  };
}

std::function<void()> watchSaveAction(
    WatchViewModel& model,
    std::function<QCoro::Task<std::optional<std::vector<std::string>>>()> save,
    std::shared_ptr<QPointer<QWidget>> anchor) {
  return [m = &model, save = std::move(save), anchor] {
    QPointer<QWidget> window = *anchor ? (*anchor)->window() : nullptr;
    startDetached(watchSaveAndTell(m, save(), window));
  };
}

QWidget* watchReportsHero(WatchViewModel& model, const AppLocalizations& s, bool compact) {
  const auto report = model.weeklyReport();
  auto stack = column();
  std::vector<double> rises;
  for (const auto& r : model.connectionHistory()) {
    // Both ends of the period count: the negated comparisons keep a test stamped exactly at
    // periodStart or periodEnd. Without a report no rises are collected.
    if (report && !(r.timestamp < report->periodStart) && !(report->periodEnd < r.timestamp)) {
      rises.push_back(r.latencyIncreaseMs());
    }
  }
  StatusLine* status = nullptr;
  if (!report) {
    status = new StatusLine(SurfaceStatus::notMeasured, qs(s.overviewStatusNotChecked()));
  } else {
    // The live log's incidents of the period are incidents of the week too: a week with an
    // outage in it is not all clear.
    std::int64_t incidents = report->incidents;
    if (LiveIncidentMonitor* monitor = model.liveIncidentMonitor()) {
      for (const auto& incident : monitor->incidents()) {
        // The same inclusive bounds as for the tests above. The start time alone decides, so an
        // outage that began before the period and ran into it is not added.
        if (!(incident.startedAt < report->periodStart) &&
            !(report->periodEnd < incident.startedAt)) {
          ++incidents;
        }
      }
    }
    // Either reason is enough. Rises of 20, 65 and 90 ms have a median of 65, so the week needs
    // attention even with no incident. With no rises there is no median, and it counts as 0.
    const bool attention = watchMedian(rises).value_or(0) >= 60 || incidents > 0;
    status = new StatusLine(
        attention ? SurfaceStatus::needsAttention : SurfaceStatus::allClear,
        attention ? qs(s.overviewStatusNeedsAttention()) : qs(s.overviewStatusAllClear()),
        {qs(s.reportsHeroMetaCounts(s.reportsTestCount(report->tests),
                                    s.sentraneIncidentCount(incidents)))});
  }
  status->setObjectName(QStringLiteral("watch-reports-status"));
  stack.add(status).space(16);
  QString headline = report ? qs(s.reportsHeadlineReady()) : qs(s.reportsHeadlineNotEnough());
  // The star refers to the note added below the body text under the same condition; the two tests
  // have to change together.
  if (report && report->tests < 3) headline += QStringLiteral("*");
  stack.add(styledText(headline, LanternwickType::verdict(), 0,
                       QStringLiteral("watch-reports-headline")));
  stack.space(12);
  stack.add(styledText(report ? qs(s.reportsBodyReady()) : qs(s.reportsBodyNotEnough()),
                       LanternwickType::body()));
  if (report && report->tests < 3) {
    stack.space(8);
    stack.add(styledText(qs(s.adaptiveTooFew()), LanternwickType::interpretation()));
  }
  WatchViewModel* m = &model;
  auto anchor = std::make_shared<QPointer<QWidget>>();
  std::function<void()> exportWeekly;
  // Left empty without a report or while a weekly export is running, so this button cannot start a
  // second export beside the first.
  if (report && !model.isExportingWeeklyReport()) {
    exportWeekly = watchSaveAction(
        model, [m] { return m->exportWeeklyReport(); }, anchor);
  }
  // The evidence export covers the whole history, so it needs no weekly report. Neither export is
  // awaited here; a failure shows the controller's last error on the window.
  // The raw CSV button writes the CSV alone.
  std::function<void()> exportEvidence;
  if (model.canExportEvidenceReport()) {
    exportEvidence = watchSaveAction(
        model, [m] { return m->exportEvidenceCsv(); }, anchor);
  }
  auto actions = column();
  // This button fills the anchor that both export actions share. Either button would serve, since
  // the actions use it just to find the window.
  auto* primary = new PrimaryAction(
      model.isExportingWeeklyReport() ? qs(s.deskExporting()) : qs(s.deskExportWeeklyReport()),
      glyphIcon(KitGlyph::document), exportWeekly);
  primary->setObjectName(QStringLiteral("watch-export-weekly"));
  *anchor = primary;
  actions.add(primary, 0, Qt::AlignLeft).space(10);
  auto* csv = new SecondaryAction(qs(s.reportsActionExportCsv()), glyphIcon(KitGlyph::table),
                                  exportEvidence);
  csv->setObjectName(QStringLiteral("watch-export-csv"));
  actions.add(csv, 0, Qt::AlignLeft);
  actions.space(10);
  actions.add(styledText(qs(s.reportsIncludesNote()), LanternwickType::interpretation()));
  auto outer = column();
  outer.widget()->setObjectName(QStringLiteral("watch-reports-hero"));
  outer.add(styledText(upperFor(s, s.deskNavReports()), LanternwickType::sectionHeading()));
  outer.space(14);
  outer.add(new HeroRow(stack.widget(), actions.widget(), compact, std::nullopt));
  return outer.widget();
}

// `stats` may be null even when there is a report: the rise then gets no value and the degraded
// minutes read 0. The trend lines come from the model's history, not from the report.
QWidget* watchReportMetrics(WatchViewModel& model, const AppLocalizations& s,
                            const std::optional<WeeklyReport>& report,
                            const WatchReportStats* stats, const DateTime& now, bool compact) {
  const QString notMeasured = qs(s.overviewInterpNotMeasured());
  auto metric = [&](const std::string& label, const std::string& interpretation) {
    MetricColumnData data;
    data.label = qs(label);
    data.interpretation = report ? qs(interpretation) : notMeasured;
    data.notMeasuredInterpretation = notMeasured;
    return data;
  };
  const auto at = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          now.instant.time_since_epoch()));
  // A missing median counts as 0 here, which keeps it out of the warning branch. The displayed
  // value is set further down from the real median, so missing data does not appear as a measured
  // rise of 0.
  const double rise = stats && stats->medianRiseMs ? *stats->medianRiseMs : 0;
  // The same 60 ms limit as in the hero's status, and exactly 60 already counts. If one limit
  // moves without the other, the status and this figure can contradict each other.
  const bool riseBad = report && rise >= 60;
  auto download = metric(s.reportsMetricDownload(), s.reportsInterpGeneric());
  auto upload = metric(s.reportsMetricUpload(), s.reportsInterpGeneric());
  auto riseData =
      metric(s.reportsMetricRise(), riseBad ? s.reportsInterpRiseBad() : s.reportsInterpRiseFine());
  auto degraded = metric(s.reportsMetricDegraded(), s.reportsInterpDegraded());
  auto grade = metric(s.reportsMetricGrade(), s.reportsInterpGrade());
  download.unit = upload.unit = qs(s.unitMbps());
  riseData.unit = qs(s.unitMilliseconds());
  degraded.unit = qs(s.reportsUnitMinutes());
  if (report) {
    download.value = formatMbps(report->typicalDownloadMbps);
    download.sparklineValues =
        deriveMetricTrend(TrendMetric::download, model.connectionHistory(), at).points;
    download.sparklineColor = lwColor(WatchC::accent);
    upload.value = formatMbps(report->typicalUploadMbps);
    upload.sparklineValues =
        deriveMetricTrend(TrendMetric::upload, model.connectionHistory(), at).points;
    upload.sparklineColor = lwColor(WatchC::violet);
    if (stats && stats->medianRiseMs) riseData.value = formatSignedWhole(stats->medianRiseMs);
    if (riseBad) riseData.color = lwColor(WatchC::warning);
    degraded.value = QString::number(stats ? stats->degradedMinutes : 0);
    grade.value = qs(report->mostCommonGradeLabel());
  }
  std::vector<QWidget*> columns;
  // This order fixes the column positions. The rise stands at index 2, and both the object name
  // and the index handed to MetricRow below depend on that. The data is moved out here and must
  // not be read afterwards.
  for (auto* data : {&download, &upload, &riseData, &degraded, &grade}) {
    columns.push_back(new MetricColumn(std::move(*data)));
  }
  columns[2]->setObjectName(QStringLiteral("watch-report-rise"));
  auto* metrics =
      new MetricRow(std::move(columns), compact, riseBad ? std::optional<int>(2) : std::nullopt);
  metrics->setObjectName(QStringLiteral("watch-report-metrics"));
  return metrics;
}

QWidget* watchReportsDetail(WatchViewModel& model, const AppLocalizations& s, bool compact,
                            const std::optional<WeeklyReport>& report,
                            const WatchReportStats* stats, const DateTime& now) {
  auto contents = column();
  // The braced list lives until the loop ends, so its strings can be bound by reference.
  for (const auto& text :
       {s.reportsContentTests(), s.reportsContentSpeeds(), s.reportsContentGrade(),
        s.reportsContentLoss(), s.reportsContentIncidents(), s.reportsContentNetworkChanges()}) {
    auto line = row();
    line.add(
        styledText(QStringLiteral("\u2713"), LanternwickType::listRow().withColor(WatchC::good)));
    line.space(8).add(styledText(qs(text), LanternwickType::listRow()), 1);
    contents.add(line.widget()).space(4);
  }
  contents.space(8);
  contents.add(styledText(qs(s.reportsContentsFooter()), LanternwickType::interpretation()));
  auto* contentsBlock = new DetailBlock(qs(s.reportsContentsTitle()), contents.widget());
  auto earlier = column();
  if (const auto& path = model.lastWeeklyReportPath()) {
    earlier.add(styledText(qs(*path), LanternwickType::monoValue(), 2,
                           QStringLiteral("watch-reports-last-path")));
    earlier.space(6);
    earlier.add(styledText(qs(s.reportsEarlierNote()), LanternwickType::interpretation()));
  } else {
    earlier.add(styledText(qs(s.reportsEarlierEmpty()), LanternwickType::interpretation()));
  }
  auto* earlierBlock = new DetailBlock(qs(s.reportsEarlierTitle()), earlier.widget());
  // Report and stats are passed on as they came, so the chart block has to cope with an absent
  // report and null stats.
  auto* weekBlock = watchWeekChartBlock(s, report, stats, now);
  auto* detail = new DetailRow({contentsBlock, weekBlock, earlierBlock}, {}, compact);
  detail->setObjectName(QStringLiteral("watch-reports-detail"));
  return detail;
}

}  // namespace lanternwick

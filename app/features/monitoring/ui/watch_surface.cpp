#include "app/features/monitoring/ui/watch_surface.h"

#include "app/core/background_work.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/features/monitoring/root_cause_analyzer.h"
#include "app/features/monitoring/ui/live_incident_card.h"
#include "app/features/monitoring/ui/watch_chart_row.h"
#include "app/features/monitoring/ui/watch_week_chart.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QComboBox>
#include <QDateTime>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace lanternwick {

namespace {

using WatchC = LanternwickColors;
constexpr std::chrono::seconds kWatchWeek{604800};

std::int64_t watchWholeMinutes(const Incident& incident, const DateTime& now) {
  return std::chrono::duration_cast<std::chrono::minutes>(incident.durationAt(now)).count();
}

QString watchBytes(std::int64_t bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1000 && unit < 4) {
    value /= 1000;
    ++unit;
  }
  return unit == 0 ? QStringLiteral("%1 B").arg(bytes)
                   : QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

std::optional<double> watchMedian(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  return medianOrZero(std::move(values));
}

QCoro::Task<void> watchEvidenceExport(WatchViewModel* model) {
  auto exporting = model->exportEvidenceReport();
  co_await std::move(exporting);
}

// Reachable (not tracked yet) and the week's worst loaded latency with the idle trend.
QWidget* watchSideMetrics(WatchViewModel& model, const AppLocalizations& s, bool anyIncident,
                          const WatchWeekStats& stats, const DateTime& now) {
  MetricColumnData reachable;
  reachable.label = qs(s.sentraneReachableLabel());
  reachable.interpretation = qs(s.sentraneReachableNotMeasured());
  MetricColumnData worst;
  worst.label = qs(s.sentraneWorstMinuteLabel());
  worst.unit = qs(s.unitMilliseconds());
  worst.notMeasuredInterpretation = qs(s.overviewInterpNotMeasured());
  worst.interpretation = qs(s.overviewInterpNotMeasured());
  if (stats.worstLoadedMs) {
    worst.value = formatMs(stats.worstLoadedMs);
    if (anyIncident) worst.color = lwColor(WatchC::warning);
  }
  if (stats.worstAt) {
    const QString whenText = watchWeekday(*stats.worstAt, QLocale(qs(s.localeName()))) +
                             QStringLiteral(" ") + formatClock(*stats.worstAt);
    const std::string when = whenText.toStdString();
    worst.interpretation = stats.over80 == 0   ? qs(s.sentraneWorstMinuteInterpCalm(when))
                           : stats.over80 == 1 ? qs(s.sentraneWorstMinuteInterpOne(when))
                                               : qs(s.sentraneWorstMinuteInterpMany(when, stats.over80));
  }
  worst.sparklineValues =
      deriveMetricTrend(TrendMetric::idleLatency, model.connectionHistory(),
                        std::chrono::system_clock::time_point(
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                now.instant.time_since_epoch())))
          .points;
  worst.sparklineColor = lwColor(WatchC::warning);
  auto metrics = row();
  metrics.widget()->setObjectName(QStringLiteral("watch-side-metrics"));
  auto* reachableColumn = new MetricColumn(std::move(reachable));
  reachableColumn->setObjectName(QStringLiteral("watch-reachable"));
  metrics.add(reachableColumn, 1).space(20);
  auto* rule = new FrameBox(lwColor(WatchC::rule), std::nullopt, 0);
  rule->setFixedWidth(1);
  metrics.add(rule).space(20);
  auto* worstColumn = new MetricColumn(std::move(worst));
  worstColumn->setObjectName(QStringLiteral("watch-worst-minute"));
  metrics.add(worstColumn, 1);
  return metrics.widget();
}

QWidget* watchHero(WatchViewModel& model, const AppLocalizations& s,
                   const std::vector<std::shared_ptr<const Incident>>& week, const DateTime& now,
                   bool compact) {
  const auto stats = computeWatchWeekStats(model.connectionHistory(), week, now);
  const bool watching = model.monitoringEnabled();
  const auto n = static_cast<std::int64_t>(week.size());
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("watch-hero"));
  StatusLine* status = nullptr;
  if (!watching) {
    status = new StatusLine(SurfaceStatus::notMeasured, qs(s.sentraneStatusNotWatching()));
  } else if (n > 0) {
    status = new StatusLine(SurfaceStatus::needsAttention, qs(s.overviewStatusNeedsAttention()),
                            {qs(s.sentraneHeroMetaIncidents(n, stats.tests))});
  } else {
    status = new StatusLine(SurfaceStatus::allClear, qs(s.sentraneStatusWatching()),
                            {qs(s.sentraneHeroMetaClean(stats.tests))});
  }
  status->setObjectName(QStringLiteral("watch-status"));
  stack.add(status).space(16);
  QString headline;
  if (!watching) headline = qs(s.sentraneHeadlineNotWatching());
  else if (n == 0) headline = qs(s.sentraneHeadlineClean());
  else if (n == 1) headline = qs(s.sentraneHeadlineOneIncident(stats.incidentMinutes));
  else headline = qs(s.sentraneHeadlineManyIncidents(stats.incidentMinutes, n));
  stack.add(styledText(headline, LanternwickType::verdictHero(), 0, QStringLiteral("watch-headline")));
  stack.space(14);
  const std::string interval = s.deskIntervalHours(6);
  QString body;
  if (!watching) body = qs(s.sentraneBodyNotWatching());
  else if (n > 0) body = qs(s.sentraneBodyIncidents(interval));
  else body = qs(s.sentraneBodyClean(interval));
  stack.add(styledText(body, LanternwickType::body(), 0, QStringLiteral("watch-body")));
  stack.space(18);
  // The export is not awaited here; a failure shows as the controller's last error.
  auto actions = row();
  std::function<void()> explain;
  std::shared_ptr<const Incident> latest;
  for (const auto& incident : week) {
    if (!latest || incident->startedAt > latest->startedAt) latest = incident;
  }
  if (latest && !model.isExplainingIncident()) {
    WatchViewModel* m = &model;
    explain = [m, latest] { startDetached(m->explainIncident(latest)); };
  }
  auto* explainAction = new PrimaryAction(
      model.isExplainingIncident() ? qs(s.aiDoctorExplaining()) : qs(s.sentraneActionExplain()),
      glyphIcon(KitGlyph::sparkle), explain);
  explainAction->setObjectName(QStringLiteral("watch-explain"));
  actions.add(explainAction);
  actions.space(12);
  WatchViewModel* exporter = &model;
  std::function<void()> exportReport;
  if (model.canExportEvidenceReport())
    exportReport = [exporter] { startDetached(watchEvidenceExport(exporter)); };
  auto* exportButton = new SecondaryAction(qs(s.deskExportEvidenceReport()), QIcon(), exportReport);
  exportButton->setObjectName(QStringLiteral("watch-export-evidence"));
  actions.add(exportButton);
  actions.stretch();
  stack.add(actions.widget());
  if (const auto& explanation = model.incidentExplanation()) {
    stack.space(16);
    stack.add(styledText(qs(s.aiDoctorIncidentExplanationTitle()), LanternwickType::panelTitleSmall()));
    stack.space(6);
    stack.add(styledText(qs(*explanation), LanternwickType::body(), 0,
                         QStringLiteral("watch-incident-explanation")));
  }
  auto* hero = new HeroRow(stack.widget(), watchSideMetrics(model, s, n > 0, stats, now), compact,
                           std::nullopt);
  return hero;
}

QWidget* watchSwitches(WatchViewModel& model, const AppLocalizations& s, bool compact) {
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("watch-switches"));
  WatchViewModel* m = &model;
  auto* monitoring = new ToggleWithConsequence(
      QStringLiteral("Continuous monitoring"), watchMonitoringConsequence(model, s),
      model.monitoringEnabled(), [m](bool value) { startDetached(m->setMonitoringEnabled(value)); },
      compact);
  monitoring->setObjectName(QStringLiteral("watch-monitoring-switch"));
  stack.add(monitoring).space(12);
  auto target = row();
  target.add(styledText(qs(s.deskLivePingTarget()), LanternwickType::listRow()), 0,
             Qt::AlignVCenter);
  target.space(12);
  auto* box = new QComboBox;
  box->setObjectName(QStringLiteral("watch-ping-target"));
  box->addItem(QStringLiteral("Google \u00B7 8.8.8.8"), QStringLiteral("8.8.8.8"));
  box->addItem(QStringLiteral("Cloudflare \u00B7 1.1.1.1"), QStringLiteral("1.1.1.1"));
  box->setCurrentIndex(model.livePingTarget() == "1.1.1.1" ? 1 : 0);
  QObject::connect(box, &QComboBox::activated, box, [m, box](int index) {
    const QString chosen = box->itemData(index).toString();
    if (!chosen.isEmpty()) startDetached(m->setLivePingTarget(chosen.toStdString()));
  });
  target.add(box).stretch();
  stack.add(target.widget()).space(12);
  auto* alerts = new ToggleWithConsequence(
      qs(s.deskConnectionDegradedAlerts()), qs(s.deskConnectionDegradedAlertsDescription()),
      model.notifyConnectionDegraded(), [m](bool value) { m->setNotifyConnectionDegraded(value); },
      compact);
  alerts->setObjectName(QStringLiteral("watch-alerts-switch"));
  stack.add(alerts);
  return stack.widget();
}

std::optional<double> watchAfterValue(const Incident& incident,
                                      const std::vector<ConnectionTestResult>& history,
                                      double (*measure)(const ConnectionTestResult&)) {
  if (!incident.endedAt) return std::nullopt;
  for (const auto& result : history) {
    if (*incident.endedAt < result.timestamp) return measure(result);
  }
  return std::nullopt;
}

QWidget* watchTripletRow(const QString& label, const QStringList& values,
                         std::optional<QRgb> duringColour) {
  auto line = row();
  auto* name = styledText(label, LanternwickType::monoLabel(), 1);
  name->setFixedWidth(78);
  line.add(name).space(6);  // a long label (German) must not run into the first value
  for (int i = 0; i < 3; ++i) {
    TextStyle style = LanternwickType::monoValue().withColor(WatchC::textMuted);
    if (i == 1) {
      style = duringColour ? LanternwickType::monoValue().withColor(*duringColour).withWeight(600)
                           : LanternwickType::monoValue();
    }
    line.add(styledText(values[i], style, 1), 1);
  }
  return line.widget();
}

QWidget* watchIncidentColumn(const Incident& incident, const AppLocalizations& s,
                             const std::vector<ConnectionTestResult>& history) {
  const auto analysis = RootCauseAnalyzer().analyze(incident);
  auto body = column();
  auto header = row();
  auto* spacer = new QWidget;
  spacer->setFixedWidth(78);
  header.add(spacer).space(6);
  for (const auto& text : {s.sentraneBefore(), s.sentraneDuring(), s.sentraneAfter()}) {
    header.add(styledText(upperFor(s, text), LanternwickType::monoLabel(), 1), 1);
  }
  body.add(header.widget()).space(6);
  const auto has = [&incident](MonitorAlertKind kind) {
    return std::find(incident.kinds.begin(), incident.kinds.end(), kind) != incident.kinds.end();
  };
  std::vector<double> lossBefore, idleBefore;
  for (const auto& r : incident.contextBefore) {
    lossBefore.push_back(r.packetLossPercent);
    idleBefore.push_back(r.idleLatencyMs);
  }
  std::optional<double> lossDuring, worstDuring;
  for (const auto& r : incident.samplesDuring) {
    lossDuring = std::max(lossDuring.value_or(r.packetLossPercent), r.packetLossPercent);
    worstDuring = std::max(worstDuring.value_or(r.worstLoadedLatencyMs()), r.worstLoadedLatencyMs());
  }
  const auto lossAfter = watchAfterValue(incident, history, [](const ConnectionTestResult& r) {
    return r.packetLossPercent;
  });
  const auto idleAfter = watchAfterValue(incident, history, [](const ConnectionTestResult& r) {
    return r.idleLatencyMs;
  });
  std::optional<QRgb> lossColour;
  if (has(MonitorAlertKind::packetLoss)) {
    const double during = lossDuring.value_or(0);
    lossColour = during >= 1 ? WatchC::bad : during > 0 ? WatchC::caution : WatchC::good;
  }
  body.add(watchTripletRow(upperFor(s, s.deskPacketLoss()),
                           {formatPercent(watchMedian(lossBefore)), formatPercent(lossDuring),
                            formatPercent(lossAfter)},
                           lossColour));
  body.space(4);
  const QString ms = qs(s.unitMilliseconds());
  auto msText = [&ms](std::optional<double> v) {
    return v ? formatMs(v) + QStringLiteral(" ") + ms : QStringLiteral("\u2014");
  };
  std::optional<QRgb> idleColour;
  if (has(MonitorAlertKind::latencyDegraded) || has(MonitorAlertKind::bufferbloatRegressed)) {
    idleColour = WatchC::warning;
  }
  body.add(watchTripletRow(upperFor(s, s.speedMetricIdle()),
                           {msText(watchMedian(idleBefore)), msText(worstDuring), msText(idleAfter)},
                           idleColour));
  body.space(10);
  body.add(styledText(qs(analysis.summary()), LanternwickType::interpretation()));
  if (incident.truncated) {
    body.space(6);
    body.add(styledText(qs(s.deskRecordingStoppedAtCaptureLimit()), LanternwickType::interpretation()));
  }
  const QString end = incident.endedAt ? formatClock(*incident.endedAt)
                                       : upperFor(s, s.sentraneOngoing());
  const QString range = upperFor(s, watchWeekday(incident.startedAt, QLocale(qs(s.localeName()))) +
                                        QStringLiteral(" ") + formatClock(incident.startedAt)) +
                        QStringLiteral(" \u2192 ") + end;
  auto* footer = styledText(
      qs(s.sentraneSamplesKept(static_cast<std::int64_t>(incident.allSamples().size()))),
      LanternwickType::interpretation());
  auto* block = new DetailBlock(qs(incident.summary()), body.widget(), range, std::nullopt, footer);
  block->setObjectName(QStringLiteral("watch-incident"));
  return block;
}

QWidget* watchThresholds(const AppLocalizations& s) {
  auto body = column();
  const std::pair<MonitorAlertKind, std::string> rows[] = {
      {MonitorAlertKind::latencyDegraded, s.sentraneThresholdLatency()},
      {MonitorAlertKind::bufferbloatRegressed, s.sentraneThresholdBufferbloat()},
      {MonitorAlertKind::throughputDropped, s.sentraneThresholdThroughput()},
      {MonitorAlertKind::packetLoss, s.sentraneThresholdLoss()},
      {MonitorAlertKind::connectionUnreachable, s.sentraneThresholdUnreachable()},
  };
  for (const auto& [kind, description] : rows) {
    body.add(styledText(qs(monitorAlertLabel(kind)), LanternwickType::listRow()));
    body.add(styledText(qs(description), LanternwickType::interpretation())).space(8);
  }
  // Long notes go in the body: the block's footer slot takes its natural width and would cut
  // a wrapped note to its first line.
  body.space(4);
  body.add(styledText(qs(s.sentraneThresholdsFooter()), LanternwickType::interpretation()));
  auto* block = new DetailBlock(qs(s.sentraneThresholdsTitle()), body.widget());
  block->setObjectName(QStringLiteral("watch-thresholds"));
  return block;
}

QWidget* watchDetail(WatchViewModel& model, const AppLocalizations& s,
                     std::vector<std::shared_ptr<const Incident>> week, bool compact) {
  if (week.size() > 2) week.erase(week.begin(), week.end() - 2);
  std::vector<QWidget*> blocks;
  if (week.empty()) {
    blocks.push_back(new DetailBlock(
        qs(s.sentraneNoIncidentsTitle()),
        styledText(qs(s.sentraneNoIncidentsBody()), LanternwickType::interpretation())));
  }
  for (const auto& incident : week) {
    blocks.push_back(watchIncidentColumn(*incident, s, model.connectionHistory()));
  }
  blocks.push_back(watchThresholds(s));
  auto* detail = new DetailRow(std::move(blocks), {}, compact);
  detail->setObjectName(QStringLiteral("watch-detail"));
  return detail;
}

QWidget* watchReportsHero(WatchViewModel& model, const AppLocalizations& s, bool compact) {
  const auto report = model.weeklyReport();
  auto stack = column();
  std::vector<double> rises;
  for (const auto& r : model.connectionHistory()) {
    if (report && !(r.timestamp < report->periodStart) && !(report->periodEnd < r.timestamp)) {
      rises.push_back(r.latencyIncreaseMs());
    }
  }
  StatusLine* status = nullptr;
  if (!report) {
    status = new StatusLine(SurfaceStatus::notMeasured, qs(s.overviewStatusNotChecked()));
  } else {
    const bool attention = watchMedian(rises).value_or(0) >= 60;
    status = new StatusLine(attention ? SurfaceStatus::needsAttention : SurfaceStatus::allClear,
                            attention ? qs(s.overviewStatusNeedsAttention())
                                      : qs(s.overviewStatusAllClear()),
                            {qs(s.reportsHeroMeta(report->tests, report->incidents))});
  }
  stack.add(status).space(16);
  QString headline = report ? qs(s.reportsHeadlineReady()) : qs(s.reportsHeadlineNotEnough());
  if (report && report->tests < 3) headline += QStringLiteral("*");
  stack.add(styledText(headline, LanternwickType::verdict(), 0, QStringLiteral("watch-reports-headline")));
  stack.space(12);
  stack.add(styledText(report ? qs(s.reportsBodyReady()) : qs(s.reportsBodyNotEnough()),
                       LanternwickType::body()));
  if (report && report->tests < 3) {
    stack.space(8);
    stack.add(styledText(qs(s.adaptiveTooFew()), LanternwickType::interpretation()));
  }
  WatchViewModel* m = &model;
  std::function<void()> exportWeekly;
  if (report && !model.isExportingWeeklyReport()) {
    exportWeekly = [m] {
      auto run = [m]() -> QCoro::Task<void> {
        auto task = m->exportWeeklyReport();
        co_await std::move(task);
      };
      startDetached(run());
    };
  }
  auto actions = column();
  auto* primary = new PrimaryAction(model.isExportingWeeklyReport() ? qs(s.deskExporting())
                                                                    : qs(s.deskExportWeeklyReport()),
                                    QIcon(), exportWeekly);
  primary->setObjectName(QStringLiteral("watch-export-weekly"));
  actions.add(primary, 0, Qt::AlignLeft).space(10);
  actions.add(new SecondaryAction(qs(s.reportsActionExportCsv())), 0, Qt::AlignLeft);  // evidence report: not built
  actions.space(10);
  actions.add(styledText(qs(s.reportsIncludesNote()), LanternwickType::interpretation()));
  auto outer = column();
  outer.widget()->setObjectName(QStringLiteral("watch-reports-hero"));
  outer.add(styledText(upperFor(s, s.deskNavReports()), LanternwickType::sectionHeading()));
  outer.space(14);
  outer.add(new HeroRow(stack.widget(), actions.widget(), compact, std::nullopt));
  return outer.widget();
}

// The report's five figures; every column an em dash without a report.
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
      std::chrono::duration_cast<std::chrono::system_clock::duration>(now.instant.time_since_epoch()));
  const double rise = stats && stats->medianRiseMs ? *stats->medianRiseMs : 0;
  const bool riseBad = report && rise >= 60;
  auto download = metric(s.reportsMetricDownload(), s.reportsInterpGeneric());
  auto upload = metric(s.reportsMetricUpload(), s.reportsInterpGeneric());
  auto riseData = metric(s.reportsMetricRise(),
                         riseBad ? s.reportsInterpRiseBad() : s.reportsInterpRiseFine());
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
  for (auto* data : {&download, &upload, &riseData, &degraded, &grade}) {
    columns.push_back(new MetricColumn(std::move(*data)));
  }
  columns[2]->setObjectName(QStringLiteral("watch-report-rise"));
  auto* metrics = new MetricRow(std::move(columns), compact,
                                riseBad ? std::optional<int>(2) : std::nullopt);
  metrics->setObjectName(QStringLiteral("watch-report-metrics"));
  return metrics;
}

QWidget* watchReportsDetail(WatchViewModel& model, const AppLocalizations& s, bool compact,
                            const std::optional<WeeklyReport>& report,
                            const WatchReportStats* stats, const DateTime& now) {
  auto contents = column();
  for (const auto& text : {s.reportsContentTests(), s.reportsContentSpeeds(), s.reportsContentGrade(),
                           s.reportsContentLoss(), s.reportsContentIncidents(),
                           s.reportsContentNetworkChanges()}) {
    auto line = row();
    line.add(styledText(QStringLiteral("\u2713"), LanternwickType::listRow().withColor(WatchC::good)));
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
  auto* weekBlock = watchWeekChartBlock(s, report, stats, now);
  auto* detail = new DetailRow({contentsBlock, weekBlock, earlierBlock}, {}, compact);
  detail->setObjectName(QStringLiteral("watch-reports-detail"));
  return detail;
}

QString watchDateTime(const std::optional<DateTime>& time) {
  if (!time) return QStringLiteral("\u2014");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           time->instant.time_since_epoch())
                           .count();
  const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds);
  return QLocale().toString(local.date(), QLocale::ShortFormat) + QStringLiteral(" ") +
         local.toString(QStringLiteral("HH:mm"));
}

QWidget* watchMarkedMoments(WatchViewModel& model, const AppLocalizations& s) {
  WatchViewModel* m = &model;
  ToolCardData data;
  data.title = qs(s.watchMarkedMomentsTitle());
  data.description = qs(s.watchMarkedMomentsQuestion());
  data.actionLabel = qs(s.deskMarkLag());
  data.action = [m] { startDetached(m->markSymptom()); };
  data.emptyText = qs(s.watchMarkedMomentsEmpty());
  const auto& marker = model.symptomMarker();
  if (marker) {
    data.state = ToolCardState::result;
    auto result = column();
    result.add(styledText(watchDateTime(marker->at) + QStringLiteral(" \u00B7 ") +
                              qs(s.symptomMarkerRecorded()),
                          LanternwickType::listRow()));
    result.space(6);
    result.add(styledText(model.symptomMarkerSaved() ? qs(s.symptomMarkerLocal())
                                                     : qs(s.symptomMarkerTemporary()),
                          LanternwickType::interpretation(), 0, QStringLiteral("watch-marker-saved")));
    result.space(8);
    if (marker->preceding.empty()) {
      result.add(styledText(qs(s.symptomMarkerMissing()), LanternwickType::interpretation()));
    } else {
      result.add(styledText(qs(s.symptomMarkerMeasurements()), LanternwickType::listRow()));
      for (const auto& entry : marker->preceding) {
        auto number = [&entry](const char* key) {
          return entry.contains(key) && entry[key].is_number()
                     ? QString::number(entry[key].get<double>(), 'f', 1)
                     : QStringLiteral("\u2014");
        };
        const auto at = entry.contains("at") && entry["at"].is_string()
                            ? parseIso8601(entry["at"].get<std::string>())
                            : std::nullopt;
        result.add(styledText(watchDateTime(at) + QStringLiteral(" \u00B7 \u2193 ") +
                                  number("downRise") + QStringLiteral(" ms \u00B7 \u2191 ") +
                                  number("upRise") + QStringLiteral(" ms"),
                              LanternwickType::monoMeta()));
      }
    }
    result.space(8);
    result.add(styledText(qs(s.symptomMarkerBrowser()), LanternwickType::interpretation()));
    auto buttons = row();
    buttons.add(new KitButton(KitButton::Kind::text, qs(s.symptomMarkerRetest()), QIcon(),
                              [m] { m->openSymptomRetest(); }, 36));
    buttons.add(new KitButton(KitButton::Kind::text, qs(s.careClearButton()), QIcon(),
                              [m] { startDetached(m->clearSymptomMarker()); }, 36));
    buttons.stretch();
    result.add(buttons.widget());
    if (!model.symptomRetestOpened()) {
      result.add(styledText(qs(s.symptomMarkerOpenFailed()),
                            LanternwickType::interpretation().withColor(WatchC::warning), 0,
                            QStringLiteral("watch-marker-open-failed")));
    }
    data.result = result.widget();
  }
  auto* card = new ToolCard(std::move(data));
  card->setObjectName(QStringLiteral("watch-marked-moments"));
  return card;
}

}  // namespace

std::vector<std::shared_ptr<const Incident>> watchIncidentsInWindow(
    const std::vector<std::shared_ptr<const Incident>>& incidents, const DateTime& now,
    std::chrono::seconds window) {
  std::vector<std::shared_ptr<const Incident>> kept;
  const DateTime cutoff{now.instant - window, now.isUtc};
  for (const auto& incident : incidents) {
    if (cutoff < incident->startedAt) kept.push_back(incident);
  }
  return kept;
}

WatchWeekStats computeWatchWeekStats(const std::vector<ConnectionTestResult>& history,
                                     const std::vector<std::shared_ptr<const Incident>>& week,
                                     const DateTime& now) {
  WatchWeekStats stats;
  for (const auto& incident : week) stats.incidentMinutes += watchWholeMinutes(*incident, now);
  const DateTime cutoff{now.instant - kWatchWeek, now.isUtc};
  for (const auto& result : history) {
    if (!(cutoff < result.timestamp)) continue;
    const double v = result.worstLoadedLatencyMs();
    if (!stats.worstLoadedMs || v > *stats.worstLoadedMs) {
      stats.worstLoadedMs = v;
      stats.worstAt = result.timestamp;
    }
    ++stats.tests;
    if (v > 80) ++stats.over80;
  }
  return stats;
}

QString watchMonitoringConsequence(const WatchViewModel& model, const AppLocalizations& strings) {
  QStringList lines{QStringLiteral(
      "Watches your connection on a schedule and records what happened when it breaks.")};
  if (model.monitoringEnabled()) {
    if (model.monitorPausedForMeteredConnection()) lines << qs(strings.deskMonitoringPausedMetered());
    const auto usage = model.monitorUsageThisMonth();
    if (usage.checks > 0) {
      QString line = qs(strings.deskMonitoringUsage(usage.checks, watchBytes(usage.bytes).toStdString()));
      if (usage.unfinished > 0) {
        line += QStringLiteral(" ") + qs(strings.deskMonitoringUsageUnfinished(usage.unfinished));
      }
      lines << line;
    }
  }
  return lines.join(QStringLiteral("\n"));
}

WatchSurface::WatchSurface(WatchViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("watch-section"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  listenerId_ = model_.addListener([this](Changes) { scheduleRebuild(); });
  rebuild();
}

WatchSurface::~WatchSurface() { retire(); }

void WatchSurface::retire() {
  if (listenerId_ != 0) model_.removeListener(listenerId_);
  listenerId_ = 0;
}

void WatchSurface::scheduleRebuild() {
  if (rebuildScheduled_ || listenerId_ == 0) return;
  rebuildScheduled_ = true;
  QPointer<WatchSurface> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->rebuildScheduled_ = false;
    self->rebuild();
  });
}

void WatchSurface::rebuild() {
  const auto strings = appStrings(this);
  const AppLocalizations& s = *strings;
  const bool compact = model_.compactLayout();
  const DateTime now = DateTime::local(std::chrono::system_clock::now());
  const auto week = watchIncidentsInWindow(model_.watchIncidents(), now, kWatchWeek);
  std::vector<SurfaceRow> rows;
  rows.push_back({watchHero(model_, s, week, now, compact)});
  rows.push_back({watchSwitches(model_, s, compact)});
  QPointer<WatchSurface> self(this);
  rows.push_back({new WatchChartRow(s, model_.connectionHistory(), model_.watchIncidents(),
                                    chartRange_, [self](WatchRange range) {
                                      if (self) self->chartRange_ = range;
                                    })});
  rows.push_back({new LiveIncidentCard(model_.liveIncidentMonitor(), model_.liveIncidentFeedRunning())});
  rows.push_back({watchDetail(model_, s, week, compact), false, 220});
  rows.push_back({watchReportsHero(model_, s, compact)});
  const auto report = model_.weeklyReport();
  std::optional<WatchReportStats> stats;
  if (report) {
    stats = computeWatchReportStats(model_.connectionHistory(), model_.watchIncidents(), *report, now);
  }
  const WatchReportStats* reportStats = stats ? &*stats : nullptr;
  rows.push_back({watchReportMetrics(model_, s, report, reportStats, now, compact)});
  rows.push_back({watchReportsDetail(model_, s, compact, report, reportStats, now), false, 210});
  rows.push_back({watchMarkedMoments(model_, s)});
  auto* body = new SurfaceBody(std::move(rows), compact, this);
  body->setObjectName(QStringLiteral("watch-body-scroll"));
  if (body_ != nullptr) {
    delete layout_->replaceWidget(body_, body);
    retireWidget(body_, this);
  } else {
    layout_->addWidget(body);
  }
  body_ = body;
  // A widget put into a shown layout stays hidden until it is shown itself.
  body_->show();
}

}  // namespace lanternwick

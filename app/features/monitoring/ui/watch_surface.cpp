/*
 * Fills the monitoring page and keeps it current. A notification from the model queues one rebuild
 * for the next turn of the event loop; that rebuild sums up each row's state in a text key,
 * compares it with the key of the row in place and builds the rows that differ. On a visible
 * window the first build stops before the chart, and later turns add the remaining rows one at a
 * time. Row builders return finished widgets, while the surface keeps the keys, the body and the
 * chosen chart range between rebuilds. Anything new that a row displays has to enter its key too,
 * or the row goes stale.
 */
#include "app/features/monitoring/ui/watch_surface.h"
#include "app/l10n/number_text.h"

#include "app/core/background_work.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/features/monitoring/ui/live_incident_card.h"
#include "app/features/monitoring/ui/watch_chart_row.h"
#include "app/features/monitoring/ui/watch_incident_detail.h"
#include "app/features/monitoring/ui/watch_marked_moments.h"
#include "app/features/monitoring/ui/watch_report_rows.h"
#include "app/features/monitoring/ui/watch_week_chart.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/content_swap.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/kit/surfaces/surface_format.h"

#include <QComboBox>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace lanternwick {

namespace {

using WatchC = LanternwickColors;
// Seven days: 7 x 24 x 3600 seconds.
constexpr std::chrono::seconds kWatchWeek{604800};

// The cast cuts towards zero: 2 min 59 s counts as 2, and anything under a minute as 0. Sums are
// built from these cut values, so two incidents of 90 s add up to 2 minutes, not 3.
std::int64_t watchWholeMinutes(const Incident& incident, const DateTime& now) {
  return std::chrono::duration_cast<std::chrono::minutes>(incident.durationAt(now)).count();
}

// Reachable (the share of the week's finished scheduled checks that got an answer) and the
// week's worst loaded latency with the idle trend.
QWidget* watchSideMetrics(WatchViewModel& model, const AppLocalizations& s, bool anyIncident,
                          const WatchWeekStats& stats, const DateTime& now) {
  MetricColumnData reachable;
  reachable.label = qs(s.sentraneReachableLabel());
  reachable.interpretation = qs(s.sentraneReachableNotMeasured());
  // The condition also keeps the division below from dividing by zero. Without a check the column
  // keeps its not-measured text and gets no value.
  if (const MonitorReach reach = model.monitorReachThisWeek(); reach.checks > 0) {
    // Rounded down, so a single check without an answer never reads as 100 %.
    const double share = 100.0 * reach.answered / reach.checks;
    // With 199 of 200 checks answered the share is 99.5, which floor turns into 99, while ordinary
    // rounding would give 100. A full score passes 100.0 directly, so it does not depend on the
    // floating-point result.
    reachable.value = localePercent(reach.answered == reach.checks ? 100.0 : std::floor(share), 0);
    if (reach.answered < reach.checks) reachable.color = lwColor(WatchC::bad);
    reachable.interpretation = qs(s.sentraneReachableAnswered(reach.answered, reach.checks));
  }
  MetricColumnData worst;
  worst.label = qs(s.sentraneWorstMinuteLabel());
  worst.unit = qs(s.unitMilliseconds());
  worst.notMeasuredInterpretation = qs(s.overviewInterpNotMeasured());
  worst.interpretation = qs(s.overviewInterpNotMeasured());
  if (stats.worstLoadedMs) {
    worst.value = formatMs(stats.worstLoadedMs);
    // The warning colour needs an incident in the week, scheduled or live; a high latency by
    // itself keeps the normal colour.
    if (anyIncident) worst.color = lwColor(WatchC::warning);
  }
  // worstAt is set together with worstLoadedMs, so the value above and this sentence describe the
  // same test. over80 counts tests, and zero, one and several each have a text of their own.
  if (stats.worstAt) {
    const QString whenText = watchWeekday(*stats.worstAt, QLocale(qs(s.localeName()))) +
                             QStringLiteral(" ") + formatClock(*stats.worstAt);
    const std::string when = whenText.toStdString();
    worst.interpretation = stats.over80 == 0 ? qs(s.sentraneWorstMinuteInterpCalm(when))
                           : stats.over80 == 1
                               ? qs(s.sentraneWorstMinuteInterpOne(when))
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

// `week` arrives already cut to seven days and holds the scheduled checks' incidents; the live
// ones are read from the monitor and cut here. `n` counts the first kind and `all` both. The
// status and the body go by `all`, whereas the headline looks at `n` and turns to the live count
// when `n` is 0.
QWidget* watchHero(WatchViewModel& model, const AppLocalizations& s,
                   const std::vector<std::shared_ptr<const Incident>>& week, const DateTime& now,
                   bool compact) {
  const auto stats = computeWatchWeekStats(model.connectionHistory(), week, now);
  const bool watching = model.monitoringEnabled();
  const auto n = static_cast<std::int64_t>(week.size());
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("watch-hero"));
  // The live log's incidents of the week count as the week's trouble beside the scheduled
  // checks' own: while it holds one, the week is not clean.
  std::int64_t live = 0;
  std::optional<LiveIncident> latestLive;
  if (LiveIncidentMonitor* monitor = model.liveIncidentMonitor()) {
    const DateTime cutoff{now.instant - kWatchWeek, now.isUtc};
    for (const auto& incident : monitor->incidents()) {
      // An incident that began exactly seven days ago is dropped, the same strict rule that
      // watchIncidentsInWindow applies to scheduled incidents.
      if (!(cutoff < incident.startedAt)) continue;
      ++live;
      // Kept as a copy, because it is needed after the loop and goes into the click action below.
      if (!latestLive || latestLive->startedAt < incident.startedAt) latestLive = incident;
    }
  }
  const std::int64_t all = n + live;
  StatusLine* status = nullptr;
  // Tested before the counts: with monitoring off, incidents that are already recorded do not
  // change the status.
  if (!watching) {
    status = new StatusLine(SurfaceStatus::notMeasured, qs(s.sentraneStatusNotWatching()));
  } else if (all > 0) {
    status = new StatusLine(SurfaceStatus::needsAttention, qs(s.overviewStatusNeedsAttention()),
                            {qs(s.sentraneHeroMetaCounts(s.sentraneIncidentCount(all),
                                                         s.speedSampleCount(stats.tests)))});
  } else {
    status = new StatusLine(SurfaceStatus::allClear, qs(s.sentraneStatusWatching()),
                            {qs(s.sentraneHeroMetaClean(stats.tests))});
  }
  status->setObjectName(QStringLiteral("watch-status"));
  stack.add(status).space(16);
  // The minutes in the last two headlines cover the scheduled incidents alone, as
  // computeWatchWeekStats receives just those. With two scheduled and three live incidents the
  // status line counts 5, while the headline speaks of 2 and their minutes.
  QString headline;
  if (!watching)
    headline = qs(s.sentraneHeadlineNotWatching());
  else if (n == 0 && live > 0)
    headline = qs(s.sentraneHeadlineLiveIncidents(live));
  else if (n == 0)
    headline = qs(s.sentraneHeadlineClean());
  else if (n == 1)
    headline = qs(s.sentraneHeadlineOneIncident(stats.incidentMinutes));
  else
    headline = qs(s.sentraneHeadlineManyIncidents(stats.incidentMinutes, n));
  stack.add(
      styledText(headline, LanternwickType::verdictHero(), 0, QStringLiteral("watch-headline")));
  stack.space(14);
  // The interval is a fixed number and is not read from the model, so a change to the checks'
  // schedule has to be repeated here.
  const std::string interval = s.deskIntervalHours(6);
  QString body;
  if (!watching)
    body = qs(s.sentraneBodyNotWatching());
  else if (all > 0)
    body = qs(s.sentraneBodyIncidents(interval));
  // "Every six hours a check ran" needs checks a schedule apart: before the second one the
  // week holds too little to say so.
  else if (stats.tests < 2)
    body = qs(s.sentraneBodyCleanSoFar(interval));
  else
    body = qs(s.sentraneBodyClean(interval));
  stack.add(styledText(body, LanternwickType::body(), 0, QStringLiteral("watch-body")));
  stack.space(18);
  // The export is not awaited here; a failure shows as the controller's last error.
  std::function<void()> explain;
  std::shared_ptr<const Incident> latest;
  // Looks for the latest start instead of relying on the order of the list; on a tie the first one
  // found stays.
  for (const auto& incident : week) {
    if (!latest || incident->startedAt > latest->startedAt) latest = incident;
  }
  // While an explanation is being worked out the action stays empty, so this button cannot start a
  // second one.
  if (!model.isExplainingIncident()) {
    WatchViewModel* m = &model;
    // The most recently started incident of the week, scheduled or live.
    if (latestLive && (!latest || latest->startedAt < latestLive->startedAt)) {
      // Captured by value, since the click comes long after the locals of this function are gone.
      // If both kinds started at the same moment, the strict comparison above prefers the
      // scheduled incident.
      explain = [m, incident = *latestLive] { startDetached(m->explainLiveIncident(incident)); };
    } else if (latest) {
      explain = [m, latest] { startDetached(m->explainIncident(latest)); };
    }
  }
  auto* explainAction = new PrimaryAction(
      model.isExplainingIncident() ? qs(s.aiDoctorExplaining()) : qs(s.sentraneActionExplain()),
      glyphIcon(KitGlyph::sparkle), explain);
  explainAction->setObjectName(QStringLiteral("watch-explain"));
  WatchViewModel* exporter = &model;
  std::function<void()> exportReport;
  // Filled below, once the export button exists; the action reads it on the click.
  auto anchor = std::make_shared<QPointer<QWidget>>();
  if (model.canExportEvidenceReport())
    exportReport = watchSaveAction(
        model, [exporter] { return exporter->exportEvidenceReport(); }, anchor);
  auto* exportButton = new SecondaryAction(qs(s.deskExportEvidenceReport()), QIcon(), exportReport);
  exportButton->setObjectName(QStringLiteral("watch-export-evidence"));
  *anchor = exportButton;
  // Side by side, wrapping when the hero is too narrow for both (a long language, the AI panel).
  auto* actions = new FlowRow({explainAction, exportButton}, 12, 8);
  actions->setObjectName(QStringLiteral("watch-hero-actions"));
  stack.add(actions);
  // The explanation's text is part of the hero's key in rebuild(), so a new text replaces the hero
  // as a whole.
  if (const auto& explanation = model.incidentExplanation()) {
    stack.space(16);
    stack.add(
        styledText(qs(s.aiDoctorIncidentExplanationTitle()), LanternwickType::panelTitleSmall()));
    stack.space(6);
    stack.add(styledText(qs(*explanation), LanternwickType::body(), 0,
                         QStringLiteral("watch-incident-explanation")));
  }
  auto* hero = new HeroRow(stack.widget(), watchSideMetrics(model, s, all > 0, stats, now), compact,
                           std::nullopt);
  return hero;
}

// Every model value shown here, including those behind the consequence text, is also in this row's
// key in rebuild(). A further control needs its value added there, or it would go on showing an
// old state.
QWidget* watchSwitches(WatchViewModel& model, const AppLocalizations& s, bool compact) {
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("watch-switches"));
  WatchViewModel* m = &model;
  auto* monitoring = new ToggleWithConsequence(
      qs(s.deskMonitoringToggleLabel()), watchMonitoringConsequence(model, s),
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
  // `activated` fires on a choice by the user and not when code sets the index, so filling the box
  // does not write back to the model. The box is also the context object, which ends the
  // connection when a rebuild deletes it.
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

}  // namespace

// The start time alone decides: an incident that began before the window is left out even if it
// reached into it. The comparison is strict, the input order is kept, and the result shares the
// incidents instead of copying them.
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

// `week` must already be filtered, whereas `history` is the full list and is cut to seven days
// here. Tests of the week with worst latencies of 45, 95 and 80 ms give three tests, a worst of 95
// and one over 80, because exactly 80 does not count. Without a test in the week the worst value
// and its time stay unset.
WatchWeekStats computeWatchWeekStats(const std::vector<ConnectionTestResult>& history,
                                     const std::vector<std::shared_ptr<const Incident>>& week,
                                     const DateTime& now) {
  WatchWeekStats stats;
  for (const auto& incident : week) stats.incidentMinutes += watchWholeMinutes(*incident, now);
  const DateTime cutoff{now.instant - kWatchWeek, now.isUtc};
  for (const auto& result : history) {
    if (!(cutoff < result.timestamp)) continue;
    const double v = result.worstLoadedLatencyMs();
    // A later test with an equal value does not replace the first, so worstAt names the first of
    // the equals in history order.
    if (!stats.worstLoadedMs || v > *stats.worstLoadedMs) {
      stats.worstLoadedMs = v;
      stats.worstAt = result.timestamp;
    }
    ++stats.tests;
    if (v > 80) ++stats.over80;
  }
  return stats;
}

// Gives one to three lines. The subtitle is fixed; the metered pause and this month's usage are
// added while monitoring is on, and the usage needs at least one check. Unfinished checks extend
// the usage line instead of opening another one.
QString watchMonitoringConsequence(const WatchViewModel& model, const AppLocalizations& strings) {
  QStringList lines{qs(strings.deskMonitoringToggleSubtitle())};
  if (model.monitoringEnabled()) {
    if (model.monitorPausedForMeteredConnection())
      lines << qs(strings.deskMonitoringPausedMetered());
    const auto usage = model.monitorUsageThisMonth();
    if (usage.checks > 0) {
      QString line =
          qs(strings.deskMonitoringUsage(strings.deskScheduledCheckCount(usage.checks),
                                         formatBytes(usage.bytes, strings).toStdString()));
      if (usage.unfinished > 0) {
        line += QStringLiteral(" ") + qs(strings.deskMonitoringUsageUnfinished(usage.unfinished));
      }
      lines << line;
    }
  }
  return lines.join(QStringLiteral("\n"));
}

// The layout has to exist before rebuild() runs, because the first body is put into it. The
// listener captures `this`, so it must be removed before the surface goes away, which the
// destructor does through retire().
WatchSurface::WatchSurface(WatchViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("watch-section"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  listenerId_ = model_.addListener([this](Changes) { scheduleRebuild(); });
  rebuild();
}

WatchSurface::~WatchSurface() {
  retire();
}

// May be called repeatedly, as an id of 0 stands for no listener. After it scheduleRebuild()
// returns at once, so a retired surface queues no further rebuilds.
void WatchSurface::retire() {
  if (listenerId_ != 0) model_.removeListener(listenerId_);
  listenerId_ = 0;
}

void WatchSurface::scheduleRebuild() {
  // Merges a burst: ten notifications in one turn of the event loop lead to one rebuild.
  if (rebuildScheduled_ || listenerId_ == 0) return;
  rebuildScheduled_ = true;
  QPointer<WatchSurface> self(this);
  // The zero delay lets the notifying code return first, so a row is not replaced while one of its
  // own buttons is still handling the click.
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    // Cleared before rebuild(), which calls scheduleRebuild() itself while rows are pending.
    // Cleared afterwards, that call would be ignored and the remaining rows would wait for the
    // next notification.
    self->rebuildScheduled_ = false;
    self->rebuild();
  });
}

namespace {

// What a row shows, in short: a row whose key is unchanged since the last build is kept as it is.
// Inserting a freshly built row into the window (style, layout, painting) is what costs, far
// more than building it; most notifications change one row or none.
std::string watchHistoryKey(const std::vector<ConnectionTestResult>& history) {
  // The cost does not grow with the history. If a new result pushes out an old one the count stays
  // the same, but the end timestamps move. The key relies on stored results not being edited in
  // place: such a change in the middle would go unnoticed.
  std::string key = std::to_string(history.size());
  if (!history.empty()) {
    key += '/' + std::to_string(history.front().timestamp.instant.time_since_epoch().count());
    key += '/' + std::to_string(history.back().timestamp.instant.time_since_epoch().count());
  }
  return key;
}

// An open incident carries the word "open", so its end changes the key. The counts of kinds and
// samples catch an incident that grows while its id and start stay the same.
std::string watchIncidentsKey(const std::vector<std::shared_ptr<const Incident>>& incidents) {
  std::string key = std::to_string(incidents.size());
  for (const auto& incident : incidents) {
    key +=
        '|' + incident->id + ':' +
        std::to_string(incident->startedAt.instant.time_since_epoch().count()) + ':' +
        (incident->endedAt ? std::to_string(incident->endedAt->instant.time_since_epoch().count())
                           : std::string("open")) +
        ':' + std::to_string(incident->kinds.size()) + ':' +
        std::to_string(incident->samplesDuring.size()) + (incident->truncated ? "t" : "");
  }
  return key;
}

}  // namespace

// Works in a fixed order: write the keys, decide how many rows may be built in this pass, build
// the stale ones, store the keys, then put in a whole new body or replace single rows. Pending
// rows come back through here by way of scheduleRebuild(). `now` and `week` are taken once, so the
// rows built in one pass agree on them.
void WatchSurface::rebuild() {
  const auto strings = appStrings(this);
  const AppLocalizations& s = *strings;
  const bool compact = model_.compactLayout();
  const DateTime now = DateTime::local(std::chrono::system_clock::now());
  const auto incidents = model_.watchIncidents();
  const auto week = watchIncidentsInWindow(incidents, now, kWatchWeek);
  // Figures over "the last seven days" and open incidents' minutes move with the clock.
  const std::string common =
      std::string(compact ? "c" : "w") + '/' +
      std::to_string(
          std::chrono::duration_cast<std::chrono::minutes>(now.instant.time_since_epoch()).count());
  const std::string history = watchHistoryKey(model_.connectionHistory());
  const std::string allIncidents = watchIncidentsKey(incidents);
  std::size_t live = 0;
  std::int64_t liveThisWeek = 0;
  if (LiveIncidentMonitor* monitor = model_.liveIncidentMonitor()) {
    const auto liveIncidents = monitor->incidents();
    live = liveIncidents.size();
    const DateTime cutoff{now.instant - kWatchWeek, now.isUtc};
    for (const auto& incident : liveIncidents) liveThisWeek += cutoff < incident.startedAt ? 1 : 0;
  }
  const auto usage = model_.monitorUsageThisMonth();
  const auto reach = model_.monitorReachThisWeek();
  const auto& marker = model_.symptomMarker();
  const auto& lastPath = model_.lastWeeklyReportPath();
  std::vector<std::string> keys(static_cast<std::size_t>(WatchRow::count));
  auto key = [&keys](WatchRow row) -> std::string& { return keys[static_cast<std::size_t>(row)]; };
  // `live` counts the whole live log, not the week. An incident that drops out of the seven days
  // is picked up by the minute in `common` at the next rebuild.
  key(WatchRow::hero) = common + '/' + history + '/' + allIncidents + '/' +
                        std::to_string(model_.monitoringEnabled()) + std::to_string(live) + '/' +
                        std::to_string(reach.checks) + ':' + std::to_string(reach.answered) + '/' +
                        std::to_string(model_.isExplainingIncident()) +
                        std::to_string(model_.canExportEvidenceReport()) + '/' +
                        model_.incidentExplanation().value_or(std::string("-"));
  key(WatchRow::switches) = common + '/' + std::to_string(model_.monitoringEnabled()) +
                            std::to_string(model_.monitorPausedForMeteredConnection()) +
                            std::to_string(model_.notifyConnectionDegraded()) + '/' +
                            model_.livePingTarget() + '/' + std::to_string(usage.checks) + '/' +
                            std::to_string(usage.unfinished) + '/' + std::to_string(usage.bytes);
  key(WatchRow::chart) = common + '/' + history + '/' + allIncidents;
  // The live card follows its monitor itself.
  key(WatchRow::live) =
      std::to_string(reinterpret_cast<std::uintptr_t>(model_.liveIncidentMonitor())) + '/' +
      std::to_string(model_.liveIncidentFeedRunning());
  // Reads the chart's key, which therefore has to be written first.
  key(WatchRow::detail) = key(WatchRow::chart) + '/' + std::to_string(liveThisWeek);
  const auto report = model_.weeklyReport();
  const std::string reports =
      common + '/' + history + '/' + allIncidents + '/' +
      // Its period ends now: the minute in `common` covers it.
      (report ? std::to_string(report->tests) + ':' + std::to_string(report->incidents) + ':' +
                    std::to_string(report->networkChanges)
              : std::string("none")) +
      '/' + std::to_string(liveThisWeek) + '/' + std::to_string(model_.isExportingWeeklyReport()) +
      std::to_string(model_.canExportEvidenceReport()) + '/' + lastPath.value_or(std::string("-"));
  // The three report rows share one key and so go stale together.
  key(WatchRow::reportsHero) = reports;
  key(WatchRow::reportMetrics) = reports;
  key(WatchRow::reportsDetail) = reports;
  // The last part is the first letter of `common`, the layout mark "c" or "w". The minute is left
  // out on purpose: the card's figures do not move with the clock, so it need not be replaced each
  // minute.
  key(WatchRow::markedMoments) =
      (marker ? std::to_string(marker->at.instant.time_since_epoch().count()) + '/' +
                    std::to_string(marker->preceding.size())
              : std::string("none")) +
      '/' + std::to_string(model_.symptomMarkerSaved()) +
      std::to_string(model_.symptomRetestOpened()) + '/' + common.substr(0, 1);

  // No body yet means a first build, in which every row counts as stale.
  const bool whole = !body_;
  // Built into a window on screen, the section shows its first rows at once and builds the
  // others one per turn of the event loop, when the body has the width it is shown at: built
  // in one piece, every text below was laid out at half a dozen passing widths on the way and
  // the window stood still for 50-80 ms. Off screen (not shown yet) it is built whole.
  constexpr auto kRowCount = static_cast<std::size_t>(WatchRow::count);
  // Rows with an index below this limit may be built in the current pass. Off screen it stays at
  // the full count, and so it does once all rows are in place.
  std::size_t builtRows = kRowCount;
  if (whole && window()->isVisible()) {
    builtRows = static_cast<std::size_t>(WatchRow::chart);
  } else if (!whole && builtRows_ < kRowCount) {
    // One more row per pass. A notification from the model in this phase leads to the same pass
    // and so moves the limit on as well.
    builtRows = builtRows_ + 1;
  }
  auto deferred = [&](WatchRow row) { return static_cast<std::size_t>(row) >= builtRows; };
  auto stale = [&](WatchRow row) {
    const auto index = static_cast<std::size_t>(row);
    return whole || index >= rowKeys_.size() || rowKeys_[index] != keys[index];
  };
  std::vector<QWidget*> built(keys.size(), nullptr);
  auto put = [&built](WatchRow row, QWidget* widget) {
    built[static_cast<std::size_t>(row)] = widget;
  };
  auto needed = [&](WatchRow row) { return stale(row) && !deferred(row); };
  if (needed(WatchRow::hero)) put(WatchRow::hero, watchHero(model_, s, week, now, compact));
  if (needed(WatchRow::switches)) put(WatchRow::switches, watchSwitches(model_, s, compact));
  // The chosen range is handed back to the surface so that a replacement chart starts with it. It
  // is not part of the key, since the chart on screen already shows it. The guarded pointer covers
  // a callback that arrives after the surface is gone.
  if (needed(WatchRow::chart)) {
    QPointer<WatchSurface> self(this);
    put(WatchRow::chart, new WatchChartRow(s, model_.connectionHistory(), incidents, chartRange_,
                                           [self](WatchRange range) {
                                             if (self) self->chartRange_ = range;
                                           }));
  }
  // The key holds the monitor's address and the feed flag, so the card is replaced when the model
  // hands out another monitor or the feed starts or stops, not for each new incident.
  if (needed(WatchRow::live)) {
    put(WatchRow::live,
        new LiveIncidentCard(model_.liveIncidentMonitor(), model_.liveIncidentFeedRunning(), this));
  }
  if (needed(WatchRow::detail)) {
    put(WatchRow::detail, watchDetail(model_, s, week, compact, liveThisWeek));
  }
  if (needed(WatchRow::reportsHero))
    put(WatchRow::reportsHero, watchReportsHero(model_, s, compact));
  // The stats are computed once for both rows. They live in this block, so the builders get a
  // pointer that holds for the duration of the call and must not be kept by a widget.
  if (needed(WatchRow::reportMetrics) || needed(WatchRow::reportsDetail)) {
    std::optional<WatchReportStats> stats;
    if (report) {
      stats = computeWatchReportStats(model_.connectionHistory(), incidents, *report, now);
    }
    const WatchReportStats* reportStats = stats ? &*stats : nullptr;
    if (needed(WatchRow::reportMetrics)) {
      put(WatchRow::reportMetrics,
          watchReportMetrics(model_, s, report, reportStats, now, compact));
    }
    if (needed(WatchRow::reportsDetail)) {
      put(WatchRow::reportsDetail,
          watchReportsDetail(model_, s, compact, report, reportStats, now));
    }
  }
  if (needed(WatchRow::markedMoments)) put(WatchRow::markedMoments, watchMarkedMoments(model_, s));
  for (std::size_t i = builtRows; i < kRowCount; ++i) {
    // A stand-in until its turn comes, which builds the row as one whose figures changed.
    if (whole) {
      auto* pending = new QWidget;
      pending->setObjectName(QStringLiteral("watch-row-pending"));
      built[i] = pending;
    }
    // An empty key matches no real key, so the row counts as stale as soon as the limit reaches
    // it.
    keys[i].clear();
  }
  rowKeys_ = std::move(keys);
  builtRows_ = builtRows;
  // Queues the next pass until the limit reaches the full count.
  if (builtRows_ < kRowCount) scheduleRebuild();

  if (whole) {
    std::vector<SurfaceRow> rows;
    for (std::size_t i = 0; i < built.size(); ++i) {
      std::optional<int> minimum;
      if (i == static_cast<std::size_t>(WatchRow::detail)) minimum = 220;
      if (i == static_cast<std::size_t>(WatchRow::reportsDetail)) minimum = 210;
      rows.push_back({built[i], false, minimum});
    }
    auto* body = new SurfaceBody(std::move(rows), compact, this);
    body->setObjectName(QStringLiteral("watch-body-scroll"));
    swapContent(*layout_, body_, body, this);
    return;
  }
  // The rows in place keep everything the user did to them; a replaced row carries it over.
  for (std::size_t i = 0; i < built.size(); ++i) {
    // A null entry stands for a row that is unchanged or still pending, so the widget on screen
    // stays as it is.
    if (built[i] != nullptr) body_->replaceRow(i, built[i]);
  }
}

}  // namespace lanternwick

// The rows of Home's overview: the hero, the metric row and the detail row.
#include "app/core/text.h"
#include "app/features/monitoring/alert_texts.h"
#include "app/l10n/number_text.h"
#include "app/ui/shell/home/home_surface.h"

#include "app/core/background_work.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/features/connection_test/ui/speed_test_view.h"
#include "app/l10n/app_strings.h"
#include "app/records/bufferbloat_grade.h"
#include "app/ui/kit/charts/charts.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/rich_body.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"
#include "app/ui/shell/home/overview_copy.h"

#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lanternwick {
namespace {

using C = LanternwickColors;
using std::chrono::system_clock;

// This one span serves both as the age limit in weekIncidents and as the width of the incident
// timeline, so an incident that passes the filter also starts inside the drawn window. Changing it
// moves both together; the wording of the texts would not follow.
constexpr auto kWeek = std::chrono::hours(24 * 7);

// Stacks the hero's left side from top to bottom: status, headline, body, then either first-run
// steps or a callout, and last the action line with its time stamps. The texts come from
// OverviewCopy, while verdict.status alone decides which blocks and buttons exist.
QWidget* verdictColumn(const AppLocalizations& s, HomeViewModel& controller,
                       const ConnectionVerdict& verdict, const std::function<void()>& showFullCheck,
                       const SectionSelectCallback& select) {
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("home-verdict"));
  // A running test replaces the whole column and returns early, so neither the old verdict nor a
  // button that could start a second test is on screen. The headline keeps the same object name in
  // both forms, so a lookup by name works in either.
  if (controller.isTesting()) {
    stack.add(styledText(qs(s.liveTestRunning()), LanternwickType::verdictHero(), 0,
                         QStringLiteral("home-headline")));
    stack.space(14);
    stack.add(styledText(qs(s.speedHeroBodyRunning()), LanternwickType::body()));
    stack.stretch();
    return stack.widget();
  }
  OverviewCopy copy = OverviewCopy::forVerdict(verdict, s, controller.changeInPlace());
  // The scheduled-check wording is written into the copy itself, so this has to run before the
  // status line and the body are constructed from its fields.
  if (controller.scheduledCheckRunning()) copy.markScheduledCheckRunning(s);
  auto* status = new StatusLine(copy.status, copy.statusLabel, copy.statusMeta);
  status->setObjectName(QStringLiteral("home-status"));
  stack.add(status);
  stack.space(16);
  stack.add(styledText(copy.headline, LanternwickType::verdictHero(), 0,
                       QStringLiteral("home-headline")));
  stack.space(14);
  auto* body = new RichBody(copy.body, copy.values);
  body->setObjectName(QStringLiteral("home-body"));
  stack.add(body);
  stack.space(18);
  // The copy has no advice for an unmeasured connection, so numbered steps take the callout's
  // place. The primary button below follows the same status and offers the first test.
  if (verdict.status == VerdictStatus::notMeasured) {
    auto steps = column();
    steps.widget()->setObjectName(QStringLiteral("home-first-run-steps"));
    steps.add(new NumberedStep(1, qs(s.overviewFirstRunStepTest())));
    steps.add(new NumberedStep(2, qs(s.overviewFirstRunStepDiagnose())));
    steps.add(new NumberedStep(3, qs(s.overviewFirstRunStepFix())));
    steps.space(16);
    steps.add(
        styledText(qs(s.overviewFirstRunContributeNote()), LanternwickType::interpretation()));
    stack.add(steps.widget());
  } else {
    // The unmeasured case is already handled above, so the first argument is true for allClear and
    // false for needsAttention.
    auto* callout = new WhatToDoCallout(verdict.status != VerdictStatus::needsAttention,
                                        qs(s.overviewWhatToDoLabel()), copy.whatToDo);
    callout->setObjectName(QStringLiteral("home-what-to-do"));
    stack.add(callout);
  }
  stack.space(20);

  auto actions = row();
  actions.widget()->setObjectName(QStringLiteral("home-actions"));
  // The click handler holds the controller by reference, so the controller has to outlive the
  // buttons built here. The section callbacks below instead capture select by value, because the
  // parameter is only a reference that may be gone when the user clicks.
  auto runTest = [&controller] { startDetached(controller.runConnectionTest()); };
  QWidget* primary = nullptr;
  QWidget* secondary = nullptr;
  QWidget* checkAgain = nullptr;
  // Each status must assign primary, since it is used after the switch without a null check; a new
  // status needs its own case here. The other two buttons are optional and are tested before they
  // are added. The evidence button also differs by status: needsAttention opens the full check
  // through showFullCheck, while allClear goes to the watch section.
  switch (verdict.status) {
    case VerdictStatus::notMeasured:
      primary = new PrimaryAction(qs(s.overviewActionFirstRun()), glyphIcon(KitGlyph::play),
                                  controller.isTesting() ? std::function<void()>() : runTest);
      break;
    case VerdictStatus::needsAttention:
      primary = new PrimaryAction(qs(s.overviewActionFix()), glyphIcon(KitGlyph::autoFix),
                                  [select] { select(DesktopSection::fix); });
      secondary = new SecondaryAction(qs(s.overviewActionEvidence()), QIcon(), showFullCheck);
      // A new test stays one press away, also after a fix was applied elsewhere.
      checkAgain = new KitButton(KitButton::Kind::text, qs(s.overviewActionCheckAgain()),
                                 glyphIcon(KitGlyph::refresh),
                                 controller.isTesting() ? std::function<void()>() : runTest, 44);
      checkAgain->setObjectName(QStringLiteral("home-check-again"));
      break;
    case VerdictStatus::allClear:
      primary = new PrimaryAction(qs(s.overviewActionCheckAgain()), glyphIcon(KitGlyph::refresh),
                                  controller.isTesting() ? std::function<void()>() : runTest);
      secondary = new SecondaryAction(qs(s.overviewActionEvidence()), QIcon(),
                                      [select] { select(DesktopSection::watch); });
      break;
  }
  primary->setObjectName(QStringLiteral("home-primary-action"));
  actions.add(primary, 0, Qt::AlignVCenter);
  if (secondary) {
    secondary->setObjectName(QStringLiteral("home-secondary-action"));
    actions.space(12).add(secondary, 0, Qt::AlignVCenter);
  }
  if (checkAgain) actions.space(4).add(checkAgain, 0, Qt::AlignVCenter);
  actions.stretch();
  // The stretch before this pushes the stamps to the right edge. The scan time and the test time
  // are independent, so the column may hold both, one or neither; it is added even when it is
  // empty.
  auto stamps = column();
  const TextStyle stampStyle = LanternwickType::monoMeta();
  if (verdict.scannedAt) {
    auto* line =
        styledText(upperFor(s, s.overviewMetaScanAt(formatClock(*verdict.scannedAt).toStdString())),
                   stampStyle, 1);
    line->setAlignment(Qt::AlignRight);
    stamps.add(line, 0, Qt::AlignRight);
  }
  if (verdict.latestAt) {
    auto* line =
        styledText(upperFor(s, s.overviewMetaTestAt(formatClock(*verdict.latestAt).toStdString())),
                   stampStyle, 1, QStringLiteral("home-test-time"));
    line->setAlignment(Qt::AlignRight);
    stamps.add(line, 0, Qt::AlignRight);
  }
  actions.add(stamps.widget(), 0, Qt::AlignVCenter);
  stack.add(actions.widget());
  stack.stretch();
  return stack.widget();
}

// Puts the grade letter beside one of three sentences. The sentence is chosen by the measured
// latency increase against the verdict's own threshold, not by the letter, which is only inserted
// into the text.
QWidget* gradeFooter(const AppLocalizations& s, const ConnectionTestResult& result, bool slow) {
  const QString letter = qs(bufferbloatGradeLabel(result.bufferbloatGrade()));
  auto line = row();
  line.widget()->setObjectName(QStringLiteral("home-grade-footer"));
  line.add(new GradeLetterTile(letter, 32, LanternwickType::panelTitleSmall(), 0.13, 6), 0,
           Qt::AlignVCenter);
  line.space(12);
  std::string text;
  // An increase exactly at the threshold already gets the unfavourable wording. The slow flag
  // matters only on this side; below the threshold a slow connection still reads the good
  // sentence.
  if (result.latencyIncreaseMs() >= VerdictThresholds::gapMs) {
    text = slow ? s.overviewGradeFooterBadSlow(letter.toStdString())
                : s.overviewGradeFooterBad(letter.toStdString());
  } else {
    text = s.overviewGradeFooterGood(letter.toStdString());
  }
  line.add(styledText(qs(text), LanternwickType::interpretation()), 1, Qt::AlignVCenter);
  return line.widget();
}

// Fills the hero's right side in one of three forms: the live test while one runs, a dashed
// placeholder before any result, or the newest result's chart with a grade footer. All of them end
// in a panel with the same object name.
QWidget* busyPanel(const AppLocalizations& s, HomeViewModel& controller,
                   const ConnectionVerdict& verdict) {
  const QMargins padding(16, 16, 16, 16);
  SurfacePanel* panel = nullptr;
  if (controller.isTesting()) {
    panel = new SurfacePanel(new LiveConnectionTest(controller.testProgress(), true, s),
                             qs(s.liveBufferbloatTitle()), std::nullopt, nullptr, padding);
  } else {
    const auto newest = controller.lastResult();
    std::optional<QString> meta;
    auto* body = new QWidget;
    // The fixed height keeps the body equally tall for the placeholder and for the chart, so the
    // first result does not resize this part of the panel.
    body->setFixedHeight(172);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* footer = nullptr;
    if (!newest) {
      layout->addWidget(new DashedPlaceholder(120), 0, Qt::AlignVCenter);
    } else {
      // The same count as the speed-test view's panel over the same chart.
      if (const std::int64_t total = resultChartSampleCount(*newest); total > 0) {
        // The count is set only when it is above zero; otherwise meta stays unset and the panel
        // shows no sample count rather than a zero.
        meta = upperFor(s, s.overviewBusyPanelMeta(total));
      }
      BandedLatencyChart::Data data;
      data.phases = resultLatencyPhases(*newest, s);
      data.reference = resultReference(*newest);
      if (verdict.gapMs) data.semanticLabel = qs(s.overviewMetricGap());
      data.hintText = qs(s.liveGraphHint());
      data.unitMilliseconds = qs(s.unitMilliseconds());
      auto* chart = new BandedLatencyChart(std::move(data));
      chart->setObjectName(QStringLiteral("home-busy-chart"));
      layout->addWidget(chart, 0, Qt::AlignVCenter);
      // Two sources meet here: the letter and the increase come from the newest single result,
      // while the slow flag comes from the verdict.
      footer = gradeFooter(s, *newest, verdict.isSlow());
    }
    panel = new SurfacePanel(body, qs(s.overviewBusyPanelTitle()), meta, footer, padding);
  }
  panel->setObjectName(QStringLiteral("home-busy-panel"));
  return panel;
}

// Builds five columns in a fixed order: download, upload, idle latency, gap, and loss with jitter.
// Numbers and sparklines come from the controller's trends, with the verdict as fallback, and the
// sentences come from OverviewCopy.
QWidget* metricRow(const AppLocalizations& s, HomeViewModel& controller,
                   const ConnectionVerdict& verdict) {
  const bool measured = verdict.status != VerdictStatus::notMeasured;
  const QString notMeasured = qs(s.overviewInterpNotMeasured());
  const MetricTrend down = controller.trendFor(TrendMetric::download);
  const MetricTrend up = controller.trendFor(TrendMetric::upload);
  const MetricTrend idle = controller.trendFor(TrendMetric::idleLatency);
  const MetricTrend gap = controller.trendFor(TrendMetric::gap);
  const MetricTrend loss = controller.trendFor(TrendMetric::packetLoss);
  const bool rise = verdict.cause() == VerdictCause::riseUnderLoad;

  std::vector<QWidget*> metrics;
  auto add = [&](const std::string& label, std::optional<QString> value,
                 std::optional<QString> unit, const QString& interpretation,
                 const MetricTrend& trend, QRgb sparkColor, std::optional<QColor> valueColor) {
    MetricColumnData data;
    data.label = qs(label);
    data.notMeasuredInterpretation = notMeasured;
    // Without a measured verdict the value and unit stay unset and every column carries the same
    // not-measured sentence, even if a trend has a median. The sparkline points are handed over in
    // both cases.
    if (measured) {
      data.value = std::move(value);
      data.unit = std::move(unit);
      data.interpretation = interpretation;
    } else {
      data.interpretation = notMeasured;
    }
    data.color = valueColor;
    data.sparklineValues = trend.points;
    data.sparklineColor = lwColor(sparkColor);
    metrics.push_back(new MetricColumn(std::move(data)));
  };
  // The recent median wins over the verdict's figure, so one odd test moves the display less. With
  // a median of 92 and a verdict value of 60 the column shows 92; the 60 appears only when there
  // is no recent median.
  const auto downValue = down.recentMedian ? down.recentMedian : verdict.downloadMbps;
  const auto upValue = up.recentMedian ? up.recentMedian : verdict.uploadMbps;
  const auto idleValue = idle.recentMedian ? idle.recentMedian : verdict.idleLatencyMs;
  const auto gapValue = gap.recentMedian ? gap.recentMedian : verdict.gapMs;
  const QString mbps = qs(s.unitMbps());
  const QString ms = qs(s.unitMilliseconds());

  add(s.overviewMetricDownload(), formatMbps(downValue), mbps,
      OverviewCopy::trendSentence(down.direction, s), down, C::accent, std::nullopt);
  add(s.overviewMetricUpload(), formatMbps(upValue), mbps,
      OverviewCopy::trendSentence(up.direction, s), up, C::violet, std::nullopt);
  // The sentence is given the same idleValue as the number above it, so the two cannot contradict
  // each other when the fallback is in use. The gap column does the same with gapValue.
  add(s.overviewMetricIdleLatency(), formatMs(idleValue), ms,
      OverviewCopy::idleSentence(idleValue, s), idle, C::good, std::nullopt);
  // The gap turns to the warning colour only when the verdict names a rise under load as its
  // cause. A large number alone does not colour it, which keeps this column in step with the rest
  // of the overview.
  add(s.overviewMetricGap(), formatSignedWhole(gapValue), ms,
      OverviewCopy::gapSentence(gapValue, verdict.wideningDays, s), gap,
      rise ? C::warning : C::textFaint,
      rise ? std::optional<QColor>(lwColor(C::warning)) : std::nullopt);
  // The result is kept in a local so that the raw pointer passed on stays valid during the call. A
  // null pointer is allowed and gives a dash instead of figures.
  const auto newest = controller.lastResult();
  add(s.overviewMetricLossJitter(), OverviewCopy::lossAndJitter(newest.get()), std::nullopt,
      OverviewCopy::lossSentence(controller.connectionHistory(), s), loss, C::caution,
      std::nullopt);

  // The 3 is the zero-based position of the gap column: download 0, upload 1, idle latency 2, gap
  // 3. Reordering the add calls above means changing this index too.
  auto* widget = new MetricRow(std::move(metrics), controller.compactLayout(),
                               rise ? std::optional<int>(3) : std::nullopt);
  widget->setObjectName(QStringLiteral("home-metrics"));
  return widget;
}

// Draws the week's incidents as bands over the idle latency line and lists the latest ones below.
// The summary in the title counts the whole week, not just the listed incidents.
QWidget* incidentsBlock(const AppLocalizations& s, HomeViewModel& controller,
                        const std::vector<HomeIncident>& all, const SectionSelectCallback& select) {
  // The clock is read once for the filter, the lost minutes, the chart window and the listed
  // durations. Separate readings could let an open incident end at slightly different moments
  // within one block.
  const auto now = system_clock::now();
  const auto week = weekIncidents(all, now);
  std::optional<QString> meta;
  if (!week.empty()) meta = qs(s.overviewIncidentsMeta(lostMinutes(week, now)));

  auto body = column();
  const MetricTrend idle = controller.trendFor(TrendMetric::idleLatency);
  // A line needs at least two points. With fewer, a placeholder of the same height 70 stands in,
  // so the rows below keep their position, and the incidents are still listed without their bands.
  if (idle.points.size() >= 2) {
    TimelineChart::Data data;
    data.values = idle.points;
    data.lineColor = lwColor(C::good);
    data.height = 70;
    const auto windowStart = now - kWeek;
    const double span = std::chrono::duration<double>(kWeek).count();
    // Maps a moment to its share of the window: 84 hours after windowStart is 84 / 168 = 0.5. The
    // clamp keeps times outside the window at its edges, for example an incident whose recorded
    // start lies after now.
    auto fraction = [&](system_clock::time_point t) {
      return std::clamp(std::chrono::duration<double>(t - windowStart).count() / span, 0.0, 1.0);
    };
    for (const HomeIncident& incident : week) {
      const double start = fraction(incident.startedAt.instant);
      double end =
          fraction(incident.endedAt ? system_clock::time_point(incident.endedAt->instant) : now);
      // A band without length would be invisible, so it gets 0.004 of the width, which equals
      // about 40 minutes of the week. Bands that have any length keep their true one.
      if (end <= start) end = start + 0.004;
      data.bands.push_back({start, end, lwColor(C::bad)});
    }
    body.add(new TimelineChart(std::move(data)));
  } else {
    body.add(new DashedPlaceholderRow(70));
  }
  body.space(14);
  if (week.empty()) {
    body.add(styledText(qs(s.overviewIncidentsNone()), LanternwickType::interpretation()));
  }
  // weekIncidents returns the newest first, so these are the two latest incidents. The footer link
  // leads to the section for the others.
  for (std::size_t i = 0; i < week.size() && i < 2; ++i) {
    const HomeIncident& incident = week[i];
    // The incident's own labels and the translated alert kinds are merged into a copy and sorted,
    // so the title does not depend on the order in which they were recorded. Without any label the
    // summary is used, and without a summary a general text.
    QStringList labels = incident.kindLabels;
    for (const auto kind : incident.kinds) labels << qs(alertLabelIn(kind, s));
    labels.sort();
    const QString title = !labels.isEmpty()             ? labels.join(QStringLiteral(" \u00B7 "))
                          : !incident.summary.isEmpty() ? incident.summary
                                                        : qs(s.sentraneIncidentRecorded());
    const auto end = incident.endedAt ? system_clock::time_point(incident.endedAt->instant) : now;
    const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
        end - system_clock::time_point(incident.startedAt.instant));
    auto line = row();
    line.add(StatusDot::bare(lwColor(C::bad), 6), 0, Qt::AlignVCenter).space(12);
    line.add(styledText(title, LanternwickType::listRow(), 2), 1, Qt::AlignVCenter).space(10);
    line.add(styledText(formatClock(incident.startedAt) + QStringLiteral(" \u00B7 ") +
                            qs(s.overviewIncidentMinutes(formatMinutes(duration).toStdString())),
                        LanternwickType::monoMeta(), 1),
             0, Qt::AlignVCenter);
    if (i > 0) body.space(8);
    body.add(line.widget());
  }
  QWidget* footer = nullptr;
  if (!week.empty()) {
    auto* link = new KitButton(
        KitButton::Kind::text, qs(s.overviewIncidentsFooter()) + QStringLiteral(" \u2192"), QIcon(),
        [select] { select(DesktopSection::watch); }, 30);
    link->setObjectName(QStringLiteral("home-incidents-footer"));
    footer = link;
  }
  auto* block =
      new DetailBlock(qs(s.overviewIncidentsTitle()), body.widget(), meta, std::nullopt, footer);
  block->setObjectName(QStringLiteral("home-incidents"));
  return block;
}

// Lists at most four apps in the order the caller gave them. The closing note about throughput
// appears even with an empty list, while the action that leads to the gaming section needs at
// least one app.
QWidget* appsBlock(const AppLocalizations& s, const std::vector<RunningBandwidthApp>& apps,
                   const SectionSelectCallback& select) {
  auto body = column();
  if (apps.empty()) {
    body.add(styledText(qs(s.overviewUploadingNoneOpen()), LanternwickType::interpretation()));
  }
  for (std::size_t i = 0; i < apps.size() && i < 4; ++i) {
    const RunningBandwidthApp& app = apps[i];
    // These defaults are the look of the others category. Communication and game platforms replace
    // only the glyph and keep the faint colour, so only cloud sync and system updates stand out.
    ShellGlyph glyph = ShellGlyph::search;
    QRgb color = C::textFaint;
    switch (app.category) {
      case BandwidthAppCategory::cloudSync:
        glyph = ShellGlyph::cloudSync;
        color = C::warning;
        break;
      case BandwidthAppCategory::windowsUpdate:
        glyph = ShellGlyph::systemUpdate;
        color = C::violet;
        break;
      case BandwidthAppCategory::communication:
        glyph = ShellGlyph::forum;
        break;
      case BandwidthAppCategory::gamePlatform:
        glyph = ShellGlyph::gamepad;
        break;
      case BandwidthAppCategory::others:
        break;
    }
    auto line = row();
    line.add(new GlyphBox(glyph, lwColor(color), 15), 0, Qt::AlignVCenter).space(10);
    auto* name = styledText(app.displayName, LanternwickType::listRow(), 1);
    // Ignoring the width hint lets a long name shrink to the space that is left, instead of
    // forcing the whole block wider.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A long name's ellipsis keeps clear of the state label.
    line.add(name, 1, Qt::AlignVCenter).space(8);
    line.add(styledText(app.service ? QStringLiteral("SERVICE") : QStringLiteral("RUNNING"),
                        LanternwickType::monoLabel(), 1),
             0, Qt::AlignVCenter);
    if (i > 0) body.space(8);
    body.add(line.widget());
  }
  body.space(12);
  body.add(styledText(qs(s.overviewUploadingNoThroughput()), LanternwickType::interpretation()));
  QWidget* footer = nullptr;
  if (!apps.empty()) {
    auto* action =
        new InlineRowAction(qs(s.overviewUploadingAction()), shellGlyphIcon(ShellGlyph::pause),
                            QIcon(), std::nullopt, [select] { select(DesktopSection::gaming); });
    action->setObjectName(QStringLiteral("home-pause-apps"));
    footer = action;
  }
  auto* block = new DetailBlock(qs(s.overviewUploadingTitle()), body.widget(), std::nullopt,
                                qs(s.overviewUploadingSubtitle()), footer);
  block->setObjectName(QStringLiteral("home-running-apps"));
  return block;
}

// Shows one of three states: loading, unavailable, or the figures with a short provider ranking.
// Figures that are already there take precedence over loading, so a refresh does not blank the
// block.
QWidget* cityBlock(const AppLocalizations& s, HomeViewModel& controller,
                   const ConnectionVerdict& verdict) {
  const auto& snapshot = controller.cityStats();
  // This flag also guards the later uses of snapshot, which are reached only when it is true. A
  // snapshot that exists but reports no data is treated like a missing one.
  const bool hasData = snapshot && snapshot->hasData;
  std::optional<QString> interpretation;
  if (hasData) {
    interpretation = qs(s.overviewCitySubtitle(snapshot->testCount, snapshot->city));
  }
  auto body = column();
  QWidget* footer = nullptr;
  if (!hasData && controller.cityStatsLoading()) {
    body.add(new DashedPlaceholderRow(84));
  } else if (!hasData) {
    body.add(styledText(qs(s.overviewCityUnavailable()), LanternwickType::interpretation()));
  } else {
    // This bound and the footer's below complement each other: 29 tests put a star on the city
    // figures and give no footer, while 30 tests drop the star and allow the footer. Move both
    // together.
    const bool fewCity = snapshot->testCount <= 29;
    const QString star = fewCity ? QStringLiteral("*") : QString();
    // The median is preferred and the average only fills in when there is none. City totals and
    // provider rows share this choice, so their figures stay comparable.
    auto pick = [](const CityMetricSummary& summary) {
      return summary.median ? summary.median : summary.avg;
    };
    const TextStyle lineStyle = LanternwickType::listRow();
    body.add(styledText(
        qs(s.deskDownload()) + QStringLiteral(": ") + formatMbps(pick(snapshot->download)) + star,
        lineStyle, 1));
    body.space(4);
    body.add(styledText(
        qs(s.deskUpload()) + QStringLiteral(": ") + formatMbps(pick(snapshot->upload)) + star,
        lineStyle, 1));
    body.space(4);
    const auto latency = pick(snapshot->latency);
    body.add(styledText(qs(s.deskLatency()) + QStringLiteral(": ") +
                            (latency ? localeDecimal(*latency, 1) : emDash()) +
                            QStringLiteral(" ") + qs(s.unitMilliseconds()) + star,
                        lineStyle, 1));
    // Fewer than 10 tests here is the same limit as the 9 or fewer that puts a star on a provider
    // row below. Either this or a small city sample brings up the note that explains the star.
    const bool fewProvider =
        std::any_of(snapshot->ispRankings.begin(), snapshot->ispRankings.end(),
                    [](const LocalIspAverage& isp) { return isp.testCount < 10; });
    if (fewCity || fewProvider) {
      body.space(8);
      body.add(styledText(qs(s.adaptiveTooFew()), LanternwickType::interpretation()));
    }
    const auto newest = controller.lastResult();
    // Both provider names are trimmed and lowercased before they are compared, so "Example Net "
    // matches "example net". Without a newest result or a provider name in it, own stays empty.
    const QString own = newest && newest->context.isp
                            ? qs(text::unicodeTrimmedLower(*newest->context.isp))
                            : QString();
    body.space(10);
    for (std::size_t i = 0; i < snapshot->ispRankings.size() && i < 3; ++i) {
      const LocalIspAverage& isp = snapshot->ispRankings[i];
      // The check for an empty name is needed because a ranking entry with a blank name would
      // otherwise equal a missing own provider and be marked as the user's.
      const bool mine = !own.isEmpty() && qs(text::unicodeTrimmedLower(isp.name)) == own;
      auto* box = new FrameBox(
          mine ? lwTint(C::accent, 0x12 / 255.0) : QColor(Qt::transparent),
          mine ? std::optional<QColor>(lwTint(C::accent, 0x47 / 255.0)) : std::nullopt, 6);
      box->setObjectName(mine ? QStringLiteral("home-city-provider-own")
                              : QStringLiteral("home-city-provider"));
      auto line = row(box);
      line.boxLayout()->setContentsMargins(8, 5, 8, 5);
      auto* name = styledText(
          qs(isp.name),
          LanternwickType::listRow().withColor(mine ? C::textPrimary : C::textSecondary), 1);
      name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      line.add(name, 1, Qt::AlignVCenter);
      if (mine) {
        line.space(8).add(styledText(upperFor(s, s.overviewCityYou()),
                                     LanternwickType::monoLabel().withColor(C::accent), 1),
                          0, Qt::AlignVCenter);
      }
      line.space(8).add(styledText(formatMbps(pick(isp.download)) +
                                       (isp.testCount <= 9 ? QStringLiteral("*") : QString()),
                                   LanternwickType::monoValue(), 1),
                        0, Qt::AlignVCenter);
      if (i > 0) body.space(4);
      body.add(box);
    }
    // The closing sentence compares the user with the city, so it waits for 30 tests. Which
    // sentence appears depends on the verdict's cause, not on the city figures.
    if (snapshot->testCount >= 30) {
      footer = styledText(
          qs(verdict.cause() == VerdictCause::riseUnderLoad ? s.overviewCityFooterTypical()
                                                            : s.overviewCityFooterFine()),
          LanternwickType::interpretation(), 0, QStringLiteral("home-city-footer"));
    }
  }
  auto* block = new DetailBlock(qs(s.overviewCityTitle()), body.widget(), std::nullopt,
                                interpretation, footer);
  block->setObjectName(QStringLiteral("home-city"));
  return block;
}

// The place of the combined health scan's full-check card, which a later part of the product
// fills in: its title and question over an empty area. It takes the focus when Home lands on it.

}  // namespace

// Copies the incidents that started less than a week before now and puts the newest first. Only
// the start counts: one that began exactly a week ago or earlier is dropped, even if it is still
// open. Incidents with equal start times keep their given order.
std::vector<HomeIncident> weekIncidents(const std::vector<HomeIncident>& incidents,
                                        system_clock::time_point now) {
  std::vector<HomeIncident> week;
  for (const HomeIncident& incident : incidents) {
    if (system_clock::time_point(incident.startedAt.instant) > now - kWeek)
      week.push_back(incident);
  }
  std::stable_sort(week.begin(), week.end(), [](const HomeIncident& a, const HomeIncident& b) {
    return a.startedAt.instant > b.startedAt.instant;
  });
  return week;
}

// Adds up the incidents' lengths, letting an open one run until now. Each length is cut to whole
// minutes before it is added, so two incidents of 90 seconds give 1 + 1 = 2, not 3. Overlapping
// incidents are counted separately.
std::int64_t lostMinutes(const std::vector<HomeIncident>& incidents, system_clock::time_point now) {
  std::int64_t minutes = 0;
  for (const HomeIncident& incident : incidents) {
    const auto end = incident.endedAt ? system_clock::time_point(incident.endedAt->instant) : now;
    minutes += std::chrono::duration_cast<std::chrono::minutes>(
                   end - system_clock::time_point(incident.startedAt.instant))
                   .count();
  }
  return minutes;
}

namespace {

// Writes the verdict's fields into a row key, so that a change in one of them changes the key's
// text. A verdict field that a row newly starts to show has to be added here as well. The bar
// closes the list of causes, whose length varies, so it cannot run into the fields after it.
RowKey& addVerdict(RowKey& key, const ConnectionVerdict& v) {
  key.add(static_cast<int>(v.status));
  for (const VerdictCause cause : v.causes) key.add(static_cast<int>(cause));
  return key.add("|")
      .add(v.confidence)
      .add(v.testsConsidered)
      .add(v.latestAt)
      .add(v.scannedAt)
      .add(v.idleLatencyMs)
      .add(v.loadedLatencyMs)
      .add(v.gapMs)
      .add(v.downloadMbps)
      .add(v.uploadMbps)
      .add(v.packetLossPercent)
      .add(v.wideningDays)
      .add(v.previousGapMs)
      .add(v.belowUsable)
      .add(v.medianDownloadMbps);
}

// Does the same for the city figures, with a dash standing for no snapshot. Providers contribute
// their name, test count and download summary, because those are what the city block draws for
// them.
RowKey& addCity(RowKey& key, const std::optional<CityStatsSnapshot>& city) {
  if (!city) return key.add("-");
  auto summary = [&key](const CityMetricSummary& m) { key.add(m.avg).add(m.median); };
  key.add(city->city).add(city->hasData).add(city->testCount);
  summary(city->download);
  summary(city->upload);
  summary(city->latency);
  for (const LocalIspAverage& isp : city->ispRankings) {
    key.add(isp.name).add(isp.testCount);
    summary(isp.download);
  }
  return key;
}

}  // namespace

// Plans the rows without building them: each entry pairs a name and a key with a function that
// creates the widgets later. The order is hero, metrics, detail. A key must cover whatever its
// builder reads, so a new input to one of the block functions above also belongs in the matching
// key here.
std::vector<KeyedRow> overviewRowPlan(QWidget* context, HomeViewModel& controller,
                                      std::function<void()> showFullCheck,
                                      SectionSelectCallback select,
                                      std::vector<HomeIncident> incidents,
                                      std::vector<RunningBandwidthApp> runningApps) {
  select = orNoSelect(std::move(select));
  // The full-check button's callback is never empty after this; calling an empty std::function
  // would throw.
  if (!showFullCheck) showFullCheck = [] {};
  const auto strings = appStrings(context);
  const AppLocalizations& s = *strings;
  // The builders capture this copy of the verdict, so they draw the same verdict that went into
  // the keys. Trends, history and city figures are instead read through the model when a builder
  // runs.
  const ConnectionVerdict verdict = controller.verdict();
  const bool compact = controller.compactLayout();
  const bool testing = controller.isTesting();
  // The builders outlive this call and keep only a plain pointer to the controller, so the
  // controller must still exist whenever one of them runs.
  HomeViewModel* model = &controller;

  // What every row reads: the language, the layout, the history (the trends and the newest
  // result are derived from it) and the verdict.
  RowKey common;
  common.add(s.localeName()).add(compact).add(testing);
  const auto& history = controller.connectionHistory();
  common.add(history.size());
  // The size and the two end timestamps stand for the whole history, which avoids walking it. If a
  // list of limited length drops its oldest entry for a new one, the size stays equal but the end
  // timestamps still change.
  if (!history.empty()) common.add(history.front().timestamp).add(history.back().timestamp);
  addVerdict(common, verdict);

  std::vector<KeyedRow> plan;
  // The hero starts from a copy of the shared key, so everything common has to be added before
  // this line. The two flags that follow are read only by the verdict column, so changes in them
  // leave the other rows' keys alone.
  RowKey hero(common);
  hero.add(controller.changeInPlace()).add(controller.scheduledCheckRunning());
  // A running test's panel follows its progress.
  plan.push_back({"home-hero", testing ? std::string() : hero.text(),
                  [strings, model, verdict, showFullCheck, select, compact] {
                    auto* row =
                        new HeroRow(verdictColumn(*strings, *model, verdict, showFullCheck, select),
                                    busyPanel(*strings, *model, verdict), compact, 548);
                    row->setObjectName(QStringLiteral("home-hero"));
                    return SurfaceRow{row};
                  }});
  // The metrics row is left out of the plan during a test, while the detail row stays.
  if (!testing) {
    plan.push_back({"home-metrics", common.text(), [strings, model, verdict] {
                      return SurfaceRow{metricRow(*strings, *model, verdict)};
                    }});
  }
  RowKey detail(common);
  // The week's incidents and their minutes move with the clock.
  if (!incidents.empty()) {
    // Whole minutes since the epoch make the key change once a minute: 12:00:59 and 12:01:00
    // differ, 12:01:00 and 12:01:40 do not. With no incidents nothing here depends on the clock,
    // so the key stays stable.
    detail.add(static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::minutes>(system_clock::now().time_since_epoch())
            .count()));
  }
  for (const HomeIncident& incident : incidents) {
    detail.add(incident.startedAt).add(incident.endedAt).add(incident.summary);
    for (const auto kind : incident.kinds) detail.add(static_cast<int>(kind));
    for (const QString& label : incident.kindLabels) detail.add(label);
    // Kinds and labels vary in number, so this mark ends each incident and keeps its entries apart
    // from the next one's. The word added after the loop separates the incidents from the apps in
    // the same way.
    detail.add("|");
  }
  detail.add("apps");
  for (const RunningBandwidthApp& app : runningApps) {
    detail.add(app.displayName).add(app.service).add(static_cast<int>(app.category));
  }
  detail.add(controller.cityStatsLoading());
  addCity(detail, controller.cityStats());
  const auto newest = controller.lastResult();
  // The city block highlights the user's own provider by this name, so a changed provider has to
  // change the key even when the city figures are the same.
  detail.add(newest ? newest->context.isp : std::nullopt);
  // The lists are moved into the builder, so the key loops above must come first; afterwards both
  // parameters are emptied. The builder only reads its captured copies and can therefore run more
  // than once.
  plan.push_back({"home-detail", detail.text(),
                  [strings, model, verdict, select, compact, incidents = std::move(incidents),
                   runningApps = std::move(runningApps)] {
                    auto* row = new DetailRow({incidentsBlock(*strings, *model, incidents, select),
                                               appsBlock(*strings, runningApps, select),
                                               cityBlock(*strings, *model, verdict)},
                                              {1.4, 1.0, 1.0}, compact);
                    row->setObjectName(QStringLiteral("home-detail"));
                    return SurfaceRow{row, true, 222};
                  }});
  return plan;
}

// Plans the rows and builds them in one step, for callers that have no use for the keys. The two
// lists are copied, so the caller's own stay untouched.
std::vector<SurfaceRow> overviewRows(QWidget* context, HomeViewModel& controller,
                                     std::function<void()> showFullCheck,
                                     SectionSelectCallback select,
                                     const std::vector<HomeIncident>& incidents,
                                     const std::vector<RunningBandwidthApp>& runningApps) {
  return buildRows(overviewRowPlan(context, controller, std::move(showFullCheck), std::move(select),
                                   incidents, runningApps));
}

}  // namespace lanternwick

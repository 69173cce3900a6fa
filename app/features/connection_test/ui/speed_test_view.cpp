#include "app/features/connection_test/ui/speed_test_view.h"

#include "app/core/rounding.h"
#include "app/l10n/app_strings.h"
#include "app/features/connection_test/bufferbloat_grade.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/session/app_controller.h"
#include "app/core/background_work.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/text_painting.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace lanternwick {
namespace {

using C = LanternwickColors;

constexpr int kTotalPhases = 5;

double mean(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

QString oneDecimal(double value) {
  return QString::number(value, 'f', 1);
}

// "+3.2" for 0 and above, "-1.4" below.
QString signedOneDecimal(double value) {
  const QString text = oneDecimal(value);
  return value >= 0 && !text.startsWith(QLatin1Char('-')) ? QStringLiteral("+") + text : text;
}

struct RailPhaseInfo {
  ConnectionTestPhase phase;
  QRgb color;
};

constexpr std::array<RailPhaseInfo, kTotalPhases> kRailPhases = {{
    {ConnectionTestPhase::locating, C::good},
    {ConnectionTestPhase::measuringLatency, C::good},
    {ConnectionTestPhase::measuringDownload, C::accent},
    {ConnectionTestPhase::measuringUpload, C::warning},
    {ConnectionTestPhase::measuringCombined, C::combinedPhase},
}};

std::string railLabel(const AppLocalizations& s, int index) {
  switch (index) {
    case 0:
      return s.speedPhaseLocating();
    case 1:
      return s.speedPhasePing();
    case 2:
      return s.speedPhaseDownloadTest();
    case 3:
      return s.speedPhaseUploadTest();
    default:
      return s.liveCombinedPhase();
  }
}

// What the view shows from the controller at this build.
struct ViewState {
  bool testing = false;
  std::optional<std::string> error;
  std::optional<ConnectionTestProgress> progress;  // only while a test runs
  std::shared_ptr<const ConnectionTestResult> shown;
  int reached = kTotalPhases;
};

ViewState readState(AppController& controller) {
  ViewState state;
  state.testing = controller.isTesting();
  state.error = controller.lastTestError();
  if (state.testing) {
    state.progress = controller.testProgress();
    state.reached = reachedPhaseIndex(state.progress->phase);
  }
  if (!state.testing && !state.error) state.shown = controller.lastResult();
  return state;
}

QWidget* errorRow(const AppLocalizations&, AppController& controller, const std::string& error,
                  bool hasEarlierResult) {
  const QColor errorColor = AppTheme::shared().colorScheme.error;
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("speed-error-row"));
  stack.add(styledText(QStringLiteral("The test did not finish. ") + qs(error),
                       LanternwickType::bodyPanel().withColor(errorColor), 0,
                       QStringLiteral("speed-error-text")));
  if (hasEarlierResult) {
    stack.space(4).add(
        styledText(QStringLiteral("Your previous result is still available in History."),
                   LanternwickType::interpretation()));
  }
  auto* retry = new KitButton(
      KitButton::Kind::text, QStringLiteral("Retry test"), QIcon(),
      [&controller] { startDetached(controller.runConnectionTest()); }, 36);
  retry->setObjectName(QStringLiteral("speed-retry-test"));
  stack.space(6).add(retry, 0, Qt::AlignLeft);
  return stack.widget();
}

QWidget* railRow(const AppLocalizations& s, AppController& controller, const ViewState& state) {
  const double fraction = state.testing ? state.progress->progress : 0.0;
  QString status;
  QColor statusColor;
  if (state.testing) {
    const int n = std::clamp(state.reached + 1, 1, kTotalPhases);
    status = upperFor(s, s.speedRailRunning(n, kTotalPhases));
    statusColor = lwColor(C::accent);
  } else {
    status = upperFor(s, s.speedRailDone());
    statusColor = lwColor(C::good);
  }
  QWidget* action = nullptr;
  if (!state.testing) {
    auto* again = new SecondaryAction(
        qs(s.speedRunAgain()), glyphIcon(KitGlyph::refresh),
        [&controller] { startDetached(controller.runConnectionTest()); }, 34, false, true);
    again->setObjectName(QStringLiteral("speed-run-again"));
    action = again;
  }
  return new PhaseRail(railPhases(s, state.reached, fraction), status, statusColor, action);
}

struct FigureValue {
  bool live = false;
  std::optional<double> value;
  std::optional<double> peak;
};

FigureValue figureValue(const ViewState& state, bool download) {
  FigureValue figure;
  const ConnectionTestPhase livePhase =
      download ? ConnectionTestPhase::measuringDownload : ConnectionTestPhase::measuringUpload;
  const int phaseIndex = download ? 3 : 4;
  if (state.testing) {
    const ConnectionTestProgress& progress = *state.progress;
    if (progress.phase == livePhase) {
      figure.live = true;
      figure.value = progress.currentMbps;
    } else if (state.reached >= phaseIndex) {
      figure.value = download ? progress.downloadMbps : progress.uploadMbps;
    }
  } else if (state.shown) {
    figure.value = download ? state.shown->downloadMbps : state.shown->uploadMbps;
    figure.peak = download ? state.shown->downloadPeakMbps : state.shown->uploadPeakMbps;
  }
  return figure;
}

QWidget* bigFigure(const AppLocalizations& s, const QString& label, QRgb color,
                   const FigureValue& figure, const QString& objectName) {
  QString suffix;
  const QString unit = qs(s.unitMbps());
  if (!figure.value) {
    suffix = qs(s.speedNextPhase());
  } else if (figure.live) {
    suffix = qs(s.speedStillClimbing(s.unitMbps()));
  } else if (!figure.peak) {
    suffix = unit;
  } else {
    suffix = qs(s.speedPeakSuffix(s.unitMbps(), formatMbps(figure.peak).toStdString()));
  }
  auto* widget = new BigFigure(upperFor(s, label), lwColor(color), figure.live, figure.value,
                               upperFor(s, suffix));
  widget->setObjectName(objectName);
  return widget;
}

QWidget* gradeTile(const AppLocalizations& s, const ConnectionTestResult* result) {
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("speed-grade-tile"));
  stack.add(styledText(upperFor(s, s.speedBufferbloatLabel()), LanternwickType::monoLabel(), 1));
  stack.space(8);
  if (!result) {
    auto* placeholder = new DashedPlaceholder(66);
    placeholder->setFixedSize(66, 66);
    stack.add(placeholder, 0, Qt::AlignLeft);
  } else {
    const QString letter = qs(bufferbloatGradeLabel(result->bufferbloatGrade()));
    auto* tile =
        new GradeLetterTile(letter, 66, LanternwickType::figureLarge().withSize(38), 0.12, 10);
    tile->setObjectName(QStringLiteral("speed-grade-letter"));
    stack.add(tile, 0, Qt::AlignLeft);
  }
  stack.stretch();
  return stack.widget();
}

QWidget* heroFigures(const AppLocalizations& s, AppController& controller, const ViewState& state,
                     const SectionSelectCallback& select) {
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("speed-hero"));

  QString meta;
  if (!state.testing && state.error) {
    meta = QStringLiteral("TEST INCOMPLETE");
  } else if (!state.testing && state.shown) {
    meta = upperFor(s, s.speedHeroMeta(formatClock(state.shown->timestamp).toStdString(),
                                       controller.speedTestMaxConnections()));
  } else {
    const QString running = qs(s.speedHeroBodyRunning());
    const qsizetype stop = running.indexOf(QLatin1Char('.'));
    meta = upperFor(s, stop >= 0 ? running.left(stop) : running);
  }
  stack.add(styledText(meta, LanternwickType::monoMeta().withColor(C::textFaint), 1,
                       QStringLiteral("speed-hero-meta")));
  stack.space(16);

  auto figures = row();
  figures.add(bigFigure(s, qs(s.deskDownload()), C::accent, figureValue(state, true),
                        QStringLiteral("speed-download-figure")));
  figures.space(40);
  figures.add(bigFigure(s, qs(s.deskUpload()), C::violet, figureValue(state, false),
                        QStringLiteral("speed-upload-figure")));
  figures.space(40);
  figures.add(gradeTile(s, state.testing ? nullptr : state.shown.get()));
  figures.stretch();
  stack.add(figures.widget());
  stack.space(18);

  std::string body;
  const bool bad = state.shown && isBadRise(*state.shown);
  if (!state.testing && state.error) {
    body = "No current result is available. Retry when you are ready.";
  } else if (!state.testing && state.shown && !bad) {
    body =
        s.speedHeroBodyClean(formatMsWithUnit(state.shown->worstLoadedLatencyMs(), s).toStdString(),
                             formatMsWithUnit(state.shown->idleLatencyMs, s).toStdString());
  } else if (!state.testing && state.shown) {
    body = bloatSentence(s, *state.shown, controller.verdict().isSlow());
  } else {
    body = s.speedHeroBodyRunning();
  }
  stack.add(styledText(qs(body), LanternwickType::body(), 0, QStringLiteral("speed-hero-body")));
  stack.space(20);

  const bool canFix = !state.testing && bad;
  std::function<void()> fix;
  if (canFix) {
    // The Boost controller's highlight of the upload Shaper belongs to the Fix section, which
    // reads the result itself when it opens; here the section is selected.
    fix = [select] { select(DesktopSection::fix); };
  }
  std::optional<QString> hint;
  if (state.testing) hint = upperFor(s, s.speedActionUnavailableWhileRunning());
  auto* fixAction =
      new PrimaryAction(qs(s.speedActionFixRise()), glyphIcon(KitGlyph::autoFix), fix, 44, hint);
  fixAction->setObjectName(QStringLiteral("speed-fix-rise"));
  std::function<void()> save;
  if (!state.testing && state.shown) save = [select] { select(DesktopSection::watch); };
  auto* saveAction = new SecondaryAction(qs(s.speedActionSaveEvidence()), QIcon(), save, 44);
  saveAction->setObjectName(QStringLiteral("speed-save-evidence"));
  auto actions = row();
  actions.add(fixAction).space(12).add(saveAction).stretch();
  stack.add(actions.widget());

  if (canFix && !uploadSideDominates(*state.shown)) {
    auto notice = column();
    notice.widget()->setObjectName(QStringLiteral("speed-download-side-notice"));
    notice.add(styledText(qs(s.boostDownloadSideNotice()), LanternwickType::interpretation()));
    if (const auto page = makerWebPage(QStringLiteral("/learn/fix-bufferbloat"))) {
      const QUrl address = *page;
      auto* link = new KitButton(
          KitButton::Kind::text, qs(s.boostRouterGuide()), glyphIcon(KitGlyph::openInNew),
          [address] { openWebAddress(address); }, 34);
      link->setObjectName(QStringLiteral("speed-router-guide"));
      notice.space(4).add(link, 0, Qt::AlignLeft);
    }
    stack.space(14).add(notice.widget());
  }
  return stack.widget();
}

QWidget* chartBox(QWidget* chart) {
  auto* box = new QWidget;
  box->setFixedHeight(172);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(chart, 0, Qt::AlignVCenter);
  return box;
}

QWidget* latencyPanel(const AppLocalizations& s, const ViewState& state) {
  SurfacePanel* panel = nullptr;
  const QMargins padding(16, 16, 16, 16);
  if (state.testing) {
    panel = new SurfacePanel(new LiveConnectionTest(state.progress, true, s),
                             qs(s.liveBufferbloatTitle()), std::nullopt, nullptr, padding);
  } else {
    std::optional<QString> meta;
    QWidget* body = nullptr;
    if (state.shown) {
      const auto total = state.shown->idleSamplesMs.size() +
                         state.shown->loadedDownSamplesMs.size() +
                         state.shown->loadedUpSamplesMs.size();
      if (total >= 1) {
        meta = upperFor(s, s.speedSampleCount(static_cast<std::int64_t>(total)));
      }
      BandedLatencyChart::Data data;
      data.phases = resultLatencyPhases(*state.shown, s);
      data.reference = resultReference(*state.shown);
      data.hintText = qs(s.liveGraphHint());
      auto* chart = new BandedLatencyChart(std::move(data));
      chart->setObjectName(QStringLiteral("speed-latency-chart"));
      body = chartBox(chart);
    } else {
      body = chartBox(new DashedPlaceholder(120));
    }
    panel = new SurfacePanel(body, qs(s.speedLatencyPanelTitle()), meta, nullptr, padding);
  }
  panel->setObjectName(QStringLiteral("speed-latency-panel"));
  return panel;
}

QWidget* metricsRow(const AppLocalizations& s, const ViewState& state, bool compact) {
  const ConnectionTestResult* r = state.testing ? nullptr : state.shown.get();
  const QString notMeasured = qs(s.overviewInterpNotMeasured());
  const QString ms = qs(s.unitMilliseconds());
  std::vector<QWidget*> metrics;
  std::optional<int> lead;

  auto column = [&](const std::string& label, std::optional<QString> value,
                    std::optional<QString> unit, const std::string& interpretation,
                    std::optional<QColor> color) {
    MetricColumnData data;
    data.label = qs(label);
    data.value = std::move(value);
    data.unit = std::move(unit);
    data.interpretation = qs(interpretation);
    data.color = color;
    data.notMeasuredInterpretation = notMeasured;
    metrics.push_back(new MetricColumn(std::move(data)));
  };

  if (!r) {
    for (const std::string& label : {s.speedMetricIdle(), s.speedMetricLoadedDown(),
                                     s.speedMetricLoadedUp(), s.deskJitter(), s.deskPacketLoss()}) {
      column(label, std::nullopt, std::nullopt, s.overviewInterpNotMeasured(), std::nullopt);
    }
  } else {
    const bool bad = isBadRise(*r);
    const bool comb = r->loadedLatencyCombinedMs.has_value() &&
                      *r->loadedLatencyCombinedMs == r->worstLoadedLatencyMs();
    const bool upWorse = r->loadedLatencyUpMs >= r->loadedLatencyDownMs;
    const QColor warning = lwColor(C::warning);

    std::string idleInterp = s.overviewInterpNotMeasured();
    if (!r->idleSamplesMs.empty()) {
      const auto [lo, hi] = std::minmax_element(r->idleSamplesMs.begin(), r->idleSamplesMs.end());
      idleInterp = s.speedInterpIdleRange(formatMs(*lo).toStdString(), formatMs(*hi).toStdString());
    }
    column(s.speedMetricIdle(), formatMs(r->idleLatencyMs), ms, idleInterp, std::nullopt);

    const bool downLead = bad && !upWorse && !comb;
    column(s.speedMetricLoadedDown(), formatMs(r->loadedLatencyDownMs), ms,
           timesIdle(s, r->loadedLatencyDownMs, r->idleLatencyMs),
           downLead ? std::optional<QColor>(warning) : std::nullopt);

    const bool upLead = bad && upWorse && !comb;
    column(
        s.speedMetricLoadedUp(), formatMs(r->loadedLatencyUpMs), ms,
        upLead ? s.speedInterpWorstPhase() : timesIdle(s, r->loadedLatencyUpMs, r->idleLatencyMs),
        upLead ? std::optional<QColor>(warning) : std::nullopt);

    if (r->loadedLatencyCombinedMs) {
      column(s.liveCombinedLabel(), formatMs(*r->loadedLatencyCombinedMs), ms,
             comb ? s.speedInterpWorstPhase()
                  : timesIdle(s, r->loadedLatencyCombinedMs, r->idleLatencyMs),
             bad && comb ? std::optional<QColor>(warning) : std::nullopt);
    }
    column(s.deskJitter(), formatMs(r->jitterMs), ms,
           r->jitterMs >= 20 ? s.speedInterpJitterHigh() : s.speedInterpJitterFine(), std::nullopt);
    const bool loss = r->packetLossPercent > 0;
    column(s.deskPacketLoss(), formatPercent(r->packetLossPercent), std::nullopt,
           loss ? s.overviewInterpLossSome(1, 1) : s.overviewInterpLossNone(),
           loss ? std::optional<QColor>(lwColor(C::caution)) : std::nullopt);
    if (bad) lead = comb ? 3 : (upWorse ? 2 : 1);
  }
  auto* metricRow = new MetricRow(std::move(metrics), compact, lead);
  metricRow->setObjectName(QStringLiteral("speed-metrics"));
  return metricRow;
}

QWidget* delta(const AppLocalizations& s, const MetricTrend& trend, QRgb color) {
  auto* widget = new QWidget;
  auto layout = row(widget);
  if (!trend.recentMedian || !trend.previousMedian) {
    layout.add(styledText(emDash(), LanternwickType::figureCompact().withColor(C::border), 1));
  } else {
    const double change = *trend.recentMedian - *trend.previousMedian;
    layout.add(
        styledText(signedOneDecimal(change), LanternwickType::figureCompact().withColor(color), 1),
        0, Qt::AlignBottom);
    layout.space(4);
    layout.add(styledText(qs(s.unitMbps()), LanternwickType::unitSuffix(), 1), 0, Qt::AlignBottom);
  }
  return widget;
}

QWidget* trendBlock(const AppLocalizations& s, AppController& controller, const ViewState& state) {
  const MetricTrend download = controller.trendFor(TrendMetric::download);
  const MetricTrend upload = controller.trendFor(TrendMetric::upload);
  std::optional<QString> meta;
  if (state.testing) {
    meta = upperFor(s, s.speedHistoryUnaffected());
  } else {
    meta = upperFor(s, s.speedSampleCount(static_cast<std::int64_t>(download.points.size())));
  }
  auto body = column();
  // The trend has a shape with more than three points.
  if (download.points.size() > 3) {
    TimelineChart::Data data;
    data.values = download.points;
    data.lineColor = lwColor(C::accent);
    data.height = 86;
    body.add(new TimelineChart(std::move(data)));
  } else {
    body.add(new DashedPlaceholder(86));
  }
  body.space(14);
  auto deltas = row();
  deltas.add(delta(s, download, C::accent)).space(20).add(delta(s, upload, C::violet)).stretch();
  body.add(deltas.widget());
  body.space(10);
  std::string footer;
  if (controller.verdict().isSlow()) {
    footer = s.speedTrendFooterAlsoSlow();
  } else if (download.direction == TrendDirection::worsening) {
    footer = s.overviewInterpWorsening();
  } else {
    footer = s.speedTrendFooterNotTheProblem();
  }
  body.add(styledText(qs(footer), LanternwickType::interpretation()));
  auto* block = new DetailBlock(qs(s.speedTrendTitle()), body.widget(), meta);
  block->setObjectName(QStringLiteral("speed-trend"));
  return block;
}

QWidget* recentRow(const QString& time, const QString& figures, const QString& grade,
                   const QColor& gradeColor, const QColor& timeColor) {
  auto line = row();
  line.widget()->setObjectName(QStringLiteral("speed-recent-row"));
  auto* clock = styledText(time, LanternwickType::monoMeta().withColor(timeColor), 1);
  clock->setFixedWidth(52);
  line.add(clock, 0, Qt::AlignVCenter);
  auto* values = styledText(figures, LanternwickType::monoValue(), 1);
  values->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  line.add(values, 1, Qt::AlignVCenter);
  line.space(10);
  line.add(styledText(grade, LanternwickType::listRow().withColor(gradeColor), 1), 0,
           Qt::AlignVCenter);
  return line.widget();
}

QWidget* recentBlock(const AppLocalizations& s, AppController& controller, const ViewState& state) {
  std::optional<QString> meta;
  if (state.testing) meta = upperFor(s, s.speedHistoryUnaffected());
  auto body = column();
  const auto& history = controller.connectionHistory();
  if (state.testing) {
    body.add(recentRow(upperFor(s, s.speedRecentNow()), emDash(), emDash(), lwColor(C::border),
                       lwColor(C::accent)));
    body.space(10);
  }
  if (history.empty() && !state.testing) {
    body.add(styledText(qs(s.overviewInterpNotMeasured()), LanternwickType::interpretation()));
  }
  int shownRows = 0;
  for (auto it = history.rbegin(); it != history.rend() && shownRows < 5; ++it, ++shownRows) {
    const ConnectionTestResult& result = *it;
    const QString figures = formatMbps(result.downloadMbps) + QStringLiteral(" / ") +
                            formatMbps(result.uploadMbps) + QStringLiteral(" \u00B7 ") +
                            formatMs(result.idleLatencyMs) + QStringLiteral(" ") +
                            qs(s.unitMilliseconds());
    const QString grade = qs(bufferbloatGradeLabel(result.bufferbloatGrade()));
    if (shownRows > 0) body.space(10);
    body.add(recentRow(formatClock(result.timestamp), figures, grade,
                       LanternwickColors::grade(grade), lwColor(C::textDisabled)));
  }
  auto* block = new DetailBlock(qs(s.speedRecentTitle()), body.widget(), meta);
  block->setObjectName(QStringLiteral("speed-recent"));
  return block;
}

}  // namespace

// ---- Shared pieces ---------------------------------------------------------------------------

int reachedPhaseIndex(std::optional<ConnectionTestPhase> phase) {
  if (!phase) return kTotalPhases;
  switch (*phase) {
    case ConnectionTestPhase::idle:
      return -1;
    case ConnectionTestPhase::complete:
    case ConnectionTestPhase::failed:
      return kTotalPhases;
    default:
      break;
  }
  for (int i = 0; i < kTotalPhases; ++i) {
    if (kRailPhases[static_cast<std::size_t>(i)].phase == *phase) return i;
  }
  return kTotalPhases;
}

std::vector<TestPhase> railPhases(const AppLocalizations& s, int reached, double fraction) {
  std::vector<TestPhase> phases;
  for (int i = 0; i < kTotalPhases; ++i) {
    TestPhase phase;
    phase.label = qs(railLabel(s, i));
    phase.color = lwColor(kRailPhases[static_cast<std::size_t>(i)].color);
    phase.progress = fraction;
    phase.state = i < reached    ? TestPhaseState::done
                  : i == reached ? TestPhaseState::active
                                 : TestPhaseState::pending;
    phases.push_back(std::move(phase));
  }
  return phases;
}

std::optional<double> liveIdleBaseline(const ConnectionTestProgress& progress) {
  if (progress.idleBaselineMs) return progress.idleBaselineMs;
  if (!progress.idleSamplesMs.empty()) return mean(progress.idleSamplesMs);
  return std::nullopt;
}

std::optional<double> liveGap(const ConnectionTestProgress& progress) {
  const auto baseline = liveIdleBaseline(progress);
  const std::vector<double>* loaded = &progress.loadedDownSamplesMs;
  if (!progress.loadedCombinedSamplesMs.empty()) {
    loaded = &progress.loadedCombinedSamplesMs;
  } else if (!progress.loadedUpSamplesMs.empty()) {
    loaded = &progress.loadedUpSamplesMs;
  }
  if (!baseline || loaded->empty()) return std::nullopt;
  return mean(*loaded) - *baseline;
}

std::vector<LatencyPhase> resultLatencyPhases(const ConnectionTestResult& r,
                                              const AppLocalizations& s) {
  auto samplesOr = [](const std::vector<double>& samples, double latency) {
    return samples.size() < 2 ? std::vector<double>{latency, latency} : samples;
  };
  std::vector<LatencyPhase> phases;
  phases.push_back({lwColor(C::good), samplesOr(r.idleSamplesMs, r.idleLatencyMs),
                    qs(s.overviewBandIdle(formatMs(r.idleLatencyMs).toStdString())), 0.035, false});
  phases.push_back({lwColor(C::accent), samplesOr(r.loadedDownSamplesMs, r.loadedLatencyDownMs),
                    qs(s.overviewBandDownloading(formatMs(r.loadedLatencyDownMs).toStdString())),
                    0.045, false});
  phases.push_back({lwColor(C::warning), samplesOr(r.loadedUpSamplesMs, r.loadedLatencyUpMs),
                    qs(s.overviewBandUploading(formatMs(r.loadedLatencyUpMs).toStdString())), 0.06,
                    false});
  if (r.loadedLatencyCombinedMs) {
    phases.push_back({lwColor(C::combinedPhase),
                      samplesOr(r.loadedCombinedSamplesMs, *r.loadedLatencyCombinedMs),
                      qs(s.liveCombinedLabel()) + QStringLiteral(" \u00B7 ") +
                          formatMs(*r.loadedLatencyCombinedMs) + QStringLiteral(" ms"),
                      0.045, false});
  }
  return phases;
}

double resultReference(const ConnectionTestResult& result) {
  return result.idleBaselineMs > 0 ? result.idleBaselineMs : result.idleLatencyMs;
}

std::string readinessFooter(const AppLocalizations& s, const HealthScoreBreakdown& scores) {
  if (scores.bufferbloat < 50 && scores.latency > 69 && scores.jitter > 69) {
    const auto average =
        roundHalfAwayFromZero((static_cast<double>(scores.latency) + scores.jitter) / 2.0);
    return s.speedReadinessBloatHolding(static_cast<std::int64_t>(average));
  }
  std::vector<std::pair<int, std::string>> pairs = {
      {scores.latency, s.speedReadinessWeakestLatency()},
      {scores.jitter, s.speedReadinessWeakestJitter()},
      {scores.bufferbloat, s.speedReadinessWeakestBufferbloat()},
  };
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (pairs[0].first >= 80) return s.speedReadinessBalanced();
  if (pairs[1].first - pairs[0].first < 15) return s.speedReadinessSeveral();
  return pairs[0].second;
}

std::string bloatSentence(const AppLocalizations& s, const ConnectionTestResult& result,
                          bool slow) {
  const std::string loaded = formatMsWithUnit(result.worstLoadedLatencyMs(), s).toStdString();
  const std::string idle = formatMsWithUnit(result.idleLatencyMs, s).toStdString();
  switch (result.worstLoadedPhase()) {
    case LoadedPhase::both:
      return slow ? s.speedHeroBodyBloatBothSlow(loaded, idle)
                  : s.speedHeroBodyBloatBoth(loaded, idle);
    case LoadedPhase::up:
      return slow ? s.speedHeroBodyBloatSlow(loaded, idle) : s.speedHeroBodyBloat(loaded, idle);
    case LoadedPhase::down:
      return slow ? s.speedHeroBodyBloatDownSlow(loaded, idle)
                  : s.speedHeroBodyBloatDown(loaded, idle);
  }
  return s.speedHeroBodyBloat(loaded, idle);
}

std::string timesIdle(const AppLocalizations& s, std::optional<double> value,
                      double idleLatencyMs) {
  if (!value || !(idleLatencyMs > 0)) return s.overviewInterpNotMeasured();
  const double ratio = *value / idleLatencyMs;
  if (ratio >= 1.5) return s.speedInterpTimesIdle(oneDecimal(ratio).toStdString());
  return s.speedInterpHoldsUnderLoad();
}

bool isBadRise(const ConnectionTestResult& result) {
  return result.latencyIncreaseMs() >= VerdictThresholds::gapMs;
}

bool uploadSideDominates(const ConnectionTestResult& result) {
  const double up = result.loadedLatencyUpMs - result.idleLatencyMs;
  const double down = result.loadedLatencyDownMs - result.idleLatencyMs;
  return up >= VerdictThresholds::gapMs && up >= down;
}

// ---- Elements ---------------------------------------------------------------------------------

PhaseRail::PhaseRail(std::vector<TestPhase> phases, const QString& status,
                     const QColor& statusColor, QWidget* action, QWidget* parent)
    : QWidget(parent), phases_(std::move(phases)) {
  setObjectName(QStringLiteral("phase-rail"));
  setMinimumHeight(34);
  auto line = row(this);
  status_ = styledText(status, LanternwickType::monoLabelWide().withColor(statusColor), 1,
                       QStringLiteral("phase-rail-status"));
  status_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  line.add(status_, 0, Qt::AlignVCenter);
  line.space(16);
  for (std::size_t i = 0; i < phases_.size(); ++i) {
    if (i > 0) line.space(10);
    auto* segment = new PhaseSegment(phases_[i]);
    segment->setObjectName(QStringLiteral("phase-segment"));
    segment->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line.add(segment, 1, Qt::AlignVCenter);
  }
  if (action) {
    line.space(16);
    line.add(action, 0, Qt::AlignVCenter);
  }
}

QString PhaseRail::statusText() const {
  return status_->text();
}

LiveConnectionTest::LiveConnectionTest(const std::optional<ConnectionTestProgress>& progress,
                                       bool showProgress, const AppLocalizations& s,
                                       QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("live-connection-test"));
  const ConnectionTestProgress event = progress.value_or(ConnectionTestProgress::idleEvent());

  std::string title;
  switch (progress ? event.phase : ConnectionTestPhase::idle) {
    case ConnectionTestPhase::measuringLatency:
      title = s.speedPhasePing();
      break;
    case ConnectionTestPhase::measuringDownload:
      title = s.speedPhaseDownloadTest();
      break;
    case ConnectionTestPhase::measuringUpload:
      title = s.speedPhaseUploadTest();
      break;
    case ConnectionTestPhase::measuringCombined:
      title = s.liveCombinedPhase();
      break;
    case ConnectionTestPhase::complete:
      title = s.deskDiagnosticCompleted();
      break;
    case ConnectionTestPhase::failed:
      title = s.deskFailed();
      break;
    default:
      title = s.speedPhaseLocating();
      break;
  }
  auto stack = column(this);
  title_ = styledText(qs(title), AppTheme::shared().textTheme.titleMedium, 1,
                      QStringLiteral("live-test-title"));
  title_->setAccessibleDescription(qs(title));
  stack.add(title_);
  if (showProgress) {
    stack.space(12);
    auto* bar = new LinearProgress(event.progress > 0 ? std::optional<double>(event.progress)
                                                      : std::nullopt);
    bar->setObjectName(QStringLiteral("live-test-progress"));
    stack.add(bar);
  }

  const TextStyle figureStyle = LanternwickType::monoValue().withColor(C::textSecondary);
  auto figure = [&](const QString& text) {
    auto* item = styledText(text, figureStyle, 1);
    figures_.push_back(item);
  };
  const QString mbps = QStringLiteral(" Mbps");
  if (event.downloadMbps) {
    figure(qs(s.deskDownload()) + QStringLiteral(": ") + oneDecimal(*event.downloadMbps) + mbps);
  }
  if (event.uploadMbps) {
    figure(qs(s.deskUpload()) + QStringLiteral(": ") + oneDecimal(*event.uploadMbps) + mbps);
  }
  if (event.currentMbps) figure(oneDecimal(*event.currentMbps) + mbps);
  const auto gap = liveGap(event);
  figure(qs(s.overviewMetricGap()) + QStringLiteral(": ") +
         (gap ? signedOneDecimal(*gap) + QStringLiteral(" ms") : emDash()));
  std::vector<QWidget*> items(figures_.begin(), figures_.end());
  stack.space(12).add(new FlowRow(std::move(items), 16, 6));

  auto phase = [&](const std::vector<double>& samples, QString label, QRgb color) {
    return LatencyPhase{lwColor(color), samples, std::move(label), 0.045, samples.empty()};
  };
  auto meanText = [&](const std::vector<double>& samples) {
    return samples.empty() ? emDash().toStdString() : oneDecimal(mean(samples)).toStdString();
  };
  BandedLatencyChart::Data data;
  data.phases = {
      phase(event.idleSamplesMs, qs(s.overviewBandIdle(meanText(event.idleSamplesMs))), C::good),
      phase(event.loadedDownSamplesMs,
            qs(s.overviewBandDownloading(meanText(event.loadedDownSamplesMs))), C::accent),
      phase(event.loadedUpSamplesMs, qs(s.overviewBandUploading(meanText(event.loadedUpSamplesMs))),
            C::warning),
      phase(event.loadedCombinedSamplesMs,
            qs(s.liveCombinedLabel()) + QStringLiteral(" \u00B7 ") +
                qs(meanText(event.loadedCombinedSamplesMs)) + QStringLiteral(" ms"),
            C::combinedPhase),
  };
  data.reference = liveIdleBaseline(event);
  data.showLiveMarker = true;
  data.hintText = qs(s.liveGraphHint());
  chart_ = new BandedLatencyChart(std::move(data));
  chart_->setObjectName(QStringLiteral("live-test-chart"));
  stack.space(14).add(chart_);
  stack.space(8).add(styledText(qs(s.liveTestMethod()), AppTheme::shared().textTheme.bodySmall));
}

QString LiveConnectionTest::titleText() const {
  return title_->text();
}

QStringList LiveConnectionTest::figureTexts() const {
  QStringList texts;
  for (const StyledText* figure : figures_) texts << figure->text();
  return texts;
}

BigFigure::BigFigure(const QString& label, const QColor& color, bool live,
                     std::optional<double> value, const QString& suffix, QWidget* parent)
    : QWidget(parent), live_(live) {
  auto stack = column(this);
  stack.add(styledText(
      label, LanternwickType::monoLabel().withColor(live ? color : lwColor(C::textMuted)), 1));
  stack.space(6);
  if (value) {
    value_ = styledText(formatMbps(value), LanternwickType::figureHero(), 1);
  } else {
    value_ = styledText(emDash(), LanternwickType::figureHero().withColor(C::border), 1);
  }
  stack.add(value_);
  stack.space(6);
  suffix_ = styledText(suffix, LanternwickType::monoLabel(), 1);
  stack.add(suffix_);
  stack.stretch();
}

QString BigFigure::valueText() const {
  return value_->text();
}

QString BigFigure::suffixText() const {
  return suffix_->text();
}

GradeExplanationCard::GradeExplanationCard(const AppLocalizations& s, const QString& grade,
                                           bool busy, std::function<void()> explain,
                                           std::optional<QString> error, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("grade-explanation-card"));
  auto stack = column(this);
  stack.boxLayout()->setContentsMargins(17, 17, 17, 17);
  stack.add(styledText(qs(s.aiExplainGradeTitle(grade.toStdString())),
                       LanternwickType::panelTitleSmall()));
  stack.space(6);
  stack.add(styledText(qs(s.aiExplainGradeBody()), LanternwickType::bodyPanel()));
  stack.space(12);
  auto buttonRow = row();
  if (busy) {
    buttonRow.add(new CircularProgress(14, 2), 0, Qt::AlignVCenter).space(8);
    button_ = new KitButton(KitButton::Kind::filled, qs(s.deskAnalyzing()), QIcon(), {}, 44);
  } else {
    button_ = new KitButton(KitButton::Kind::filled, qs(s.aiExplainGradeButton()),
                            shellGlyphIcon(ShellGlyph::sparkle, true), std::move(explain), 44);
  }
  button_->setObjectName(QStringLiteral("grade-explain-button"));
  buttonRow.add(button_).stretch();
  stack.add(buttonRow.widget());
  if (error) {
    stack.space(10).add(styledText(*error, LanternwickType::bodyPanel().withColor(C::bad)));
  }
}

void GradeExplanationCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.fillPath(box, lwColor(C::surface));
  painter.setPen(QPen(lwColor(C::caution), 1));
  painter.drawPath(box);
}

namespace {

// The 18-pixel cloud glyph in front of the sync status.
class SyncGlyph : public QWidget {
 public:
  explicit SyncGlyph(ShellGlyph glyph) : glyph_(glyph) { setFixedSize(18, 18); }
  QSize sizeHint() const override { return {18, 18}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintShellGlyph(painter, glyph_, QRectF(rect()), lwColor(C::textFaint));
  }

 private:
  ShellGlyph glyph_;
};

constexpr int kSyncSpacing = 8;

}  // namespace

ResultSyncStatusLine::ResultSyncStatusLine(std::shared_ptr<const AppLocalizations> strings,
                                           std::shared_ptr<ports::ResultUploader> sync,
                                           DateTime resultTime, std::function<void()> retry,
                                           QWidget* parent)
    : QWidget(parent),
      strings_(std::move(strings)),
      sync_(std::move(sync)),
      resultTime_(resultTime),
      retry_(std::move(retry)) {
  setObjectName(QStringLiteral("result-sync-status"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The uploader tells its listeners from inside its own work (a retry pressed here sets
  // `saving` before the press has returned), so the line is rebuilt afterwards, not in there.
  if (sync_) listener_ = sync_->addStatusListener([this](ResultSyncStatus) { scheduleRefresh(); });
  refresh();
}

ResultSyncStatusLine::~ResultSyncStatusLine() {
  if (sync_ && listener_) sync_->removeStatusListener(*listener_);
}

void ResultSyncStatusLine::scheduleRefresh() {
  if (refreshScheduled_) return;
  refreshScheduled_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        refreshScheduled_ = false;
        refresh();
      },
      Qt::QueuedConnection);
}

void ResultSyncStatusLine::refresh() {
  for (QWidget* item : items_) {
    item->hide();
    item->deleteLater();
  }
  items_.clear();
  glyph_.reset();
  text_ = nullptr;
  retryButton_ = nullptr;

  const ResultSyncStatus status = sync_ ? sync_->status() : ResultSyncStatus::idle;
  const bool ofShownResult = sync_ && sync_->lastUploadTimestamp() == resultTime_;
  if (status != ResultSyncStatus::idle && ofShownResult) {
    const AppLocalizations& s = *strings_;
    std::string text;
    if (status == ResultSyncStatus::saved) {
      text = s.resultSyncSaved();
    } else if (status == ResultSyncStatus::saving) {
      text = s.resultSyncSaving();
    } else {
      text = s.resultSyncFailed();
    }
    glyph_ = status == ResultSyncStatus::saved ? ShellGlyph::cloudDone : ShellGlyph::cloudUpload;
    items_.push_back(new SyncGlyph(*glyph_));
    text_ = styledText(qs(text), LanternwickType::listRow().withColor(C::textBody), 1);
    items_.push_back(text_);
    if (status != ResultSyncStatus::saved && status != ResultSyncStatus::saving) {
      retryButton_ =
          new KitButton(KitButton::Kind::text, qs(s.resultSyncRetry()), QIcon(), retry_, 34);
      retryButton_->setObjectName(QStringLiteral("result-sync-retry"));
      items_.push_back(retryButton_);
    }
    for (QWidget* item : items_) {
      item->setParent(this);
      item->show();
    }
  }
  // Nothing to tell: the row steps aside, and the body drops its separator with it.
  if (items_.empty()) {
    hide();
  } else if (testAttribute(Qt::WA_WState_ExplicitShowHide) && isHidden()) {
    show();
  }
  arrange(width(), true);
  updateGeometry();
}

// Lays the items out in lines as wide as `width`, each line centred, each item centred in its
// line's height; returns the height used.
int ResultSyncStatusLine::arrange(int width, bool apply) const {
  const int available = std::max(1, width);
  struct Line {
    std::vector<std::pair<QWidget*, QSize>> items;
    int width = 0;
    int height = 0;
  };
  std::vector<Line> lines;
  for (QWidget* item : items_) {
    QSize size = item->sizeHint();
    size.setWidth(std::min(size.width(), available));
    if (lines.empty() || lines.back().width + kSyncSpacing + size.width() > available) {
      lines.emplace_back();
    } else {
      lines.back().width += kSyncSpacing;
    }
    Line& line = lines.back();
    line.items.emplace_back(item, size);
    line.width += size.width();
    line.height = std::max(line.height, size.height());
  }
  int y = 0;
  for (const Line& line : lines) {
    if (y > 0) y += kSyncSpacing;
    int x = (available - line.width) / 2;
    for (const auto& [item, size] : line.items) {
      if (apply) {
        item->setGeometry(x, y + (line.height - size.height()) / 2, size.width(), size.height());
      }
      x += size.width() + kSyncSpacing;
    }
    y += line.height;
  }
  return y;
}

int ResultSyncStatusLine::heightForWidth(int width) const {
  return arrange(width, false);
}

QSize ResultSyncStatusLine::sizeHint() const {
  int width = 0;
  int height = 0;
  for (QWidget* item : items_) {
    width += item->sizeHint().width() + (width > 0 ? kSyncSpacing : 0);
    height = std::max(height, item->sizeHint().height());
  }
  return {width, height};
}

QSize ResultSyncStatusLine::minimumSizeHint() const {
  return {0, heightForWidth(width() > 0 ? width() : 400)};
}

void ResultSyncStatusLine::resizeEvent(QResizeEvent*) {
  arrange(width(), true);
}

QString ResultSyncStatusLine::statusText() const {
  return text_ ? text_->text() : QString();
}

GradeLetterTile::GradeLetterTile(const QString& letter, int size, const TextStyle& style,
                                 double fillAlpha, int radius, QWidget* parent)
    : QWidget(parent),
      letter_(letter),
      style_(style.withColor(LanternwickColors::grade(letter))),
      fillAlpha_(fillAlpha),
      radius_(radius) {
  setFixedSize(size, size);
  setAccessibleName(letter);
}

void GradeLetterTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), radius_, radius_);
  painter.fillPath(box, lwTint(LanternwickColors::grade(letter_), fillAlpha_));
  const LineBox line = lineBox(style_);
  const double width = textWidth(letter_, style_);
  drawTextLine(painter, letter_, style_,
               QPointF((this->width() - width) / 2, (height() - line.height()) / 2));
}

// ---- The view --------------------------------------------------------------------------------

std::vector<SurfaceRow> speedTestRows(QWidget* context, AppController& controller,
                                      SectionSelectCallback select, NavigateCallback navigate) {
  select = orNoSelect(std::move(select));
  navigate = orNoNavigate(std::move(navigate));
  const auto strings = appStrings(context);
  const AppLocalizations& s = *strings;
  const ViewState state = readState(controller);
  const bool compact = controller.compactLayout();

  std::vector<SurfaceRow> rows;
  if (!state.testing && state.error) {
    rows.push_back({errorRow(s, controller, *state.error, controller.lastResult() != nullptr)});
  }
  rows.push_back({railRow(s, controller, state)});
  rows.push_back({new HeroRow(heroFigures(s, controller, state, select), latencyPanel(s, state),
                              compact, std::nullopt)});
  if (state.shown) {
    const BufferbloatGrade grade = state.shown->bufferbloatGrade();
    if (grade == BufferbloatGrade::c || grade == BufferbloatGrade::d ||
        grade == BufferbloatGrade::f) {
      // The AI explanation is not offered by this build's controller: the card shows the
      // grade with its explain action disabled.
      rows.push_back(
          {new GradeExplanationCard(s, qs(bufferbloatGradeLabel(grade)), false, {}, std::nullopt)});
    }
    rows.push_back(
        {new ResultSyncStatusLine(strings, controller.resultSync(), state.shown->timestamp,
                                  [&controller] { startDetached(controller.retryResultSync()); })});
  }
  rows.push_back({metricsRow(s, state, compact)});
  auto* detail = new DetailRow(
      {trendBlock(s, controller, state), recentBlock(s, controller, state)}, {1.0, 1.0}, compact);
  detail->setObjectName(QStringLiteral("speed-detail"));
  rows.push_back({detail, true, 210});
  (void)navigate;
  return rows;
}

}  // namespace lanternwick

#include "app/features/connection_test/ui/speed_test_view.h"

#include "app/features/connection_test/ui/speed_test_support.h"

#include "app/core/rounding.h"
#include "app/l10n/app_strings.h"
#include "app/records/bufferbloat_grade.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/features/connection_test/connection_test_view_model.h"
#include "app/core/background_work.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/text_painting.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/snack_bar.h"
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

using namespace speed_test_support;

namespace {

// What the view shows from the controller at this build.
struct ViewState {
  bool testing = false;
  std::optional<std::string> error;
  std::optional<ConnectionTestProgress> progress;  // only while a test runs
  std::shared_ptr<const ConnectionTestResult> shown;
  int reached = kTotalPhases;
  // After a failed test: the rail phases it finished before it stopped.
  int finishedBeforeFailure = 0;
};

ViewState readState(ConnectionTestViewModel& controller) {
  ViewState state;
  state.testing = controller.isTesting();
  state.error = controller.lastTestError();
  if (state.testing) {
    state.progress = controller.testProgress();
    state.reached = reachedPhaseIndex(state.progress->phase);
  }
  if (!state.testing && !state.error) state.shown = controller.lastResult();
  if (!state.testing && state.error) {
    state.finishedBeforeFailure = railPhasesFinished(controller.testProgress());
  }
  return state;
}

QCoro::Task<void> speedSaveAndTell(QCoro::Task<std::optional<std::vector<std::string>>> saving,
                                  QPointer<QWidget> window) {
  const auto files = co_await std::move(saving);
  if (files && window) showSavedFilesSnackBar(window, *files);
}

QWidget* errorRow(const AppLocalizations& s, ConnectionTestViewModel& controller,
                  const std::string& error, bool hasEarlierResult) {
  const QColor errorColor = AppTheme::shared().colorScheme.error;
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("speed-error-row"));
  stack.add(styledText(qs(s.speedTestDidNotFinish()) + QStringLiteral(" ") + qs(error),
                       LanternwickType::bodyPanel().withColor(errorColor), 0,
                       QStringLiteral("speed-error-text")));
  if (hasEarlierResult) {
    stack.space(4).add(
        styledText(qs(s.speedPreviousResultKept()),
                   LanternwickType::interpretation()));
  }
  auto* retry = new KitButton(
      KitButton::Kind::text, qs(s.speedRetryTest()), QIcon(),
      [&controller] { startDetached(controller.runConnectionTest()); }, 36);
  retry->setObjectName(QStringLiteral("speed-retry-test"));
  stack.space(6).add(retry, 0, Qt::AlignLeft);
  return stack.widget();
}

QWidget* railRow(const AppLocalizations& s, ConnectionTestViewModel& controller,
                 const ViewState& state) {
  const double fraction = state.testing ? state.progress->progress : 0.0;
  QString status;
  QColor statusColor;
  if (state.testing) {
    const int n = std::clamp(state.reached + 1, 1, kTotalPhases);
    status = upperFor(s, s.speedRailRunning(n, kTotalPhases));
    statusColor = lwColor(C::accent);
  } else if (state.error) {
    // A failed test is not complete: the rail says so and fills only what finished.
    status = upperFor(s, s.deskFailed());
    statusColor = AppTheme::shared().colorScheme.error;
  } else {
    status = upperFor(s, s.speedRailDone());
    statusColor = lwColor(C::good);
  }
  const int reached = !state.testing && state.error ? state.finishedBeforeFailure : state.reached;
  QWidget* action = nullptr;
  // After a failure the error row's "Retry test" is the one way to run again.
  if (!state.testing && !state.error) {
    auto* again = new SecondaryAction(
        qs(s.speedRunAgain()), glyphIcon(KitGlyph::refresh),
        [&controller] { startDetached(controller.runConnectionTest()); }, 34, false, true);
    again->setObjectName(QStringLiteral("speed-run-again"));
    action = again;
  }
  auto phases = railPhases(s, reached, fraction);
  if (!state.testing && state.error && reached < kTotalPhases) {
    // The phase that stopped the test is not under way any more.
    phases[static_cast<std::size_t>(reached)].state = TestPhaseState::pending;
  }
  return new PhaseRail(std::move(phases), status, statusColor, action);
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
  } else if (figure.live && *figure.value <= 0) {
    // A live rate of nothing: the line is silent, not climbing.
    suffix = qs(s.speedNothingArriving(s.unitMbps()));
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

QWidget* heroFigures(const AppLocalizations& s, ConnectionTestViewModel& controller,
                     const ViewState& state, const SectionSelectCallback& select) {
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
    // A rise mostly while uploading is what the Shaper fixes, so the Fix section opens with it
    // marked; any other rise clears an earlier mark.
    const bool shaper = uploadSideDominates(*state.shown);
    fix = [&controller, select, shaper] {
      controller.focusBoostShaper(shaper);
      select(DesktopSection::fix);
    };
  }
  std::optional<QString> hint;
  if (state.testing) hint = upperFor(s, s.speedActionUnavailableWhileRunning());
  auto* fixAction =
      new PrimaryAction(qs(s.speedActionFixRise()), glyphIcon(KitGlyph::autoFix), fix, 44, hint);
  fixAction->setObjectName(QStringLiteral("speed-fix-rise"));
  // Saves the evidence report as a file and says where it went.
  std::function<void()> save;
  auto saveAnchor = std::make_shared<QPointer<QWidget>>();
  if (!state.testing && state.shown) {
    ConnectionTestViewModel* model = &controller;
    save = [model, saveAnchor] {
      QPointer<QWidget> window = *saveAnchor ? (*saveAnchor)->window() : nullptr;
      startDetached(speedSaveAndTell(model->saveEvidenceReport(), window));
    };
  }
  auto* saveAction = new SecondaryAction(qs(s.speedActionSaveEvidence()), QIcon(), save, 44);
  saveAction->setObjectName(QStringLiteral("speed-save-evidence"));
  *saveAnchor = saveAction;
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
      if (const std::int64_t total = resultChartSampleCount(*state.shown); total >= 1) {
        meta = upperFor(s, s.speedSampleCount(total));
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

QWidget* trendBlock(const AppLocalizations& s, ConnectionTestViewModel& controller,
                    const ViewState& state) {
  const MetricTrend download = controller.trendFor(TrendMetric::download);
  const MetricTrend upload = controller.trendFor(TrendMetric::upload);
  std::optional<QString> meta;
  if (state.testing) {
    meta = upperFor(s, s.speedHistoryUnaffected());
  } else {
    meta = upperFor(s, s.speedSampleCount(static_cast<std::int64_t>(download.points.size())));
  }
  auto body = column();
  // Two points already draw the line: three results are a trend to see, not an empty box.
  if (download.hasShape()) {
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

QWidget* recentBlock(const AppLocalizations& s, ConnectionTestViewModel& controller,
                     const ViewState& state) {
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

// ---- The view --------------------------------------------------------------------------------

namespace {

constexpr const char* kLiveRowProperty = "speedTestLiveRow";

QWidget* liveRow(QWidget* row) {
  row->setProperty(kLiveRowProperty, true);
  return row;
}

// The speed dial: the running phase's live figure on a 240-degree arc, the phase named under
// it. Throughput reads on a logarithmic scale up to 1000 Mbps, latency up to 200 ms.
class SpeedDial : public QWidget {
 public:
  SpeedDial(const AppLocalizations& s, const ConnectionTestProgress& progress,
            QWidget* parent = nullptr)
      : QWidget(parent) {
    setObjectName(QStringLiteral("speed-dial"));
    const int index = reachedPhaseIndex(progress.phase);
    if (index >= 0 && index < kTotalPhases) {
      label_ = qs(railLabel(s, index));
      color_ = lwColor(kRailPhases[static_cast<std::size_t>(index)].color);
    } else {
      color_ = lwColor(C::accent);
    }
    const bool throughput = progress.phase == ConnectionTestPhase::measuringDownload ||
                            progress.phase == ConnectionTestPhase::measuringUpload ||
                            progress.phase == ConnectionTestPhase::measuringCombined;
    // An event carries a latency only when it is a probe's answer; the events between them (the
    // combined phase reports its time alone) keep showing the phase's latest answer.
    std::optional<double> latency = progress.latencyMs;
    if (!latency) {
      const std::vector<double>* series = nullptr;
      switch (progress.phase) {
        case ConnectionTestPhase::measuringLatency: series = &progress.idleSamplesMs; break;
        case ConnectionTestPhase::measuringDownload: series = &progress.loadedDownSamplesMs; break;
        case ConnectionTestPhase::measuringUpload: series = &progress.loadedUpSamplesMs; break;
        case ConnectionTestPhase::measuringCombined: series = &progress.loadedCombinedSamplesMs; break;
        default: break;
      }
      if (series && !series->empty()) latency = series->back();
    }
    if (throughput && progress.currentMbps) {
      value_ = formatMbps(progress.currentMbps);
      unit_ = qs(s.unitMbps());
      fraction_ = std::log10(1 + std::max(0.0, *progress.currentMbps)) / std::log10(1001.0);
    } else if (latency) {
      value_ = formatMs(latency);
      unit_ = qs(s.unitMilliseconds());
      fraction_ = *latency / 200.0;
    } else {
      value_ = emDash();
    }
    fraction_ = std::clamp(fraction_, 0.0, 1.0);
    setAccessibleName(QStringList{label_, value_, unit_}.join(QLatin1Char(' ')).trimmed());
    setMinimumSize(220, 200);
  }

  QString valueText() const { return value_; }
  double fraction() const { return fraction_; }
  QSize sizeHint() const override { return {280, 220}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height() + 30) - 24.0;
    const QRectF arc((width() - side) / 2, 12, side, side);
    const int start = 210 * 16;  // counter-clockwise from three o'clock, sweeping clockwise
    painter.setPen(QPen(lwColor(C::track), 14, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(arc, start, -240 * 16);
    if (fraction_ > 0) {
      painter.setPen(QPen(color_, 14, Qt::SolidLine, Qt::RoundCap));
      painter.drawArc(arc, start, -static_cast<int>(std::lround(240 * 16 * fraction_)));
    }
    const double cy = arc.center().y();
    const TextStyle value = LanternwickType::monoValue().withSize(40).withWeight(700);
    const double valueWidth = textWidth(value_, value);
    drawTextLine(painter, value_, value,
                 QPointF(arc.center().x() - valueWidth / 2, cy - lineBox(value).height() / 2));
    const TextStyle unit = LanternwickType::monoMeta().withColor(C::textFaint);
    const double unitWidth = textWidth(unit_, unit);
    drawTextLine(painter, unit_, unit,
                 QPointF(arc.center().x() - unitWidth / 2, cy + lineBox(value).height() / 2 + 2));
    const TextStyle caption = LanternwickType::monoLabel().withColor(color_).withLetterSpacing(0.8);
    const QString shown = label_.toUpper();
    const double captionWidth = textWidth(shown, caption);
    drawTextLine(painter, shown, caption,
                 QPointF(arc.center().x() - captionWidth / 2, arc.bottom() - 30), width());
  }

 private:
  QString label_;
  QString value_;
  QString unit_;
  QColor color_;
  double fraction_ = 0;
};

QWidget* heroRow(const AppLocalizations& s, ConnectionTestViewModel& controller,
                 const ViewState& state, const SectionSelectCallback& select, bool compact) {
  return new HeroRow(heroFigures(s, controller, state, select), latencyPanel(s, state), compact,
                     std::nullopt);
}

// A running test shown with the speed dial: the dial takes the place of the phase list and the
// live latency chart; the figures beside it stay.
bool showsSpeedDial(ConnectionTestViewModel& controller, const ViewState& state) {
  return state.testing && controller.speedTestHeroArm() == SpeedTestHeroArm::gauge;
}

QWidget* dialHeroRow(const AppLocalizations& s, ConnectionTestViewModel& controller,
                     const ViewState& state, const SectionSelectCallback& select, bool compact) {
  auto* panel = new SurfacePanel(new SpeedDial(s, *state.progress), std::nullopt,
                                 std::nullopt, nullptr, QMargins(16, 16, 16, 16));
  panel->setObjectName(QStringLiteral("speed-dial-panel"));
  return new HeroRow(heroFigures(s, controller, state, select), panel, compact, std::nullopt);
}

// The explanation of a poor grade. The analysis and its error are the shown result's only when
// they were asked for about it; the busy flag is the analysis's whatever it is about.
QWidget* gradeExplanation(QWidget* context, const AppLocalizations& s,
                          ConnectionTestViewModel& controller,
                          const ConnectionTestResult& shown, BufferbloatGrade grade,
                          const NavigateCallback& navigate,
                          const AnalysisCardBuilder& analysisCard) {
  const bool ofShown = controller.analysisResultAt() == shown.timestamp;
  const bool busy = controller.isAnalyzing();
  std::function<void()> explain = [&controller] {
    startDetached(controller.requestCopilotAnalysis("bad_grade"));
  };
  std::optional<QString> error;
  if (ofShown && controller.analysisError()) error = qs(*controller.analysisError());
  const auto& analysis = controller.copilotAnalysis();
  QWidget* shownAnalysis = nullptr;
  std::function<void()> review;
  if (ofShown && analysis && analysisCard) {
    shownAnalysis = analysisCard(*analysis, busy, explain, context);
    if (!analysis->hostFixes.empty()) {
      review = [navigate] { navigate(DesktopTarget::fixAiSuggestions()); };
    }
  }
  return new GradeExplanationCard(s, qs(bufferbloatGradeLabel(grade)), busy, std::move(explain),
                                  error, shownAnalysis, std::move(review));
}

}  // namespace

bool isSpeedTestLiveRow(const QWidget* row) {
  return row && row->property(kLiveRowProperty).toBool();
}

std::vector<QWidget*> speedTestLiveRows(QWidget* context, ConnectionTestViewModel& controller,
                                        SectionSelectCallback select) {
  select = orNoSelect(std::move(select));
  const auto strings = appStrings(context);
  const AppLocalizations& s = *strings;
  const ViewState state = readState(controller);
  const bool compact = controller.compactLayout();
  if (showsSpeedDial(controller, state)) {
    return {liveRow(dialHeroRow(s, controller, state, select, compact)),
            liveRow(metricsRow(s, state, compact))};
  }
  return {liveRow(railRow(s, controller, state)),
          liveRow(heroRow(s, controller, state, select, compact)),
          liveRow(metricsRow(s, state, compact))};
}

std::vector<SurfaceRow> speedTestRows(QWidget* context, ConnectionTestViewModel& controller,
                                      SectionSelectCallback select, NavigateCallback navigate,
                                      AnalysisCardBuilder analysisCard) {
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
  if (showsSpeedDial(controller, state)) {
    rows.push_back({liveRow(dialHeroRow(s, controller, state, select, compact))});
  } else {
    rows.push_back({liveRow(railRow(s, controller, state))});
    rows.push_back({liveRow(heroRow(s, controller, state, select, compact))});
  }
  if (state.shown) {
    const BufferbloatGrade grade = state.shown->bufferbloatGrade();
    if (grade == BufferbloatGrade::c || grade == BufferbloatGrade::d ||
        grade == BufferbloatGrade::f) {
      rows.push_back({gradeExplanation(context, s, controller, *state.shown, grade, navigate,
                                       analysisCard)});
    }
    rows.push_back(
        {new ResultSyncStatusLine(strings, controller.resultSync(), state.shown->timestamp,
                                  [&controller] { startDetached(controller.retryResultSync()); })});
  }
  rows.push_back({liveRow(metricsRow(s, state, compact))});
  auto* detail = new DetailRow(
      {trendBlock(s, controller, state), recentBlock(s, controller, state)}, {1.0, 1.0}, compact);
  detail->setObjectName(QStringLiteral("speed-detail"));
  rows.push_back({detail, true, 210});
  return rows;
}

}  // namespace lanternwick

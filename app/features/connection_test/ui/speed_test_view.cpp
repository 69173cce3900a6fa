/*
 * Builds the speed-test page as a list of rows and updates a running test's rows in place.
 * readState takes a snapshot of the controller and the row builders work from it, though a few
 * details are still read from the controller directly. speedTestRowPlan pairs row names with keys
 * and builders, while speedTestLiveRows makes just the rows that follow a test. Live rows carry a
 * shape string, which updateSpeedTestLiveRows compares before it writes new figures into the
 * existing widgets; when it returns false, the rows no longer fit and need building again.
 */
#include "app/features/connection_test/ui/speed_test_view.h"

#include "app/features/connection_test/ui/speed_test_support.h"

#include "app/core/background_work.h"
#include "app/core/rounding.h"
#include "app/features/connection_test/connection_test_view_model.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/l10n/app_strings.h"
#include "app/records/bufferbloat_grade.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"
#include "app/ui/kit/surfaces/tool_card.h"
#include "app/ui/kit/text_painting.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace lanternwick {

using namespace speed_test_support;

namespace {

// What the view shows from the controller at this build.
struct ViewState {
  // Has to be checked before error, because readState copies the last failure whether or not a new
  // test runs.
  bool testing = false;
  std::optional<ConnectionTestFailure> error;
  std::optional<ConnectionTestProgress> progress;  // only while a test runs
  // Shared, so a row builder that holds a copy of the state keeps the result alive even if the
  // controller moves on to a newer one.
  std::shared_ptr<const ConnectionTestResult> shown;
  int reached = kTotalPhases;
  // After a failed test: the rail phases it finished before it stopped.
  int finishedBeforeFailure = 0;
};

ViewState readState(ConnectionTestViewModel& controller) {
  ViewState state;
  state.testing = controller.isTesting();
  state.error = controller.lastTestFailure();
  if (state.testing) {
    // progress is filled on this path alone, so code that dereferences it must first know that a
    // test is running.
    state.progress = controller.testProgress();
    state.reached = reachedPhaseIndex(state.progress->phase);
  }
  // After a failure an earlier result stays out of the state, so that its figures cannot pass for
  // those of the test that stopped.
  if (!state.testing && !state.error) state.shown = controller.lastResult();
  if (!state.testing && state.error) {
    state.finishedBeforeFailure = railPhasesFinished(controller.testProgress());
  }
  return state;
}

QWidget* errorRow(const AppLocalizations& s, ConnectionTestViewModel& controller,
                  const ConnectionTestFailure& error, bool hasEarlierResult) {
  const QColor errorColor = AppTheme::shared().colorScheme.error;
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("speed-error-row"));
  // The engine's reason, worded by this window's catalogue.
  const QString why = qs(connectionTestFailureText(s, error));
  stack.add(styledText(qs(s.speedTestDidNotFinish()) + QStringLiteral(" ") + why,
                       LanternwickType::bodyPanel().withColor(errorColor), 0,
                       QStringLiteral("speed-error-text")));
  if (hasEarlierResult) {
    stack.space(4).add(
        styledText(qs(s.speedPreviousResultKept()), LanternwickType::interpretation()));
  }
  // The handler keeps a reference to the controller, which therefore has to outlive the button.
  auto* retry = new KitButton(
      KitButton::Kind::text, qs(s.speedRetryTest()), QIcon(),
      [&controller] { startDetached(controller.runConnectionTest()); }, 36);
  retry->setObjectName(QStringLiteral("speed-retry-test"));
  stack.space(6).add(retry, 0, Qt::AlignLeft);
  return stack.widget();
}

// What the rail shows of this moment: its phases and status.
struct RailContent {
  std::vector<TestPhase> phases;
  QString status;
  QColor statusColor;
};

RailContent railContent(const AppLocalizations& s, const ViewState& state) {
  RailContent content;
  const double fraction = state.testing ? state.progress->progress : 0.0;
  if (state.testing) {
    // The rail counts from 1: upload has index 3 and reads as 4 of 5. The clamp covers both ends,
    // since idle gives -1 and would read as 0, and an index of kTotalPhases would read as 6 of 5.
    const int n = std::clamp(state.reached + 1, 1, kTotalPhases);
    content.status = upperFor(s, s.speedRailRunning(n, kTotalPhases));
    content.statusColor = lwColor(C::accent);
  } else if (state.error) {
    // A failed test is not complete: the rail says so and fills only what finished.
    content.status = upperFor(s, s.deskFailed());
    content.statusColor = AppTheme::shared().colorScheme.error;
  } else {
    content.status = upperFor(s, s.speedRailDone());
    content.statusColor = lwColor(C::good);
  }
  // After a failure the count of finished phases takes the place of the reached index. With 2
  // finished, phases 0 and 1 come out done and phase 2 active, which the block below then turns
  // back to pending.
  const int reached = !state.testing && state.error ? state.finishedBeforeFailure : state.reached;
  content.phases = railPhases(s, reached, fraction);
  // With all five phases finished there is no entry at that index; the bound keeps the access
  // inside the vector.
  if (!state.testing && state.error && reached < kTotalPhases) {
    // The phase that stopped the test is not under way any more.
    content.phases[static_cast<std::size_t>(reached)].state = TestPhaseState::pending;
  }
  return content;
}

QWidget* railRow(const AppLocalizations& s, ConnectionTestViewModel& controller,
                 const ViewState& state) {
  QWidget* action = nullptr;
  // After a failure the error row's "Retry test" is the one way to run again.
  if (!state.testing && !state.error) {
    auto* again = new SecondaryAction(
        qs(s.speedRunAgain()), glyphIcon(KitGlyph::refresh),
        [&controller] { startDetached(controller.runConnectionTest()); }, 34, false, true);
    again->setObjectName(QStringLiteral("speed-run-again"));
    action = again;
  }
  RailContent content = railContent(s, state);
  return new PhaseRail(std::move(content.phases), content.status, content.statusColor, action);
}

// One direction's big figure. live means that its own phase is under way, an empty value means
// that there is no rate to show, and peak is filled only from a finished result.
struct FigureValue {
  bool live = false;
  std::optional<double> value;
  std::optional<double> peak;
};

FigureValue figureValue(const ViewState& state, bool download) {
  FigureValue figure;
  const ConnectionTestPhase livePhase =
      download ? ConnectionTestPhase::measuringDownload : ConnectionTestPhase::measuringUpload;
  // The rail index from which this direction's rate is final, one past its own phase: download
  // runs at index 2, so its result shows from 3 on; upload runs at 3 and shows from 4.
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

QString figureSuffix(const AppLocalizations& s, const FigureValue& figure) {
  const QString unit = qs(s.unitMbps());
  // The two cases without a value have to come first, because the later ones dereference it.
  if (!figure.value && figure.live) {
    // The phase under way has no rate yet: not the next phase, not a silent line.
    return upperFor(s, unit);
  }
  if (!figure.value) return upperFor(s, qs(s.speedNextPhase()));
  if (figure.live && *figure.value <= 0) {
    // A live rate of nothing: the line is silent, not climbing.
    return upperFor(s, qs(s.speedNothingArriving(s.unitMbps())));
  }
  if (figure.live) return upperFor(s, qs(s.speedStillClimbing(s.unitMbps())));
  if (!figure.peak) return upperFor(s, unit);
  return upperFor(s, qs(s.speedPeakSuffix(s.unitMbps(), formatMbps(figure.peak).toStdString())));
}

QWidget* bigFigure(const AppLocalizations& s, const QString& label, QRgb color,
                   const FigureValue& figure, const QString& objectName) {
  auto* widget = new BigFigure(upperFor(s, label), lwColor(color), figure.live, figure.value,
                               figureSuffix(s, figure));
  widget->setObjectName(objectName);
  return widget;
}

QWidget* gradeTile(const AppLocalizations& s, const ConnectionTestResult* result) {
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("speed-grade-tile"));
  stack.add(styledText(upperFor(s, s.speedBufferbloatLabel()), LanternwickType::monoLabel(), 1));
  stack.space(8);
  if (!result) {
    // Takes the same 66 as the letter tile, so the figures beside it do not shift when the grade
    // arrives.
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

// Stacks the hero's text side: meta line, the two figures with the grade, body sentence, actions
// and, for some rises, a notice. Meta and body are chosen separately but test the cases in the
// same order, failure before result before running, and have to stay in step.
QWidget* heroFigures(const AppLocalizations& s, ConnectionTestViewModel& controller,
                     const ViewState& state, const SectionSelectCallback& select) {
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("speed-hero"));

  QString meta;
  if (!state.testing && state.error) {
    meta = upperFor(s, s.speedTestIncomplete());
  } else if (!state.testing && state.shown) {
    meta = upperFor(s, s.speedHeroMeta(formatClock(state.shown->timestamp).toStdString(),
                                       controller.speedTestMaxConnections()));
  } else {
    // The meta line takes the running text up to its first full stop; a translation without an
    // ASCII full stop is used whole.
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
  // shown is null during a test and after a failure, so bad can be true only for a finished result
  // on display. That is why code under canFix may dereference shown.
  const bool bad = state.shown && isBadRise(*state.shown);
  if (!state.testing && state.error) {
    body = s.speedNoCurrentResult();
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
    // select and shaper are copied because the handler runs after this function has returned; the
    // controller is held by reference and must live on. The mark is set before the section is
    // switched, so that it is in place when the section opens.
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
  // The evidence is kept and exported in the Watch section; this action takes the user there.
  std::function<void()> save;
  if (!state.testing && state.shown) save = [select] { select(DesktopSection::watch); };
  auto* saveAction = new SecondaryAction(qs(s.speedActionSaveEvidence()), QIcon(), save, 44);
  saveAction->setObjectName(QStringLiteral("speed-save-evidence"));
  auto actions = row();
  actions.add(fixAction).space(12).add(saveAction).stretch();
  stack.add(actions.widget());

  // Covers a bad rise that the upload does not lead, including one seen only in the combined
  // phase: uploadSideDominates is false there because the upload's own rise stays below the
  // threshold.
  if (canFix && !uploadSideDominates(*state.shown)) {
    auto notice = column();
    notice.widget()->setObjectName(QStringLiteral("speed-download-side-notice"));
    notice.add(styledText(qs(s.boostDownloadSideNotice()), LanternwickType::interpretation()));
    // Without an address from makerWebPage the notice appears without its link.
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
  // Chart and placeholder get the same height, so the panel keeps its size when a result takes the
  // placeholder's place.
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
      // A result stored without samples still gets a chart, made of flat bands, but no sample
      // count.
      if (const std::int64_t total = resultChartSampleCount(*state.shown); total >= 1) {
        meta = upperFor(s, s.speedSampleCount(total));
      }
      BandedLatencyChart::Data data;
      data.phases = resultLatencyPhases(*state.shown, s);
      data.reference = resultReference(*state.shown);
      data.hintText = qs(s.liveGraphHint());
      data.unitMilliseconds = qs(s.unitMilliseconds());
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

  // Appends one column, so the order of the calls below fixes the indices that lead refers to.
  // Within this function the name hides the column() layout helper.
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
    // Five columns, without the combined one: that column appears only for a result that measured
    // it, and the row then has six.
    for (const std::string& label : {s.speedMetricIdle(), s.speedMetricLoadedDown(),
                                     s.speedMetricLoadedUp(), s.deskJitter(), s.deskPacketLoss()}) {
      column(label, std::nullopt, std::nullopt, s.overviewInterpNotMeasured(), std::nullopt);
    }
  } else {
    const bool bad = isBadRise(*r);
    // An exact comparison of doubles: it holds only when worstLoadedLatencyMs() yields the
    // combined figure itself, not one close to it.
    const bool comb = r->loadedLatencyCombinedMs.has_value() &&
                      *r->loadedLatencyCombinedMs == r->worstLoadedLatencyMs();
    const bool upWorse = r->loadedLatencyUpMs >= r->loadedLatencyDownMs;
    const QColor warning = lwColor(C::warning);

    std::string idleInterp = s.overviewInterpNotMeasured();
    // On an empty list minmax_element returns end iterators, which must not be dereferenced, so
    // the "not measured" text stays.
    if (!r->idleSamplesMs.empty()) {
      const auto [lo, hi] = std::minmax_element(r->idleSamplesMs.begin(), r->idleSamplesMs.end());
      idleInterp = s.speedInterpIdleRange(formatMs(*lo).toStdString(), formatMs(*hi).toStdString());
    }
    column(s.speedMetricIdle(), formatMs(r->idleLatencyMs), ms, idleInterp, std::nullopt);

    // comb, upLead and downLead exclude one another, so at most one column gets the warning
    // colour. With idle at 20 ms, download at 40 ms, upload at 90 ms and no combined figure, a
    // rise that counts as bad colours the upload column, while download reads as 2.0 times idle.
    // Equal upload and download figures go to upload.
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
    // Counts columns from 0: idle, download, upload, combined. Index 3 is right only because comb
    // requires a combined figure, whose column was then added; without it, 3 would be jitter.
    if (bad) lead = comb ? 3 : (upWorse ? 2 : 1);
  }
  auto* metricRow = new MetricRow(std::move(metrics), compact, lead);
  metricRow->setObjectName(QStringLiteral("speed-metrics"));
  return metricRow;
}

}  // namespace

// ---- The view --------------------------------------------------------------------------------

namespace {

// A live row carries the shape it was built in: what a running test's progress does not change.
// Rows of the shape the view has now follow the progress in place.
constexpr const char* kLiveRowProperty = "speedTestLiveRow";

// Returns the row it was given, so that a row can be tagged inside the call that builds it. On a
// widget without the property the value reads as an empty string, which is how isSpeedTestLiveRow
// tells other rows apart.
QWidget* liveRow(QWidget* row, const QString& shape) {
  row->setProperty(kLiveRowProperty, shape);
  return row;
}

QWidget* heroRow(const AppLocalizations& s, ConnectionTestViewModel& controller,
                 const ViewState& state, const SectionSelectCallback& select, bool compact) {
  return new HeroRow(heroFigures(s, controller, state, select), latencyPanel(s, state), compact,
                     std::nullopt);
}

// A running test shown with the speed dial: the dial takes the place of the phase list and the
// live latency chart; the figures beside it stay.
bool showsSpeedDial(ConnectionTestViewModel& controller, const ViewState& state) {
  // True implies that state.progress is set, which dialHeroRow relies on when it dereferences it.
  return state.testing && controller.speedTestHeroArm() == SpeedTestHeroArm::gauge;
}

// Names what decides which widgets the live rows consist of. If the language, the compact layout
// or the dial choice changes during a test, the string differs from the one on the rows, and
// updateSpeedTestLiveRows gives up instead of writing into widgets of the old form. A value that
// changes with the progress must stay out, or the update in place would fail at each change.
QString liveShape(const AppLocalizations& s, ConnectionTestViewModel& controller,
                  const ViewState& state) {
  // While a test runs only the rail, the big figures and the live panel or dial follow it; the
  // rest of the hero is the same text until the test ends.
  return QString::fromStdString(RowKey()
                                    .add(s.localeName())
                                    .add(controller.compactLayout())
                                    .add(state.testing)
                                    .add(showsSpeedDial(controller, state))
                                    .text());
}

// findChild searches below the row but not the row itself, so the row's own name is checked first.
// A missing widget, or one of another type, gives null, since dynamic_cast passes null through.
template <typename Widget>
Widget* liveChild(QWidget* row, const char* name) {
  const QString objectName = QString::fromLatin1(name);
  QWidget* found = row->objectName() == objectName ? row : row->findChild<QWidget*>(objectName);
  return dynamic_cast<Widget*>(found);
}

QWidget* dialHeroRow(const AppLocalizations& s, ConnectionTestViewModel& controller,
                     const ViewState& state, const SectionSelectCallback& select, bool compact) {
  auto* panel = new SurfacePanel(new SpeedDial(s, *state.progress), std::nullopt, std::nullopt,
                                 nullptr, QMargins(16, 16, 16, 16));
  panel->setObjectName(QStringLiteral("speed-dial-panel"));
  return new HeroRow(heroFigures(s, controller, state, select), panel, compact, std::nullopt);
}

// The explanation of a poor grade. The analysis and its error are the shown result's only when
// they were asked for about it; the busy flag is the analysis's whatever it is about.
QWidget* gradeExplanation(QWidget* context, const AppLocalizations& s,
                          ConnectionTestViewModel& controller, const ConnectionTestResult& shown,
                          BufferbloatGrade grade, const NavigateCallback& navigate,
                          const AnalysisCardBuilder& analysisCard) {
  // The timestamp alone ties an analysis to a result. When it belongs to another result, the card
  // is built without analysis and error, but still with the means to ask for one.
  const bool ofShown = controller.analysisResultAt() == shown.timestamp;
  const bool busy = controller.isAnalyzing();
  // Used twice: analysisCard receives it first, and the explanation card takes it by move at the
  // end. Moving it any earlier would leave the other user with an emptied function.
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
    // The way to the suggestions is offered only when the analysis brought at least one host fix.
    if (!analysis->hostFixes.empty()) {
      review = [navigate] { navigate(DesktopTarget::fixAiSuggestions()); };
    }
  }
  return new GradeExplanationCard(s, qs(bufferbloatGradeLabel(grade)), busy, std::move(explain),
                                  error, shownAnalysis, std::move(review));
}

}  // namespace

bool isSpeedTestLiveRow(const QWidget* row) {
  return row && !row->property(kLiveRowProperty).toString().isEmpty();
}

// Expects the rows in the order in which speedTestLiveRows returns them: the rail first and the
// hero last, or the dial's hero alone. Returns false when no test runs, when the count or a shape
// differs, when a piece is missing or when the rail refuses its phases; true means that the pieces
// have received the new progress.
bool updateSpeedTestLiveRows(const std::vector<QWidget*>& rows, QWidget* context,
                             ConnectionTestViewModel& controller) {
  const auto strings = appStrings(context);
  const AppLocalizations& s = *strings;
  const ViewState state = readState(controller);
  if (!state.testing) return false;
  const QString shape = liveShape(s, controller, state);
  const bool dial = showsSpeedDial(controller, state);
  // Also rules out an empty list, which keeps front() and back() below valid.
  if (rows.size() != (dial ? 1u : 2u)) return false;
  for (const QWidget* row : rows) {
    if (!row || row->property(kLiveRowProperty).toString() != shape) return false;
  }
  // Every piece found before any changes, so that a row is never left half of one moment.
  QWidget* hero = rows.back();
  // These names have to match the object names set when the rows are built. After a rename on one
  // side the lookup gives null, and the update returns false.
  auto* download = liveChild<BigFigure>(hero, "speed-download-figure");
  auto* upload = liveChild<BigFigure>(hero, "speed-upload-figure");
  SpeedDial* speedDial = dial ? liveChild<SpeedDial>(hero, "speed-dial") : nullptr;
  LiveConnectionTest* panel =
      dial ? nullptr : liveChild<LiveConnectionTest>(hero, "live-connection-test");
  PhaseRail* rail = dial ? nullptr : liveChild<PhaseRail>(rows.front(), "phase-rail");
  if (!download || !upload || (dial ? !speedDial : (!panel || !rail))) return false;
  // The rail goes first because it is the one piece that can refuse: a false from setPhases ends
  // the update while the figures and the live panel are still untouched.
  if (rail) {
    RailContent content = railContent(s, state);
    if (!rail->setPhases(std::move(content.phases), content.status, content.statusColor)) {
      return false;
    }
  }
  const FigureValue down = figureValue(state, true);
  const FigureValue up = figureValue(state, false);
  download->setFigure(down.live, down.value, figureSuffix(s, down));
  upload->setFigure(up.live, up.value, figureSuffix(s, up));
  if (speedDial) speedDial->setProgress(s, *state.progress);
  if (panel) panel->setProgress(state.progress, s);
  return true;
}

std::vector<QWidget*> speedTestLiveRows(QWidget* context, ConnectionTestViewModel& controller,
                                        SectionSelectCallback select) {
  // Handlers in the rows call select without checking it, so it passes through orNoSelect before
  // they copy it.
  select = orNoSelect(std::move(select));
  const auto strings = appStrings(context);
  const AppLocalizations& s = *strings;
  const ViewState state = readState(controller);
  const bool compact = controller.compactLayout();
  const QString shape = liveShape(s, controller, state);
  if (showsSpeedDial(controller, state)) {
    return {liveRow(dialHeroRow(s, controller, state, select, compact), shape)};
  }
  return {liveRow(railRow(s, controller, state), shape),
          liveRow(heroRow(s, controller, state, select, compact), shape)};
}

// Lists the rows from top to bottom as name, key and builder. A key has to cover what its builder
// reads; a value left out can change without the key showing it. A builder may run after this
// function has returned, so the builders capture by value, and the context and the controller,
// held as plain pointers, must still exist then.
std::vector<KeyedRow> speedTestRowPlan(QWidget* context, ConnectionTestViewModel& controller,
                                       SectionSelectCallback select, NavigateCallback navigate,
                                       AnalysisCardBuilder analysisCard) {
  select = orNoSelect(std::move(select));
  navigate = orNoNavigate(std::move(navigate));
  // s only refers to what strings holds, so the builders capture strings and not the reference.
  const auto strings = appStrings(context);
  const AppLocalizations& s = *strings;
  const ViewState state = readState(controller);
  const bool compact = controller.compactLayout();
  ConnectionTestViewModel* model = &controller;

  // What every row reads: the language, the layout, the history and the shown result.
  RowKey common;
  common.add(s.localeName()).add(compact);
  const auto& history = controller.connectionHistory();
  common.add(history.size());
  // The size alone would miss a history that gains one entry and drops another: ten stay ten, but
  // the timestamps at the ends change.
  if (!history.empty()) common.add(history.front().timestamp).add(history.back().timestamp);
  // Empty during a test and after a failure, so the keys change as soon as a displayed result
  // gives way to a running test.
  common.add(state.shown ? std::optional(state.shown->timestamp) : std::nullopt);
  // A running test's live rows follow its progress: they are built at every rebuild.
  auto live = [&](RowKey key) { return state.testing ? std::string() : key.text(); };

  std::vector<KeyedRow> plan;
  if (!state.testing && state.error) {
    // Asked of the controller, because state.shown is null after a failure even when an earlier
    // result is kept.
    const bool earlier = controller.lastResult() != nullptr;
    plan.push_back(
        {"speed-error",
         RowKey(common).add(connectionTestFailureText(s, *state.error)).add(earlier).text(),
         [strings, model, error = *state.error, earlier] {
           return SurfaceRow{errorRow(*strings, *model, error, earlier)};
         }});
  }
  const QString shape = liveShape(s, controller, state);
  if (showsSpeedDial(controller, state)) {
    plan.push_back(
        {"speed-dial-hero", std::string(), [strings, model, state, select, compact, shape] {
           return SurfaceRow{liveRow(dialHeroRow(*strings, *model, state, select, compact), shape)};
         }});
  } else {
    plan.push_back(
        {"speed-rail",
         live(RowKey(common).add(state.error.has_value()).add(state.finishedBeforeFailure)),
         [strings, model, state, shape] {
           return SurfaceRow{liveRow(railRow(*strings, *model, state), shape)};
         }});
    // The verdict picks the wording of the body sentence and the maximum number of connections
    // stands in the meta line; the common key covers neither.
    plan.push_back({"speed-hero",
                    live(RowKey(common)
                             .add(state.error.has_value())
                             .add(controller.speedTestMaxConnections())
                             .add(controller.verdict().isSlow())),
                    [strings, model, state, select, compact, shape] {
                      return SurfaceRow{
                          liveRow(heroRow(*strings, *model, state, select, compact), shape)};
                    }});
  }
  if (state.shown) {
    // Only grades c, d and f get an explanation. During a test and after a failure shown is null,
    // so this row and the sync line are both left out.
    const BufferbloatGrade grade = state.shown->bufferbloatGrade();
    if (grade == BufferbloatGrade::c || grade == BufferbloatGrade::d ||
        grade == BufferbloatGrade::f) {
      // A copy, because additions to common itself would end up in the keys of the rows that
      // follow.
      RowKey key(common);
      key.add(static_cast<int>(grade))
          .add(controller.analysisResultAt())
          .add(controller.isAnalyzing())
          .add(controller.analysisError());
      if (const auto& analysis = controller.copilotAnalysis()) {
        key.add(analysis->summary).add(analysis->confidence);
        for (const auto& line : analysis->likelyCauses) key.add(line);
        // Marks where the causes end. Without it, a line moved from the end of the causes to the
        // start of the actions would leave the key unchanged.
        key.add("|");
        for (const auto& line : analysis->nextActions) key.add(line);
        key.add(analysis->hostFixes.size());
      }
      plan.push_back(
          {"speed-grade", key.text(),
           [context, strings, model, shown = state.shown, grade, navigate, analysisCard] {
             return SurfaceRow{gradeExplanation(context, *strings, *model, *shown, grade, navigate,
                                                analysisCard)};
           }});
    }
    // The line follows the uploader's status itself.
    const auto uploader = controller.resultSync();
    // The address stands for the uploader's identity: another uploader object gives another key
    // and so a line bound to the new one, while a change of status inside the same object leaves
    // the key as it is.
    plan.push_back({"speed-sync",
                    RowKey(common)
                        .add(std::to_string(reinterpret_cast<std::uintptr_t>(uploader.get())))
                        .text(),
                    [strings, model, uploader, at = state.shown->timestamp] {
                      return SurfaceRow{new ResultSyncStatusLine(strings, uploader, at, [model] {
                        startDetached(model->retryResultSync());
                      })};
                    }});
  }
  // While a test runs the figures wait for its end ("not measured"): the row stays as it is
  // through the test's progress.
  plan.push_back(
      {"speed-metrics", RowKey(common).add(state.testing).text(),
       [strings, state, compact] { return SurfaceRow{metricsRow(*strings, state, compact)}; }});
  // testing belongs in the key because both blocks are built with it and leave a running test out
  // of the history they draw.
  plan.push_back({"speed-detail",
                  RowKey(common).add(state.testing).add(controller.verdict().isSlow()).text(),
                  [strings, model, testing = state.testing, compact] {
                    auto* detail = new DetailRow({speedTrendBlock(*strings, *model, testing),
                                                  speedRecentBlock(*strings, *model, testing)},
                                                 {1.0, 1.0}, compact);
                    detail->setObjectName(QStringLiteral("speed-detail"));
                    return SurfaceRow{detail, true, 210};
                  }});
  return plan;
}

std::vector<SurfaceRow> speedTestRows(QWidget* context, ConnectionTestViewModel& controller,
                                      SectionSelectCallback select, NavigateCallback navigate,
                                      AnalysisCardBuilder analysisCard) {
  // Goes through the same plan as the keyed use, so the rows and their order cannot drift apart
  // between the two.
  return buildRows(speedTestRowPlan(context, controller, std::move(select), std::move(navigate),
                                    std::move(analysisCard)));
}

}  // namespace lanternwick

/*
 * Turns one progress event of a connection test into a title, an optional bar, a row of figures
 * and a latency chart, and keeps them current as events come in. One function gathers all of that
 * content from the event and the strings; the constructor builds the widgets from it, and
 * setProgress() puts the next event's content into the same widgets, so both show a given event
 * alike. The row of figures is the one part that gets replaced, and that happens when the number
 * of figures changes.
 */
#include "app/features/connection_test/ui/speed_test_view.h"

#include "app/features/connection_test/ui/speed_test_support.h"

#include "app/core/background_work.h"
#include "app/core/rounding.h"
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
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace lanternwick {

using namespace speed_test_support;

namespace {

// What the live display shows of one moment of the test.
struct LiveContent {
  QString title;
  // Empty unless the event's progress is above zero; the bar is handed the empty value as it is.
  std::optional<double> progress;
  // Finished "label: value" texts in display order. The gap comes last and is added for any event,
  // so the list is not empty.
  QStringList figures;
  BandedLatencyChart::Data chart;
};

// Builds the content from nothing but its arguments. Without an event the numbers come from the
// idle event and the phase counts as idle, which has no case of its own and so gets the locating
// title of the default branch.
LiveContent liveContent(const std::optional<ConnectionTestProgress>& progress,
                        const AppLocalizations& s) {
  LiveContent content;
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
      // The panel shows while the test runs: after the measurement comes the check of where
      // the delay builds up, which loads the line once more.
      title = s.liveFindingDelay();
      break;
    case ConnectionTestPhase::failed:
      title = s.deskFailed();
      break;
    default:
      title = s.speedPhaseLocating();
      break;
  }
  content.title = qs(title);
  if (event.progress > 0) content.progress = event.progress;

  const auto rate = [&](const std::string& label, double mbps) {
    content.figures << qs(label) + QStringLiteral(": ") + formatMbpsWithUnit(mbps, s);
  };
  // Download before upload, whichever of them are known: setProgress() rewrites the labels by
  // position and relies on a stable order.
  if (event.downloadMbps) rate(s.deskDownload(), *event.downloadMbps);
  if (event.uploadMbps) rate(s.deskUpload(), *event.uploadMbps);
  // The rate of the transfer under way, named by its phase once that phase's figure above is
  // not yet there.
  if (event.currentMbps) {
    // With a download of 94 measured and an upload running at 11, the row reads download 94,
    // upload 11, gap. When the final upload figure arrives it takes the place of the running one,
    // so the count stays at three and the labels are kept.
    if (event.phase == ConnectionTestPhase::measuringDownload && !event.downloadMbps) {
      rate(s.deskDownload(), *event.currentMbps);
    } else if (event.phase == ConnectionTestPhase::measuringUpload && !event.uploadMbps) {
      rate(s.deskUpload(), *event.currentMbps);
    } else if (event.phase == ConnectionTestPhase::measuringCombined) {
      // The combined rate has a label of its own, so it stands beside the two finished figures
      // instead of replacing one.
      rate(s.liveCombinedLabel(), *event.currentMbps);
    }
  }
  // An unknown gap is shown as a dash rather than left out, so the number of figures does not
  // change when the gap becomes known.
  const auto gap = liveGap(event);
  content.figures << qs(s.overviewMetricGap()) + QStringLiteral(": ") +
                         (gap ? signedOneDecimal(*gap) + QStringLiteral(" ") +
                                    qs(s.unitMilliseconds())
                              : emDash());

  // Lost probes leave a gap in the line, not a 2000 ms point.
  auto phase = [&](const std::vector<double>& samples, QString label, QRgb color) {
    std::vector<double> answered = answeredSamples(samples);
    // Read before the move: in the braces below, the samples have already been moved out by the
    // time the last field is set.
    const bool empty = answered.empty();
    return LatencyPhase{lwColor(color), std::move(answered), std::move(label), 0.045, empty};
  };
  auto meanText = [&](const std::vector<double>& samples) {
    const std::vector<double> answered = answeredSamples(samples);
    // No answered probe gives a dash, which also keeps mean() from being called on an empty list.
    return answered.empty() ? emDash().toStdString() : oneDecimal(mean(answered)).toStdString();
  };
  BandedLatencyChart::Data& data = content.chart;
  // All four phases are passed for any event, in the order in which they are listed here. One
  // without answered samples is marked by its last field instead of being dropped.
  data.phases = {
      phase(event.idleSamplesMs, qs(s.overviewBandIdle(meanText(event.idleSamplesMs))), C::good),
      phase(event.loadedDownSamplesMs,
            qs(s.overviewBandDownloading(meanText(event.loadedDownSamplesMs))), C::accent),
      phase(event.loadedUpSamplesMs, qs(s.overviewBandUploading(meanText(event.loadedUpSamplesMs))),
            C::warning),
      phase(event.loadedCombinedSamplesMs,
            combinedBandLabel(s, qs(meanText(event.loadedCombinedSamplesMs))), C::combinedPhase),
  };
  data.reference = liveIdleBaseline(event);
  data.showLiveMarker = true;
  data.hintText = qs(s.liveGraphHint());
  data.unitMilliseconds = qs(s.unitMilliseconds());
  return content;
}

}  // namespace

LiveConnectionTest::LiveConnectionTest(const std::optional<ConnectionTestProgress>& progress,
                                       bool showProgress, const AppLocalizations& s,
                                       QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("live-connection-test"));
  LiveContent content = liveContent(progress, s);
  auto stack = column(this);
  title_ = styledText(content.title, AppTheme::shared().textTheme.titleMedium, 1,
                      QStringLiteral("live-test-title"));
  title_->setAccessibleDescription(content.title);
  stack.add(title_);
  // Decided once, here: without the bar, bar_ stays null and setProgress() skips it.
  if (showProgress) {
    stack.space(12);
    bar_ = new LinearProgress(content.progress);
    bar_->setObjectName(QStringLiteral("live-test-progress"));
    stack.add(bar_);
  }
  stack.space(12).add(figureRow(content.figures));
  // The chart data is moved out, so content.chart must not be read below this line.
  chart_ = new BandedLatencyChart(std::move(content.chart));
  chart_->setObjectName(QStringLiteral("live-test-chart"));
  stack.space(14).add(chart_);
  stack.space(8).add(styledText(qs(s.liveTestMethod()), AppTheme::shared().textTheme.bodySmall));
}

// Refills figures_ and points flow_ at a new row without deleting the previous one. A caller that
// replaces a row has to keep the old flow_ pointer before calling this.
QWidget* LiveConnectionTest::figureRow(const QStringList& texts) {
  const TextStyle figureStyle = LanternwickType::monoValue().withColor(C::textSecondary);
  figures_.clear();
  for (const QString& text : texts) figures_.push_back(styledText(text, figureStyle, 1));
  std::vector<QWidget*> items(figures_.begin(), figures_.end());
  flow_ = new FlowRow(std::move(items), 16, 6);
  return flow_;
}

void LiveConnectionTest::setProgress(const std::optional<ConnectionTestProgress>& progress,
                                     const AppLocalizations& s) {
  LiveContent content = liveContent(progress, s);
  title_->setText(content.title);
  title_->setAccessibleDescription(content.title);
  if (bar_) bar_->setValue(content.progress);
  // With an equal count the labels keep their place and just change their text. Going from the gap
  // alone to download and gap takes the count from 1 to 2 and leads to the other branch.
  if (static_cast<std::size_t>(content.figures.size()) == figures_.size()) {
    for (std::size_t i = 0; i < figures_.size(); ++i)
      figures_[i]->setText(content.figures[static_cast<qsizetype>(i)]);
  } else {
    // A figure came or went: the row of figures is laid out anew.
    QWidget* old = flow_;
    // replaceWidget() puts the new row in the old one's position and returns the old layout item,
    // which the caller must delete. Deleting the item does not delete the widget, so the old row
    // is retired separately.
    delete layout()->replaceWidget(old, figureRow(content.figures));
    retireWidget(old, this);
    // A widget that joins a parent already on screen is not visible at once, so it is shown here.
    flow_->show();
  }
  chart_->setData(std::move(content.chart));
}

QString LiveConnectionTest::titleText() const {
  return title_->text();
}

QStringList LiveConnectionTest::figureTexts() const {
  QStringList texts;
  for (const StyledText* figure : figures_) texts << figure->text();
  return texts;
}

}  // namespace lanternwick

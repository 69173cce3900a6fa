// The speed-test view's history: the download trend of the recent results and the last five
// results.

#include "app/features/connection_test/ui/speed_test_view.h"

#include "app/features/connection_test/ui/speed_test_support.h"

#include "app/features/connection_test/connection_test_view_model.h"
#include "app/l10n/app_strings.h"
#include "app/records/bufferbloat_grade.h"
#include "app/ui/kit/charts/charts.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"

namespace lanternwick::speed_test_support {
namespace {

// Shows how far the recent median lies from the previous one: 92.5 against 88.0 gives a change of
// 4.5. If either median is missing it shows a dash, since a zero would claim that nothing changed.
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

QWidget* recentRow(const QString& time, const QString& figures, const QString& grade,
                   const QColor& gradeColor, const QColor& timeColor) {
  auto line = row();
  line.widget()->setObjectName(QStringLiteral("speed-recent-row"));
  auto* clock = styledText(time, LanternwickType::monoMeta().withColor(timeColor), 1);
  // A fixed width makes the figures start at the same place in each row, including the row of the
  // running test.
  clock->setFixedWidth(52);
  line.add(clock, 0, Qt::AlignVCenter);
  auto* values = styledText(figures, LanternwickType::monoValue(), 1);
  // Ignoring the text's own width keeps long figures from widening the row. The stretch of 1 gives
  // them whatever the time and the grade leave over.
  values->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  line.add(values, 1, Qt::AlignVCenter);
  line.space(10);
  line.add(styledText(grade, LanternwickType::listRow().withColor(gradeColor), 1), 0,
           Qt::AlignVCenter);
  return line.widget();
}

}  // namespace

// Returns a new block without a parent, which the caller has to place or delete. It is a snapshot:
// the trends and the verdict are read once, so later results need a new block.
QWidget* speedTrendBlock(const AppLocalizations& s, ConnectionTestViewModel& controller,
                         bool testing) {
  const MetricTrend download = controller.trendFor(TrendMetric::download);
  const MetricTrend upload = controller.trendFor(TrendMetric::upload);
  std::optional<QString> meta;
  if (testing) {
    meta = upperFor(s, s.speedHistoryUnaffected());
  } else {
    // Counts the download points, the ones the chart draws; the upload trend appears just as a
    // change below.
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
    // As tall as the chart, so the block keeps its height once there is enough to draw.
    body.add(new DashedPlaceholder(86));
  }
  body.space(14);
  auto deltas = row();
  deltas.add(delta(s, download, C::accent)).space(20).add(delta(s, upload, C::violet)).stretch();
  body.add(deltas.widget());
  body.space(10);
  std::string footer;
  // The order decides: a slow verdict hides the remark about a worsening trend. Only the
  // download's direction is looked at, so a worsening upload leaves the footer as it is.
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

// Returns a new block without a parent, like the trend block. It lists up to five results from the
// end of the history backwards, below a row of dashes while a test runs.
QWidget* speedRecentBlock(const AppLocalizations& s, ConnectionTestViewModel& controller,
                          bool testing) {
  std::optional<QString> meta;
  if (testing) meta = upperFor(s, s.speedHistoryUnaffected());
  auto body = column();
  const auto& history = controller.connectionHistory();
  // The running test has no figures yet. Its row is not counted in shownRows, so up to six rows
  // can appear during a test.
  if (testing) {
    body.add(recentRow(upperFor(s, s.speedRecentNow()), emDash(), emDash(), lwColor(C::border),
                       lwColor(C::accent)));
    body.space(10);
  }
  // During a test the row above already fills the block, so this text is kept for an empty history
  // at rest.
  if (history.empty() && !testing) {
    body.add(styledText(qs(s.overviewInterpNotMeasured()), LanternwickType::interpretation()));
  }
  int shownRows = 0;
  // A history of 8 results shows indexes 7 down to 3; one of 2 shows both and stops at the end of
  // the list.
  for (auto it = history.rbegin(); it != history.rend() && shownRows < 5; ++it, ++shownRows) {
    const ConnectionTestResult& result = *it;
    const QString figures = formatMbps(result.downloadMbps) + QStringLiteral(" / ") +
                            formatMbps(result.uploadMbps) + QStringLiteral(" \u00B7 ") +
                            formatMs(result.idleLatencyMs) + QStringLiteral(" ") +
                            qs(s.unitMilliseconds());
    // The label is also the key for the colour, so the text shown and its colour come from the
    // same grade.
    const QString grade = qs(bufferbloatGradeLabel(result.bufferbloatGrade()));
    // The gap goes before each result but the first, which either opens the block or follows the
    // gap already added under the running test's row.
    if (shownRows > 0) body.space(10);
    body.add(recentRow(formatClock(result.timestamp), figures, grade,
                       LanternwickColors::grade(grade), lwColor(C::textDisabled)));
  }
  auto* block = new DetailBlock(qs(s.speedRecentTitle()), body.widget(), meta);
  block->setObjectName(QStringLiteral("speed-recent"));
  return block;
}

}  // namespace lanternwick::speed_test_support

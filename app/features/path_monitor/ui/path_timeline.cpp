/*
 * Builds the block that shows a path run as a table of hops and a chart of latency over time.
 * buildPathTimeline makes both from one run, sets the legend above the chart and hands the two to
 * a container that arranges them by width. The window functions decide which stretch of time the
 * chart covers; PathChart fixes the window's end when it is built and works out the rest from the
 * shared run at each repaint. Table dots and chart lines take their colour from the same hop
 * index, so one can be read against the other.
 */
#include "app/features/path_monitor/ui/path_timeline.h"
#include "app/l10n/number_text.h"

#include "app/core/rounding.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/arranged_widget.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_panel.h"

#include <QDateTime>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>

namespace lanternwick {
namespace {

using IC = LanternwickColors;

// Opaque colours as 0xAARRGGBB. pathHopColor wraps by the array's size, so a colour can be added
// here without touching it.
constexpr std::array<QRgb, 8> kPathHopPalette{0xFF22D3EE, 0xFF8B5CF6, 0xFF34D399, 0xFFF472B6,
                                              0xFF60A5FA, 0xFFFBBF24, 0xFFA3E635, 0xFFFB7185};
constexpr QRgb kPathLoss = 0xFFF87171;
constexpr QRgb kPathSymptom = 0xFFFACC15;
constexpr QRgb kPathBand = 0xFF22D3EE;
constexpr QRgb kPathGrid = 0xFF1A1A20;
constexpr QRgb kPathAxis = 0xFF6C6C79;
constexpr QRgb kPathNoAddress = 0xFF4A4A55;

// The hop table and the chart side by side where both fit, else the chart below the table.
class PathTimelineColumns : public ArrangedWidget {
 public:
  static constexpr int kSideBySideFrom = 900;
  static constexpr int kGap = 16;

  // Setting the parent hands both children to this widget, which deletes them with itself; the raw
  // pointers serve the layout only.
  PathTimelineColumns(QWidget* table, QWidget* chart) : table_(table), chart_(chart) {
    table_->setParent(this);
    chart_->setParent(this);
    setObjectName(QStringLiteral("investigate-path-timeline-columns"));
  }

 protected:
  // Returns the height needed for a width and moves the children only when `apply` is set, so
  // measuring has no side effect. At width 900 the table gets (900 - 16) * 3 / 5 = 530 by integer
  // division, the chart starts at 546 and takes the remaining 354, so rounding loses no pixel.
  int arrange(int width, bool apply) const override {
    if (width >= kSideBySideFrom) {
      const int tableWidth = (width - kGap) * 3 / 5;
      const int chartX = tableWidth + kGap;
      const int chartWidth = width - chartX;
      const int tableHeight = childHeight(table_, tableWidth);
      const int chartHeight = childHeight(chart_, chartWidth);
      if (apply) {
        table_->setGeometry(0, 0, tableWidth, tableHeight);
        chart_->setGeometry(chartX, 0, chartWidth, chartHeight);
      }
      return std::max(tableHeight, chartHeight);
    }
    const int tableHeight = childHeight(table_, width);
    const int chartHeight = childHeight(chart_, width);
    if (apply) {
      table_->setGeometry(0, 0, width, tableHeight);
      chart_->setGeometry(0, tableHeight + kGap, width, chartHeight);
    }
    return tableHeight + kGap + chartHeight;
  }

 private:
  QWidget* table_;
  QWidget* chart_;
};

// The legend: symptom bar, load-test swatch, loss swatch.
QWidget* pathLegend(const AppLocalizations& s) {
  auto line = row();
  const auto style = LanternwickType::sans(lwColor(kPathAxis), 11);
  auto entry = [&](QWidget* swatch, const std::string& text) {
    line.add(swatch, 0, Qt::AlignVCenter).space(6).add(styledText(qs(text), style, 1)).space(14);
  };
  auto swatch = [](QColor color, int w, int h) {
    auto* box = new FrameBox(color, std::nullopt, 0);
    box->setFixedSize(w, h);
    return box;
  };
  QColor band = lwColor(kPathBand);
  band.setAlphaF(0.25);
  entry(swatch(lwColor(kPathSymptom), 2, 10), s.deskPathSymptomLegend());
  entry(swatch(band, 10, 10), s.deskPathLoadLegend());
  entry(swatch(lwColor(kPathLoss), 10, 10), s.deskPathLoss());
  line.stretch();
  return line.widget();
}

// Titles fill row 0 and the hop at index i goes to row i + 1. Column 0 has no title: it holds the
// dot and the ttl at stretch 0, so spare width goes to the other five columns, the address first
// at 30 against 12.
QWidget* pathHopTable(const AppLocalizations& s, const PathRun& run, bool compact) {
  auto* table = new QWidget;
  table->setObjectName(QStringLiteral("investigate-path-hops"));
  auto* grid = new QGridLayout(table);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  grid->setColumnMinimumWidth(0, 36);
  const std::array<int, 6> stretch{0, 30, 12, 12, 12, 12};
  for (int c = 0; c < 6; ++c) grid->setColumnStretch(c, stretch[static_cast<std::size_t>(c)]);
  const auto header = LanternwickType::sans(lwColor(kPathAxis), compact ? 11 : 12, 600);
  const std::array<std::string, 5> titles{s.deskPathAddress(), s.deskPathLoss(), s.deskPathMedian(),
                                          s.deskPathJitter(), s.deskPathWorst()};
  for (int c = 0; c < 5; ++c) {
    grid->addWidget(styledText(qs(titles[static_cast<std::size_t>(c)]), header, 1), 0, c + 1);
  }
  const auto body = LanternwickType::sans(lwColor(IC::textSecondary), compact ? 12 : 13);
  int r = 1;
  for (std::size_t i = 0; i < run.hops.size(); ++i, ++r) {
    const auto& series = run.hops[i];
    const bool hasAddress = series.hop.address.has_value();
    const HopStats stats = series.recent();
    auto lead = row();
    lead.add(StatusDot::bare(hasAddress ? pathHopColor(i) : lwColor(kPathNoAddress), 8), 0,
             Qt::AlignVCenter)
        .space(6)
        .add(styledText(QString::number(series.hop.ttl), body, 1));
    grid->addWidget(lead.widget(), r, 0);
    auto* address = styledText(hasAddress ? qs(*series.hop.address) : qs(s.deskPathUnknownHop()),
                               hasAddress ? body : body.withColor(kPathAxis), 1);
    address->setObjectName(QStringLiteral("investigate-path-hop-address"));
    grid->addWidget(address, r, 1);
    // The dash stays for a hop without an address, whatever its counts are. An ellipsis means that
    // nothing was sent yet, and that branch also keeps the division below from a zero divisor.
    QString loss = QStringLiteral("\u2014");
    bool lossWarning = false;
    if (hasAddress) {
      if (stats.sent == 0) {
        loss = QStringLiteral("\u2026");
      } else {
        // 60 sent and 54 answered give 10.0, shown as 10% in the warning colour. The threshold is
        // tested on the unrounded value.
        const double percent = (stats.sent - stats.answered) * 100.0 / stats.sent;
        loss = withPercentSign(QString::number(roundHalfAwayFromZero(percent)));
        lossWarning = percent >= 10.0;
      }
    }
    grid->addWidget(styledText(loss, lossWarning ? body.withColor(IC::warning) : body, 1), r, 2);
    grid->addWidget(styledText(formatMsWithUnit(stats.median, s), body, 1), r, 3);
    grid->addWidget(styledText(formatMsWithUnit(stats.jitter, s), body, 1), r, 4);
    grid->addWidget(styledText(formatMsWithUnit(stats.max, s), body, 1), r, 5);
  }
  return new SurfacePanel(table);
}

}  // namespace

// Index 9 gives 9 % 8 = 1, the second colour. Both callers pass the position in the run's list and
// not the ttl, so a hop the chart leaves out does not shift the colours of those after it.
QColor pathHopColor(std::size_t index) {
  return lwColor(kPathHopPalette[index % kPathHopPalette.size()]);
}

// An end that lies after `now` is ignored, so the window does not reach past the moment asked for.
DateTime pathWindowEnd(const PathRun& run, DateTime now) {
  if (run.endedAt && run.endedAt->instant < now.instant)
    return DateTime{run.endedAt->instant, true};
  return now;
}

// The hour is counted back from the window's end, not from `now`: a three-hour run that ended
// yesterday shows its third hour, and a ten-minute run starts at its own start.
DateTime pathWindowStart(const PathRun& run, DateTime now) {
  const auto hourAgo = pathWindowEnd(run, now).instant - std::chrono::seconds(3600);
  return DateTime{std::max(run.startedAt.instant, hourAgo), true};
}

// Looks at all samples of the run, also those older than the window and those of hops without an
// address, so the scale holds when a peak leaves the window. Lost samples are passed over. A
// slowest answer of 200 ms gives 230; with no answers the floor of 50 still gives a positive top,
// which the chart divides by.
double pathChartYMax(const PathRun& run) {
  double largest = 0;
  for (const auto& series : run.hops) {
    for (const auto& sample : series.samples) {
      if (sample.ms) largest = std::max(largest, *sample.ms);
    }
  }
  return std::max(largest, 50.0) * 1.15;
}

// Five hops come to 5 * 28 + 60 = 200 and are raised to 220; six give 228, and each further hop
// adds 28.
int pathChartHeight(std::size_t hops) {
  return std::max(220, static_cast<int>(hops) * 28 + 60);
}

// A finished run is drawn up to its end: its last hour, not the hour before the moment it is
// looked at.
PathChart::PathChart(std::shared_ptr<const PathRun> run, DateTime now, QWidget* parent)
    : QWidget(parent), run_(std::move(run)), now_(pathWindowEnd(*run_, now)) {
  // run_ is declared before now_, so it is already set when the initialiser reads *run_. The
  // parameter has been moved from by then, hence run_ here too. The run must not be null.
  setObjectName(QStringLiteral("investigate-path-chart"));
  setFixedHeight(pathChartHeight(run_->hops.size()));
  setMinimumWidth(200);
}

QSize PathChart::sizeHint() const {
  return {480, pathChartHeight(run_->hops.size())};
}

void PathChart::paintEvent(QPaintEvent*) {
  const PathRun& run = *run_;
  const double W = width();
  const double H = height();
  const DateTime start = pathWindowStart(run, now_);
  const auto span =
      std::chrono::duration_cast<std::chrono::milliseconds>(now_.instant - start.instant).count();
  // A run that has only just started, or starts after `now`, leaves no window to draw, and x()
  // below divides by this span.
  if (span <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double yMax = pathChartYMax(run);
  // Room around the plot: 8 px above, 18 below for the times, 36 on the left for the values and 8
  // on the right. A chart 480 wide has w = 436 and plots from 36 to 472.
  const double b = H - 18;
  const double h = b - 8;
  const double w = W - 44;
  // Times outside the window land on its nearer edge, so a load test that began before the window
  // is drawn from its left side.
  auto x = [&](DateTime t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.instant - start.instant).count();
    return 36 + w * std::clamp(static_cast<double>(ms) / static_cast<double>(span), 0.0, 1.0);
  };
  // Zero sits on the base line b and yMax at 8, since y grows downwards on screen.
  auto y = [&](double v) { return b - h * std::clamp(v / yMax, 0.0, 1.0); };
  const QFont axisFont = LanternwickType::sans(lwColor(kPathAxis), 10).font();
  p.setFont(axisFont);
  const QFontMetricsF metrics(axisFont);
  // drawText expects the base line of the text, so the ascent is added to the wanted top.
  auto label = [&](const QString& text, QPointF topLeft) {
    p.setPen(lwColor(kPathAxis));
    p.drawText(QPointF(topLeft.x(), topLeft.y() + metrics.ascent()), text);
  };

  // Grid.
  for (int i = 0; i < 4; ++i) {
    // Four lines at equal steps from zero to the top: with yMax 230 the labels read 0, 77, 153 and
    // 230.
    const double value = i * yMax / 3;
    const double lineY = y(value);
    p.setPen(QPen(lwColor(kPathGrid), 1));
    p.drawLine(QPointF(36, lineY), QPointF(W - 8, lineY));
    label(QString::number(roundHalfAwayFromZero(value)), QPointF(0, lineY - 6));
  }
  // Load-test bands.
  QColor band = lwColor(kPathBand);
  band.setAlphaF(0.12);
  for (const auto& annotation : run.annotations) {
    if (annotation.kind != PathAnnotation::kLoad) continue;
    // A load test without an end reaches to the window's right edge.
    const DateTime end = annotation.until.value_or(now_);
    if (end < start) continue;
    p.fillRect(QRectF(QPointF(x(annotation.at), 8), QPointF(x(end), b)), band);
  }
  // Hop lines; a lost probe breaks the line and leaves a red tick.
  for (std::size_t i = 0; i < run.hops.size(); ++i) {
    const auto& series = run.hops[i];
    if (!series.hop.address) continue;
    const QPen linePen(pathHopColor(i), 1.5);
    const QPen lossPen(lwColor(kPathLoss), 1.5);
    QPainterPath open;
    bool isOpen = false;
    // Draws the piece gathered so far and empties the path. The pen is set here each time because
    // the loss ticks change it in between.
    auto flush = [&] {
      if (!isOpen) return;
      p.setPen(linePen);
      p.setBrush(Qt::NoBrush);
      p.drawPath(open);
      open = QPainterPath();
      isOpen = false;
    };
    // Answers of 12 and 14 ms, a loss, then 13 and 15 ms give two separate lines with a tick
    // between them, not one line across the gap.
    for (const auto& sample : series.samples) {
      if (sample.at < start) continue;
      const double sx = x(sample.at);
      if (sample.ms) {
        if (isOpen) {
          open.lineTo(sx, y(*sample.ms));
        } else {
          open.moveTo(sx, y(*sample.ms));
          isOpen = true;
        }
      } else {
        flush();
        p.setPen(lossPen);
        p.drawLine(QPointF(sx, b), QPointF(sx, b - 6));
      }
    }
    // The last piece has no loss after it that would draw it.
    flush();
  }
  // Symptom marks.
  for (const auto& annotation : run.annotations) {
    if (annotation.kind != PathAnnotation::kSymptom || annotation.at < start) continue;
    // Drawn after the hop lines, so a mark stays visible where they cross.
    p.setPen(QPen(lwColor(kPathSymptom), 2));
    const double mx = x(annotation.at);
    p.drawLine(QPointF(mx, 8), QPointF(mx, b));
  }
  // Time labels.
  label(formatClock(start.toLocal()), QPointF(36, H - 14));
  label(formatClock(now_.toLocal()), QPointF(W - 42, H - 14));
}

QWidget* buildPathTimeline(const AppLocalizations& s, std::shared_ptr<const PathRun> run,
                           bool compact, DateTime now) {
  // The table and the title read the run before it is moved into the chart; after that `run` is
  // empty. The chart keeps its share for later repaints.
  QWidget* table = pathHopTable(s, *run, compact);
  const QString title = qs(run->target);
  auto* chart = new PathChart(std::move(run), now);
  auto body = column();
  body.add(pathLegend(s)).space(8).add(chart);
  auto* panel = new SurfacePanel(body.widget(), title);
  panel->setObjectName(QStringLiteral("investigate-path-timeline"));
  return new PathTimelineColumns(table, panel);
}

}  // namespace lanternwick

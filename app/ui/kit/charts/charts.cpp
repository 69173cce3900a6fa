/*
 * Draws two charts, latency samples grouped into phases and a timeline of values with bands and
 * events, as custom widgets. In both, a static paint function derives the scale from the data,
 * maps values to pixels and paints in layers, while the widget holds the data and repaints on
 * change. The grid, the series drawing and BandedLatencyChart::yFor are shared. The latency chart
 * also turns the pointer's position into the nearest sample, which it shows as a readout and
 * passes to accessibility tools.
 */
#include "app/ui/kit/charts/charts.h"

#include "app/l10n/number_text.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/text_painting.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace lanternwick {

namespace {

// readout joins its parts with this text and spanLabel cuts labels at it, so phase labels need
// exactly this separator to be shortened.
const QString kSeparator = QStringLiteral(" \u00B7 ");

double finiteOr(double v, double fallback) {
  return std::isfinite(v) ? v : fallback;
}

QString oneDecimalSigned(double v, bool plus) {
  QString text = localeDecimal(v, 1);  // never "-0.0"
  // Tests the formatted text rather than the number, so a sign that is already there is not
  // doubled.
  if (plus && !text.startsWith(QLatin1Char('-'))) text.prepend(QLatin1Char('+'));
  return text;
}

// The whole number, or when that is wider than the room a shorter form in thousands or millions
// ("7.7k", "12k"), so a label never runs off the chart's left edge.
QString axisValueText(double value, double room, const TextStyle& style) {
  // With too little room for "7700" the first try gives "7.7k". For 12000 the one-decimal text
  // "12.0" loses its ".0" and becomes "12k".
  const QString whole = QString::number(std::llround(value));
  if (textWidth(whole, style) <= room) return whole;
  QString shortest = whole;
  // Goes from the most exact form to the coarsest and takes the first that fits, so precision is
  // given up only as far as the room demands.
  for (const auto& [scale, suffix] : {std::pair{1e3, u'k'}, std::pair{1e6, u'M'}}) {
    for (const int decimals : {1, 0}) {
      QString text = QString::number(value / scale, 'f', decimals);
      if (text.endsWith(QStringLiteral(".0"))) text.chop(2);
      text += QChar(suffix);
      if (textWidth(text, style) <= room) return text;
      // When no form fits, the one with the fewest characters is returned; on a tie the earlier,
      // more exact one stays.
      if (text.size() < shortest.size()) shortest = text;
    }
  }
  return shortest;
}

}  // namespace

std::vector<QString> chartValueAxisTexts(double ceiling, int ticks) {
  const TextStyle& axis = LanternwickType::monoAxis();
  // At least one line, which also keeps the divisions by ticks below away from zero.
  ticks = std::max(1, ticks);
  // The fewest decimals that give every line a value of its own above the baseline's 0, so a
  // scale of a few milliseconds or less never reads "1, 0, 0".
  int decimals = 0;
  // A ceiling of 2 with 4 lines gives 0.5, 1, 1.5 and 2. Rounded to whole numbers the first two
  // both read 1, so one decimal is used. Two decimals are the limit and are accepted without a
  // test.
  for (; decimals < 2; ++decimals) {
    const double scale = std::pow(10.0, decimals);
    // Starting at 0 means the lowest line fails the test as well if it would read 0.
    long long previous = 0;
    bool distinct = true;
    for (int i = 1; i <= ticks && distinct; ++i) {
      const long long shown = std::llround(finiteOr(i * ceiling / ticks, 0) * scale);
      distinct = shown > previous;
      previous = shown;
    }
    if (distinct) break;
  }
  std::vector<QString> texts;
  for (int i = 1; i <= ticks; ++i) {
    const double value = finiteOr(i * ceiling / ticks, 0);
    // The room of 24 is the x at which paintGrid right-aligns these labels, so a text that fits
    // starts at or after the chart's left edge. The first text belongs to the lowest line.
    texts.push_back(decimals == 0 ? axisValueText(value, 24, axis)
                                  : localeDecimal(value, decimals));
  }
  return texts;
}

namespace {

// Grid lines with their values at the left, and the baseline along the plot's bottom.
void paintGrid(QPainter& painter, double width, double plotBottom, double ceiling, int ticks) {
  const TextStyle& axis = LanternwickType::monoAxis();
  const double labelHeight = lineBox(axis).height();
  // Callers pass at least 1 for ticks. The label function raises smaller values itself, and the
  // loop below relies on getting one text per line.
  const std::vector<QString> labels = chartValueAxisTexts(ceiling, ticks);
  for (int i = 1; i <= ticks; ++i) {
    const double value = i * ceiling / ticks;
    const double y = BandedLatencyChart::yFor(value, ceiling, plotBottom);
    painter.fillRect(QRectF(kChartGutter, std::round(y), width - kChartGutter, 1),
                     lwColor(LanternwickColors::rule));
    // Labels sit across their line; the topmost is kept inside the chart.
    const double top = std::clamp(y - 6, 0.0, std::max(0.0, plotBottom - labelHeight));
    ChartStyle::text(painter, labels[static_cast<std::size_t>(i - 1)], QPointF(24, top), axis,
                     ChartStyle::Align::right);
  }
  painter.save();
  painter.setPen(ChartStyle::baseline());
  // Half a pixel up, the centre of the 1-pixel pen falls in the middle of the plot's last row and
  // the line stays sharp.
  painter.drawLine(QPointF(kChartGutter, plotBottom - 0.5), QPointF(width, plotBottom - 0.5));
  painter.restore();
}

// The line through the points with the area under it down to the plot's bottom.
void paintSeries(QPainter& painter, const std::vector<QPointF>& line, const QColor& color,
                 double strokeWidth, double plotBottom) {
  // A single point makes no line, so a lone sample without an earlier phase to connect to leaves
  // no stroke here.
  if (line.size() < 2) return;
  QPainterPath stroke(line.front());
  for (size_t i = 1; i < line.size(); ++i) stroke.lineTo(line[i]);
  // The area is a copy, so the edges that close it along the bottom are filled but not stroked.
  QPainterPath area = stroke;
  area.lineTo(line.back().x(), plotBottom);
  area.lineTo(line.front().x(), plotBottom);
  area.closeSubpath();
  painter.fillPath(area, lwTint(color, 0.06));
  painter.strokePath(stroke, ChartStyle::seriesPaint(color, strokeWidth));
}

}  // namespace

// ChartStyle

QPen ChartStyle::seriesPaint(const QColor& color, double width) {
  return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void ChartStyle::dashedLine(QPainter& painter, QPointF start, QPointF end, const QColor& color) {
  const QPointF delta = end - start;
  const double length = std::hypot(delta.x(), delta.y());
  // Equal ends have no direction, and the division below would be by zero.
  if (length <= 0) return;
  const QPointF unit = delta / length;
  painter.save();
  // Flat caps keep each dash at its exact length; other caps would reach into the gaps.
  painter.setPen(QPen(lwTint(color, 0.55), 1.0, Qt::SolidLine, Qt::FlatCap));
  // Dashes of 3 with gaps of 4: a line of length 10 gets dashes from 0 to 3 and from 7 to 10. The
  // last dash is cut at the line's end.
  for (double at = 0; at < length; at += 3 + 4) {
    const double to = std::min(length, at + 3);
    painter.drawLine(start + unit * at, start + unit * to);
  }
  painter.restore();
}

QPen ChartStyle::baseline() {
  return QPen(lwColor(LanternwickColors::borderStrong), 1.0);
}

// The x of position is the text's left edge, its centre or its right edge, depending on align. The
// width is measured after eliding, so a shortened text is still aligned correctly.
void ChartStyle::text(QPainter& painter, const QString& text, QPointF position,
                      const TextStyle& style, Align align, double maxWidth) {
  const QString shown = elideText(text, style, maxWidth);
  if (shown.isEmpty()) return;
  const double width = textWidth(shown, style);
  double x = position.x();
  if (align == Align::right) x -= width;
  if (align == Align::center) x -= width / 2;
  drawTextLine(painter, shown, style, QPointF(x, position.y()));
}

// BandedLatencyChart: geometry

double BandedLatencyChart::niceStep(double x) {
  static constexpr double kSteps[] = {1, 2, 5, 10, 15, 20, 25, 30, 50, 75, 100, 150, 200, 250, 500};
  for (double step : kSteps) {
    if (step >= x) return step;
  }
  return std::ceil(x / 500) * 500;
}

double BandedLatencyChart::ceilingFor(const std::vector<LatencyPhase>& phases,
                                      std::optional<double> reference, int tickCount) {
  // The step is rounded, not the ceiling, so that each grid line falls on a round value. A maximum
  // of 87 with 4 lines is 21.75 a line, which becomes 25 and a ceiling of 100.
  const int ticks = std::max(1, tickCount);
  double m = reference ? finiteOr(*reference, 0) : 0;
  for (const LatencyPhase& phase : phases) {
    for (double s : phase.samples) {
      if (std::isfinite(s)) m = std::max(m, s);
    }
  }
  if (m > 0) return niceStep(m / ticks) * ticks;
  // Without a positive finite value the chart still gets a scale, so an empty one shows its grid.
  return 120;
}

std::vector<BandedLatencyChart::PhaseSpan> BandedLatencyChart::spans(
    const std::vector<LatencyPhase>& phases, double width) {
  std::vector<PhaseSpan> result;
  double total = 0;
  std::vector<double> weights;
  for (const LatencyPhase& phase : phases) {
    // A pending phase has a set weight of 12, and a finished one counts its samples but at least
    // 1. The total can thus be zero only for an empty list, which returns below before the
    // division by the phase count.
    const double w =
        phase.pending ? 12.0 : std::max<double>(1.0, static_cast<double>(phase.samples.size()));
    weights.push_back(w);
    total += w;
  }
  if (total <= 0) return result;
  const double plotWidth = std::max(0.0, width - kChartGutter);
  // A phase with few samples still gets room for its name and figure: at least 15 % of the
  // plot (less when there are more than six phases), and, where the plot is wide enough for
  // every label at once, as much as its whole label takes (the languages' names are longer than
  // a sample count can pay for). The others share the rest by weight.
  const double least = std::min(0.15, 0.9 / static_cast<double>(phases.size()));
  std::vector<double> floors(phases.size(), least);
  if (plotWidth > 0) {
    std::vector<double> wanted;
    double sum = 0;
    for (const LatencyPhase& phase : phases) {
      // spanLabel needs the label's width plus 8, so the 10 added here leaves 2 pixels to spare.
      const double room = textWidth(phase.label, LanternwickType::monoLabel()) + 10;
      wanted.push_back(std::max(least, room / plotWidth));
      sum += wanted.back();
    }
    // All or nothing: if the labels do not fit together, each phase goes back to the common floor.
    if (sum <= 1.0) floors = std::move(wanted);
  }
  // Phases below their floor are raised to it; raising them leaves less for the others, so any
  // that then falls below its own floor is raised too.
  std::vector<bool> atFloor(weights.size(), false);
  for (std::size_t i = 0; i < weights.size(); ++i) atFloor[i] = weights[i] / total < floors[i];
  std::vector<double> fractions(weights.size(), 0.0);
  // Each further round raises at least one more phase, so the passes cannot exceed the number of
  // phases plus one.
  for (std::size_t round = 0; round <= weights.size(); ++round) {
    double raised = 0;
    double rest = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
      if (atFloor[i])
        raised += floors[i];
      else
        rest += weights[i];
    }
    bool more = false;
    for (std::size_t i = 0; i < weights.size(); ++i) {
      // A pending phase beside one of 188 samples has 12 of 200, or 0.06. With floors of 0.15 it
      // is raised to 0.15, and the other takes the remaining 0.85.
      fractions[i] = atFloor[i] ? floors[i] : (rest > 0 ? weights[i] / rest * (1.0 - raised) : 0.0);
      if (!atFloor[i] && fractions[i] < floors[i]) {
        atFloor[i] = true;
        more = true;
      }
    }
    if (!more) break;
  }
  // Every phase at its floor: they share the whole plot in that proportion.
  double filled = 0;
  for (const double f : fractions) filled += f;
  if (filled > 0 && std::all_of(atFloor.begin(), atFloor.end(), [](bool b) { return b; })) {
    for (double& f : fractions) f /= filled;
  }
  // Each span starts where the one before ended, so the spans cover the plot from the gutter to
  // the right edge without gaps.
  double left = kChartGutter;
  for (size_t i = 0; i < phases.size(); ++i) {
    const double w = fractions[i] * plotWidth;
    result.push_back({static_cast<int>(i), left, w});
    left += w;
  }
  return result;
}

// Maps 0 to the plot's bottom and the ceiling to 0, as y grows downwards: 25 of 100 in a plot 200
// high gives 150. Values outside the scale are held at its edge, and non-finite ones are drawn at
// 0.
double BandedLatencyChart::yFor(double value, double ceiling, double plotBottom) {
  if (ceiling <= 0) return plotBottom;
  const double v = std::clamp(finiteOr(value, 0), 0.0, ceiling);
  return plotBottom - v / ceiling * plotBottom;
}

// Tries the whole label, then only the part after its last separator, and otherwise gives none. A
// span under 74 pixels stays without a label even if a short text would fit.
std::optional<QString> BandedLatencyChart::spanLabel(const QString& label, double spanWidth) {
  if (spanWidth < 74) return std::nullopt;
  const TextStyle& style = LanternwickType::monoLabel();
  const double room = spanWidth - 8;
  if (textWidth(label, style) <= room) return label;
  const qsizetype cut = label.lastIndexOf(kSeparator);
  if (cut < 0) return std::nullopt;
  const QString tail = label.mid(cut + kSeparator.size());
  if (textWidth(tail, style) <= room) return tail;
  return std::nullopt;
}

std::optional<BandedLatencyChart::Inspection> BandedLatencyChart::inspect(
    const std::vector<LatencyPhase>& phases, double width, double pointerX) {
  // This early return also guarantees that the clamp below gets a lower bound that is not above
  // the upper one.
  if (width <= kChartGutter) return std::nullopt;
  const std::vector<PhaseSpan> all = spans(phases, width);
  if (all.empty()) return std::nullopt;
  const double x = std::clamp(pointerX, kChartGutter, width);
  for (const PhaseSpan& span : all) {
    const LatencyPhase& phase = phases[span.phase];
    // Over a phase without samples nothing is found. On the border of two phases with samples, the
    // left one wins because the search stops at the first match.
    if (phase.samples.empty() || x < span.left || x > span.right()) continue;
    const int n = static_cast<int>(phase.samples.size());
    Inspection found;
    found.phase = span.phase;
    // With one sample the division by n - 1 would be by zero, and in a span without width there is
    // no position to compare.
    if (n == 1 || span.width <= 0) {
      found.sample = 0;
      found.x = span.left;
    } else {
      // Picks the sample nearest to the pointer. With 5 samples over 200 pixels, an offset of 120
      // gives 120 / 200 * 4 = 2.4, so index 2, and the marker snaps to the offset of 100.
      found.sample = std::clamp(
          static_cast<int>(std::lround((x - span.left) / span.width * (n - 1))), 0, n - 1);
      found.x = span.left + span.width * found.sample / (n - 1);
    }
    found.value = phase.samples[found.sample];
    return found;
  }
  return std::nullopt;
}

QString BandedLatencyChart::readout(const LatencyPhase& phase, int sample, double value,
                                    std::optional<double> reference,
                                    const QString& unitMilliseconds) {
  const QString unit = QLatin1Char(' ') + unitMilliseconds;
  // Samples are counted from 1 for the reader. Index 2 with a value of 42 and a reference of 37
  // reads "#3: 42.0 ms", followed by a difference of +5.0 ms, if the unit is "ms".
  QString text = phase.label + kSeparator + QLatin1Char('#') + QString::number(sample + 1) +
                 QStringLiteral(": ") + oneDecimalSigned(value, false) + unit;
  if (reference) {
    const double delta = value - *reference;
    text += kSeparator + QStringLiteral("\u0394 ") + oneDecimalSigned(delta, delta >= 0) + unit;
  }
  return text;
}

// BandedLatencyChart: painting

void BandedLatencyChart::paint(QPainter& painter, const Data& data, QSizeF size) {
  const double width = size.width();
  const double plotBottom = size.height() - kChartLabelStrip;
  const int ticks = std::max(1, data.tickCount);
  // The ceiling and the spans are computed from the data by the same functions that inspect and
  // setData use, which keeps the drawing and the pointer's choice aligned.
  const double ceiling = ceilingFor(data.phases, data.reference, ticks);
  if (width <= kChartGutter || plotBottom <= 0 || ceiling <= 0) return;

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  paintGrid(painter, width, plotBottom, ceiling, ticks);

  const std::vector<PhaseSpan> all = spans(data.phases, width);
  for (const PhaseSpan& span : all) {
    const LatencyPhase& phase = data.phases[span.phase];
    // A pending phase keeps its span and its label but gets no tinted band.
    if (phase.pending) continue;
    painter.fillRect(QRectF(span.left, 0, span.width, plotBottom),
                     lwTint(phase.color, phase.bandOpacity));
    painter.fillRect(QRectF(span.left, 0, 1, plotBottom), lwTint(phase.color, 0.35));
  }

  // A missing, zero or negative reference has no line, and a NaN or infinite one fails these
  // comparisons too.
  if (data.reference && *data.reference > 0 && *data.reference <= ceiling) {
    // On a pixel row's centre, so the 1-pixel dashes stay crisp.
    const double y = std::floor(yFor(*data.reference, ceiling, plotBottom)) + 0.5;
    ChartStyle::dashedLine(painter, QPointF(kChartGutter, y), QPointF(width, y),
                           data.referenceColor);
  }

  std::optional<QPointF> previous;
  const LatencyPhase* newestPhase = nullptr;
  for (const PhaseSpan& span : all) {
    const LatencyPhase& phase = data.phases[span.phase];
    const int n = static_cast<int>(phase.samples.size());
    if (n == 0) continue;
    std::vector<QPointF> line;
    // Starting with the last point of the phase before joins the phases into one line; the
    // connecting piece has the colour of the later phase. Phases without samples are bridged.
    if (previous) line.push_back(*previous);
    for (int k = 0; k < n; ++k) {
      // These positions match those in inspect: a lone sample sits at the span's left edge,
      // several spread from edge to edge.
      const double x = n == 1 ? span.left : span.left + k * span.width / (n - 1);
      line.emplace_back(x, yFor(phase.samples[k], ceiling, plotBottom));
    }
    paintSeries(painter, line, phase.color, 1.8, plotBottom);
    previous = line.back();
    newestPhase = &phase;
  }

  // Marks the last drawn sample with a vertical line, a pale halo and a solid dot, in the colour
  // of the phase it belongs to.
  if (data.showLiveMarker && previous && newestPhase) {
    const QColor color = newestPhase->color;
    painter.fillRect(QRectF(previous->x() - 0.5, 0, 1, plotBottom), lwTint(color, 0.35));
    painter.setPen(Qt::NoPen);
    painter.setBrush(lwTint(color, 0.18));
    painter.drawEllipse(*previous, 8, 8);
    painter.setBrush(color);
    painter.drawEllipse(*previous, 4, 4);
  }

  for (const PhaseSpan& span : all) {
    const LatencyPhase& phase = data.phases[span.phase];
    const std::optional<QString> label = spanLabel(phase.label, span.width);
    if (!label) continue;
    const TextStyle style = LanternwickType::monoLabel().withColor(
        phase.pending ? lwColor(LanternwickColors::border) : phase.color);
    // Passes the limit that spanLabel measured against, so a label it accepted is not elided here.
    ChartStyle::text(painter, *label, QPointF(span.left + 6, plotBottom + 4), style,
                     ChartStyle::Align::left, span.width - 8);
  }
  painter.restore();
}

// BandedLatencyChart: widget

BandedLatencyChart::BandedLatencyChart(Data data, QWidget* parent)
    : QWidget(parent), data_(std::move(data)) {
  setFixedHeight(std::max(0, data_.height));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Without tracking, move events would arrive only while a button is held, and hovering would
  // select nothing.
  setMouseTracking(true);
  setCursor(Qt::CrossCursor);
  if (data_.semanticLabel) setAccessibleName(*data_.semanticLabel);
}

void BandedLatencyChart::setData(Data data) {
  // Compares the new data with the old while both exist; the move below replaces the old.
  const bool repaint = ceilingFor(data.phases, data.reference, data.tickCount) !=
                           ceilingFor(data_.phases, data_.reference, data_.tickCount) ||
                       data.reference != data_.reference ||
                       data.showLiveMarker != data_.showLiveMarker ||
                       data.tickCount != data_.tickCount || data.phases != data_.phases ||
                       data.referenceColor != data_.referenceColor;
  if (data.height != data_.height) setFixedHeight(std::max(0, data.height));
  setAccessibleName(data.semanticLabel.value_or(QString()));
  data_ = std::move(data);
  if (repaint) {
    update();
    // The pointer may rest on the chart while samples arrive, so the readout is renewed. This must
    // follow the assignment, as announce reads data_.
    announce();
  }
}

void BandedLatencyChart::setPointerX(std::optional<double> x) {
  // A repeated position costs neither a repaint nor an announcement.
  if (x == pointerX_) return;
  pointerX_ = x;
  update();
  announce();
}

// Worked out anew from the stored pointer position and the current data and width, so no sample
// index can go stale when either changes.
std::optional<BandedLatencyChart::Inspection> BandedLatencyChart::inspection() const {
  if (!pointerX_) return std::nullopt;
  return inspect(data_.phases, width(), *pointerX_);
}

// The painted glyph and the tooltip area both use this square, so they stay in the same corner.
QRectF BandedLatencyChart::hintRect() const {
  return QRectF(width() - 18, 0, 18, 18);
}

QSize BandedLatencyChart::sizeHint() const {
  return {480, data_.height};
}

// A minimum width of 0 lets a narrow layout shrink the chart below its preferred 480 pixels.
QSize BandedLatencyChart::minimumSizeHint() const {
  return {0, data_.height};
}

void BandedLatencyChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, data_, size());
  // Drawn after the chart so that the marker line and the readout lie on top of it.
  paintInspection(painter);
}

void BandedLatencyChart::paintInspection(QPainter& painter) const {
  const std::optional<Inspection> chosen = inspection();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (!chosen) {
    // A disc of the panel's fill keeps the glyph readable over the series.
    painter.setPen(Qt::NoPen);
    painter.setBrush(lwTint(LanternwickColors::surface, 0.85));
    painter.drawEllipse(hintRect());
    paintGlyph(painter, KitGlyph::touchHint, hintRect(), lwColor(LanternwickColors::textFaint));
    painter.restore();
    return;
  }
  const LatencyPhase& phase = data_.phases[chosen->phase];
  const double x = std::clamp(chosen->x, 0.0, std::max(0.0, width() - 1.0));
  painter.fillRect(QRectF(std::floor(x), 0, 1, std::max(0, height() - 16)), phase.color);

  const TextStyle style = AppTheme::shared().textTheme.bodySmall;
  const QString text =
      readout(phase, chosen->sample, chosen->value, data_.reference, data_.unitMilliseconds);
  const double boxWidth = width() - kChartGutter;
  const double boxHeight = lineBox(style).height() + 12;
  // The filled box comes after the marker line and hides its upper end, which keeps the readout
  // legible.
  painter.fillRect(QRectF(kChartGutter, 0, boxWidth, boxHeight),
                   lwColor(LanternwickColors::surface));
  drawTextLine(painter, text, style, QPointF(kChartGutter + 6, 6), boxWidth - 12);
  painter.restore();
}

void BandedLatencyChart::announce() {
  const std::optional<Inspection> chosen = inspection();
  const QString text = chosen ? readout(data_.phases[chosen->phase], chosen->sample, chosen->value,
                                        data_.reference, data_.unitMilliseconds)
                              : QString();
  // Small moves often stay on the same sample and give the same text, so they are not announced
  // again.
  if (text == announced_) return;
  announced_ = text;
  setAccessibleDescription(text.isEmpty() ? data_.hintText : text);
  // The event is built only when something is listening for accessibility changes.
  if (QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
  }
}

void BandedLatencyChart::mouseMoveEvent(QMouseEvent* event) {
  setPointerX(event->position().x());
  QWidget::mouseMoveEvent(event);
}

void BandedLatencyChart::mousePressEvent(QMouseEvent* event) {
  // A press can arrive without a move before it, so it selects a sample by itself.
  setPointerX(event->position().x());
  QWidget::mousePressEvent(event);
}

void BandedLatencyChart::leaveEvent(QEvent* event) {
  // Clearing the position ends the inspection and brings the hint glyph back.
  setPointerX(std::nullopt);
  QWidget::leaveEvent(event);
}

bool BandedLatencyChart::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // The hint belongs to the glyph, so it is offered only while the glyph is painted, that is,
    // with no sample selected.
    if (!inspection() && hintRect().contains(help->pos()) && !data_.hintText.isEmpty()) {
      QToolTip::showText(help->globalPos(), data_.hintText, this, hintRect().toRect());
    } else {
      QToolTip::hideText();
      // An ignored tooltip event can go on to the parent widget, which may have a tip of its own.
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

// TimelineChart

double TimelineChart::ceilingFor(const std::vector<double>& values,
                                 const std::vector<TimelineEvent>& events) {
  double m = 0;
  for (double v : values) {
    if (std::isfinite(v)) m = std::max(m, v);
  }
  for (const TimelineEvent& e : events) {
    if (std::isfinite(e.value)) m = std::max(m, e.value);
  }
  // Leaves 15 % of headroom, so a peak of 200 gives a ceiling of 230 and does not touch the top.
  // With nothing positive and finite the scale is 100.
  return m > 0 ? m * 1.15 : 100;
}

void TimelineChart::paint(QPainter& painter, const Data& data, QSizeF size) {
  const double width = size.width();
  const double plotWidth = width - kChartGutter;
  // The strip under the plot is reserved only when there are axis labels; otherwise the plot takes
  // the full height.
  const double plotBottom = size.height() - (data.axisLabels.empty() ? 0 : kChartLabelStrip);
  const double ceiling = ceilingFor(data.values, data.events);
  if (plotWidth <= 0 || plotBottom <= 0 || ceiling <= 0) return;

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  paintGrid(painter, width, plotBottom, ceiling, std::max(1, data.tickCount));

  for (const TimelineBand& band : data.bands) {
    const double left = kChartGutter + std::clamp(finiteOr(band.start, 0), 0.0, 1.0) * plotWidth;
    // Start and end are fractions of the plot's width. An end at or before the start still gives a
    // band 1 pixel wide, so a very short one remains visible.
    const double right =
        std::max(kChartGutter + std::clamp(finiteOr(band.end, 0), 0.0, 1.0) * plotWidth, left + 1);
    painter.fillRect(QRectF(left, 0, right - left, plotBottom), lwTint(band.color, 0.10));
    painter.fillRect(QRectF(left, 0, 1, plotBottom), lwTint(band.color, 0.45));
  }

  const int n = static_cast<int>(data.values.size());
  // One value cannot form a line, so it becomes a dot in the middle of the plot.
  if (n == 1) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(data.lineColor);
    painter.drawEllipse(QPointF(kChartGutter + plotWidth / 2,
                                BandedLatencyChart::yFor(data.values[0], ceiling, plotBottom)),
                        3.5, 3.5);
  } else if (n >= 2) {
    std::vector<QPointF> line;
    line.reserve(n);
    for (int i = 0; i < n; ++i) {
      // Values are spaced evenly by index: five values over 400 pixels lie 100 apart.
      line.emplace_back(kChartGutter + i * plotWidth / (n - 1),
                        BandedLatencyChart::yFor(data.values[i], ceiling, plotBottom));
    }
    paintSeries(painter, line, data.lineColor, 1.6, plotBottom);
  }

  painter.setPen(Qt::NoPen);
  // Events have a position of their own between 0 and 1, independent of the number of values, and
  // are painted over the series.
  for (const TimelineEvent& e : data.events) {
    painter.setBrush(e.color);
    painter.drawEllipse(
        QPointF(kChartGutter + std::clamp(finiteOr(e.position, 0), 0.0, 1.0) * plotWidth,
                BandedLatencyChart::yFor(e.value, ceiling, plotBottom)),
        3.5, 3.5);
  }

  const int labels = static_cast<int>(data.axisLabels.size());
  for (int i = 0; i < labels; ++i) {
    // The outer labels are aligned inwards so they stay within the plot and the others are centred
    // on their place. Three labels sit at 0, 0.5 and 1; a single one goes to the left.
    const double fraction = labels == 1 ? 0.0 : static_cast<double>(i) / (labels - 1);
    const ChartStyle::Align align = i == 0            ? ChartStyle::Align::left
                                    : i == labels - 1 ? ChartStyle::Align::right
                                                      : ChartStyle::Align::center;
    ChartStyle::text(painter, data.axisLabels[i],
                     QPointF(kChartGutter + fraction * plotWidth, plotBottom + 4),
                     LanternwickType::monoAxis(), align, 90);
  }
  painter.restore();
}

TimelineChart::TimelineChart(Data data, QWidget* parent) : QWidget(parent), data_(std::move(data)) {
  setFixedHeight(std::max(0, data_.height));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TimelineChart::setData(Data data) {
  // Must run before the move below, as it compares the shown data with the new.
  const bool repaint =
      ceilingFor(data.values, data.events) != ceilingFor(data_.values, data_.events) ||
      data.lineColor != data_.lineColor || data.values != data_.values ||
      data.bands != data_.bands || data.events != data_.events ||
      data.axisLabels != data_.axisLabels || data.tickCount != data_.tickCount;
  if (data.height != data_.height) setFixedHeight(std::max(0, data.height));
  data_ = std::move(data);
  if (repaint) update();
}

QSize TimelineChart::sizeHint() const {
  return {480, data_.height};
}

QSize TimelineChart::minimumSizeHint() const {
  return {0, data_.height};
}

void TimelineChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, data_, size());
}

}  // namespace lanternwick

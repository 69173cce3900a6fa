/*
 * Builds one metric as a vertical stack and paints its figure. The MetricColumn constructor does
 * all the building: label, figure or em dash, optional sparkline, interpretation, with fixed gaps
 * between them. MetricFigure draws its own text instead of using child widgets. Its size hints and
 * paintEvent take their styles from valueStyle and unitStyle and their height from the same line
 * box, so measured and painted text agree.
 */
#include "app/ui/kit/surfaces/metric_column.h"

#include "app/ui/kit/charts/sparkline.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"
#include "app/ui/kit/text_painting.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace lanternwick {

namespace {
constexpr double kUnitGap = 4;
}

MetricFigure::MetricFigure(QString value, QString unit, std::optional<QColor> color,
                           QWidget* parent)
    : QWidget(parent), value_(std::move(value)), unit_(std::move(unit)), color_(std::move(color)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(unit_.isEmpty() ? value_ : value_ + QLatin1Char(' ') + unit_);
}

TextStyle MetricFigure::valueStyle() const {
  const TextStyle& figure = LanternwickType::figure();
  return color_ ? figure.withColor(*color_) : figure;
}

// With a series colour the unit takes the same colour at 0.75, so it stays quieter than the value.
TextStyle MetricFigure::unitStyle() const {
  const TextStyle& unit = LanternwickType::unitSuffix();
  return color_ ? unit.withColor(lwTint(*color_, 0.75)) : unit;
}

QSize MetricFigure::sizeHint() const {
  std::vector<TextRun> runs{{value_, valueStyle()}};
  double width = runsWidth(runs);
  if (!unit_.isEmpty()) width += kUnitGap + textWidth(unit_, unitStyle());
  // The unit joins the runs after the width is taken, because its width was added by hand with the
  // gap. Here it counts towards the line's height alone.
  runs.push_back({unit_, unitStyle()});
  return {static_cast<int>(std::ceil(width)) + 1,
          static_cast<int>(std::ceil(runsLineBox(runs).height()))};
}

QSize MetricFigure::minimumSizeHint() const {
  // The figure may shrink to 32 pixels, as paintEvent cuts the value; a shorter figure asks for no
  // more than its full width.
  return {std::min(sizeHint().width(), 32), sizeHint().height()};
}

void MetricFigure::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const TextStyle value = valueStyle();
  const TextStyle unit = unitStyle();
  const LineBox box = runsLineBox({{value_, value}, {unit_, unit}});
  const double baseline = box.ascent;
  // In a 100-pixel widget a 20-pixel unit and the gap of 4 leave the value 76 pixels.
  const double unitWidth = unit_.isEmpty() ? 0 : textWidth(unit_, unit);
  // The unit keeps its room; the value gives way and is cut first.
  const double valueRoom = std::max(0.0, width() - (unit_.isEmpty() ? 0 : kUnitGap + unitWidth));
  double x = 0;
  const QString shownValue = elideText(value_, value, valueRoom);
  drawRuns(painter, {{shownValue, value}}, x, baseline, valueRoom);
  // Advances by the width of the text as cut, so the unit follows what is shown and not the end of
  // the value's room.
  x += textWidth(shownValue, value);
  if (!unit_.isEmpty()) drawRuns(painter, {{unit_, unit}}, x + kUnitGap, baseline, unitWidth + 1);
}

MetricColumn::MetricColumn(MetricColumnData data, QWidget* parent)
    : QWidget(parent), data_(std::move(data)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  const TextStyle labelStyle = LanternwickType::monoLabel().withColor(
      data_.color ? lwTint(*data_.color, 0.9) : lwColor(LanternwickColors::textMuted));
  label_ = new StyledText(data_.label.toUpper(), labelStyle);
  label_->setMaxLines(2);
  column->addWidget(label_);
  column->addSpacing(7);

  if (data_.value) {
    figure_ = new MetricFigure(*data_.value, data_.unit.value_or(QString()), data_.color);
  } else {
    figure_ = new EmDashFigure;
  }
  column->addWidget(figure_);

  // Without a value or with fewer than 2 points sparkline_ stays null, so callers of sparkline()
  // must expect that.
  if (data_.value && data_.sparklineValues.size() >= 2) {
    column->addSpacing(8);
    Sparkline::Data spark;
    spark.values = data_.sparklineValues;
    spark.color =
        data_.sparklineColor.value_or(data_.color.value_or(lwColor(LanternwickColors::textFaint)));
    spark.strokeWidth = 1.5;
    spark.opacity = 0.85;
    sparkline_ = new Sparkline(std::move(spark));
    column->addWidget(sparkline_);
  }

  column->addSpacing(7);
  column->addWidget(new StyledText(shownInterpretation(), LanternwickType::interpretation()));
  // Takes up spare height at the bottom, so the content stays at the top when the column is taller
  // than it needs.
  column->addStretch(1);
}

QString MetricColumn::shownInterpretation() const {
  if (!data_.value && data_.notMeasuredInterpretation) return *data_.notMeasuredInterpretation;
  return data_.interpretation;
}

}  // namespace lanternwick

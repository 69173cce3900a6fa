/*
 * Turns a list of values into a single antialiased polyline scaled to the widget's box. The
 * widget's paint event calls the static paint, which gets its vertices from points and draws
 * nothing when that returns none. Colour, stroke, opacity and optional width all live in data_, so
 * a change has to go through setData to reach both the geometry and the screen.
 */
#include "app/ui/kit/charts/sparkline.h"

#include "app/ui/kit/charts/charts.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace lanternwick {

std::vector<QPointF> Sparkline::points(const std::vector<double>& values, QSizeF size,
                                       double strokeWidth) {
  std::vector<QPointF> result;
  const int n = static_cast<int>(values.size());
  if (n < 2 || size.width() <= 0 || size.height() <= 0) return result;
  double lo = 0, hi = 0;
  bool any = false;
  // The range comes from finite values only, since one NaN or infinity would spoil the scale for
  // the whole line.
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
  const double range = hi - lo;
  const double usable = size.height() - strokeWidth;
  result.reserve(n);
  for (int i = 0; i < n; ++i) {
    // A non-finite value keeps its place in time but is drawn at the minimum.
    const double v = std::isfinite(values[i]) ? values[i] : lo;
    // A flat series sits at mid-height, which also avoids dividing by zero.
    const double f = range < 1e-9 ? 0.5 : (v - lo) / range;
    // Half a stroke stays free at each edge: with height 22 and stroke 1.5, the maximum lands at y
    // 0.75 and the minimum at 21.25.
    result.emplace_back(size.width() / (n - 1) * i, (1 - f) * usable + strokeWidth / 2);
  }
  return result;
}

void Sparkline::paint(QPainter& painter, const Data& data, QSizeF size) {
  const std::vector<QPointF> line = points(data.values, size, data.strokeWidth);
  if (line.empty()) return;
  QPainterPath path(line.front());
  for (size_t i = 1; i < line.size(); ++i) path.lineTo(line[i]);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(ChartStyle::seriesPaint(lwTint(data.color, data.color.alphaF() * data.opacity),
                                         data.strokeWidth));
  painter.drawPath(path);
  painter.restore();
}

Sparkline::Sparkline(Data data, QWidget* parent) : QWidget(parent), data_(std::move(data)) {
  setFixedHeight(kHeight);
  if (data_.width) {
    setFixedWidth(*data_.width);
  } else {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Sparkline::setData(Data data) {
  // Compared before the move below replaces the old data.
  const bool same = data.color == data_.color && data.strokeWidth == data_.strokeWidth &&
                    data.opacity == data_.opacity && data.values == data_.values &&
                    data.width == data_.width;
  if (data.width != data_.width) {
    if (data.width) {
      setFixedWidth(*data.width);
    } else {
      // A fixed width pins both minimum and maximum, so both must be released before the widget
      // can expand again.
      setMinimumWidth(0);
      setMaximumWidth(QWIDGETSIZE_MAX);
      setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
  }
  data_ = std::move(data);
  if (!same) update();
}

QSize Sparkline::sizeHint() const {
  return {data_.width.value_or(120), kHeight};
}

void Sparkline::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, data_, size());
}

}  // namespace lanternwick

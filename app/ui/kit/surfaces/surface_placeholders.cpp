#include "app/ui/kit/surfaces/surface_placeholders.h"

#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/text_painting.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace lanternwick {

namespace {

void drawCentredDash(QPainter& painter, const QRectF& box, const TextStyle& style) {
  const QString dash = emDash();
  const LineBox line = lineBox(style);
  const double width = textWidth(dash, style);
  // The text is placed by its top-left corner, so half the text width and half the line box are
  // taken off the centre.
  drawTextLine(painter, dash, style,
               QPointF(box.center().x() - width / 2, box.center().y() - line.height() / 2));
}

}  // namespace

EmDashFigure::EmDashFigure(QWidget* parent)
    : StyledText(emDash(), LanternwickType::figure().withColor(LanternwickColors::border), parent) {
  setMaxLines(1);
}

DashedPlaceholder::DashedPlaceholder(int height, QWidget* parent)
    : QWidget(parent), height_(std::max(0, height)) {
  setFixedHeight(height_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The dash is only painted, not held by a child widget, so the name is what assistive tools can
  // read.
  setAccessibleName(placeholderText());
}

QString DashedPlaceholder::placeholderText() const {
  return emDash();
}

std::vector<std::pair<double, double>> DashedPlaceholder::dashes(double length) {
  std::vector<std::pair<double, double>> result;
  // The last dash is cut at the edge's end: a length of 10 gives 0 to 4 and 8 to 10. A length of 0
  // gives none.
  for (double at = 0; at < length; at += 8) result.emplace_back(at, std::min(length, at + 4));
  return result;
}

void DashedPlaceholder::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), lwColor(LanternwickColors::inset));
  const QColor border = lwColor(LanternwickColors::border);
  const double w = width(), h = height();
  // Clockwise from the top-left corner: top, right, bottom, left; drawn as 1-pixel rectangles
  // just inside the box.
  for (const auto& [from, to] : dashes(w)) painter.fillRect(QRectF(from, 0, to - from, 1), border);
  for (const auto& [from, to] : dashes(h)) {
    painter.fillRect(QRectF(w - 1, from, 1, to - from), border);
  }
  // The bottom runs from right to left, so offsets count back from the right edge: at width 10 the
  // dashes cover 6 to 10 and 0 to 2. The left edge is mirrored upwards in the same way.
  for (const auto& [from, to] : dashes(w)) {
    painter.fillRect(QRectF(w - to, h - 1, to - from, 1), border);
  }
  for (const auto& [from, to] : dashes(h))
    painter.fillRect(QRectF(0, h - to, 1, to - from), border);
  painter.setRenderHint(QPainter::TextAntialiasing);
  drawCentredDash(painter, rect(), LanternwickType::figure().withColor(border));
}

DashedPlaceholderRow::DashedPlaceholderRow(int height, QWidget* parent)
    : QWidget(parent), height_(std::max(0, height)) {
  setFixedHeight(height_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(emDash());
}

void DashedPlaceholderRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), LanternwickSpacing::radiusSmall,
                     LanternwickSpacing::radiusSmall);
  painter.fillPath(box, lwColor(LanternwickColors::inset));
  painter.setPen(QPen(lwColor(LanternwickColors::border), 1));
  painter.drawPath(box);
  drawCentredDash(painter, rect(),
                  LanternwickType::figureCompact().withColor(LanternwickColors::border));
}

TrackBar::TrackBar(double fraction, QColor color, int height, QColor trackColor, QWidget* parent)
    : QWidget(parent),
      fraction_(fraction),
      color_(std::move(color)),
      height_(std::max(1, height)),
      trackColor_(std::move(trackColor)) {
  setFixedHeight(height_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Keeps the value as given, so fraction() can return one outside 0 to 1; the limits apply only
// when painting.
void TrackBar::setFraction(double fraction) {
  if (fraction == fraction_) return;
  fraction_ = fraction;
  update();
}

void TrackBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double radius = height() / 2.0;
  painter.setBrush(trackColor_);
  painter.drawRoundedRect(QRectF(rect()), radius, radius);
  // NaN and both infinities count as 0 and leave the bare track, while a finite 1.5 fills the bar.
  const double f = std::isfinite(fraction_) ? std::clamp(fraction_, 0.0, 1.0) : 0.0;
  if (f > 0) {
    painter.setBrush(color_);
    painter.drawRoundedRect(QRectF(0, 0, width() * f, height()), radius, radius);
  }
}

}  // namespace lanternwick

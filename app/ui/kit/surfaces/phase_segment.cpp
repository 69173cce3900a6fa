/*
 * Paints one phase as a bar with a label below it and works out the height the label needs. The
 * size hints, heightForWidth and paintEvent share labelStyle and the two spacing constants, so a
 * height granted from heightForWidth has room for the lines it counted. The fill method is static
 * and free of painting, so the bar's geometry can be asked for without a widget.
 */
#include "app/ui/kit/surfaces/phase_segment.h"

#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/text_painting.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace lanternwick {

namespace {

constexpr double kBar = 3;
constexpr double kLabelGap = 8;

TextStyle labelStyle(const TestPhase& phase) {
  return LanternwickType::monoLabel().withColor(phase.state == TestPhaseState::pending
                                                    ? LanternwickColors::textFaint
                                                    : LanternwickColors::textPrimary);
}

// How many label lines a segment of this height has room for.
int phaseSegmentLinesIn(double height, const TextStyle& style) {
  // The 0.01 makes up for a quotient that floating-point error leaves just under a whole number,
  // such as 1.9999 for two lines. One line is the least, even when the height is too small for it.
  return std::max(1, static_cast<int>(
                         std::floor((height - kBar - kLabelGap) / lineBox(style).height() + 0.01)));
}

}  // namespace

PhaseSegment::PhaseSegment(TestPhase phase, QWidget* parent)
    : QWidget(parent), phase_(std::move(phase)) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(phase_.label);
  // The label is cut to the segment's width; the whole of it is one hover away.
  setToolTip(phase_.label);
}

void PhaseSegment::setPhase(TestPhase phase) {
  phase_ = std::move(phase);
  setAccessibleName(phase_.label);
  setToolTip(phase_.label);
  update();
}

std::pair<double, double> PhaseSegment::fill(const TestPhase& phase, double barWidth) {
  switch (phase.state) {
    case TestPhaseState::done:
      return {0, barWidth};
    case TestPhaseState::active: {
      // The finite check comes first because clamp would pass a NaN through. A progress of 1.4
      // counts as 1.
      const double f = std::isfinite(phase.progress) ? std::clamp(phase.progress, 0.0, 1.0) : 0.0;
      const double width = barWidth * f;
      // A 200-pixel bar at progress 0.25 gets a fill 50 wide starting at 75, so it grows from the
      // middle to both sides.
      return {(barWidth - width) / 2, width};
    }
    case TestPhaseState::pending:
      break;
  }
  // A zero width tells paintEvent to leave the track bare.
  return {0, 0};
}

QSize PhaseSegment::sizeHint() const {
  // The label whole on one line.
  const TextStyle style = labelStyle(phase_);
  return {static_cast<int>(std::ceil(textWidth(phase_.label, style))) + 1,
          static_cast<int>(std::ceil(kBar + kLabelGap + lineBox(style).height()))};
}

QSize PhaseSegment::minimumSizeHint() const {
  return {24, sizeHint().height()};
}

int PhaseSegment::heightForWidth(int width) const {
  // A segment narrower than its label grows for the lines the label needs there.
  const TextStyle style = labelStyle(phase_);
  // An empty label still keeps the height of one line, and a width of zero or less is measured as
  // 1.
  const int lines = std::max(1, measureText(phase_.label, style, std::max(width, 1)).lineCount);
  return static_cast<int>(std::ceil(kBar + kLabelGap + lines * lineBox(style).height()));
}

bool PhaseSegment::labelCut() const {
  const TextStyle style = labelStyle(phase_);
  // Uses the same style, width and line limit as paintEvent, so the answer fits what is drawn.
  return measureText(phase_.label, style, width(), phaseSegmentLinesIn(height(), style)).truncated;
}

void PhaseSegment::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double radius = LanternwickSpacing::radiusSegment;
  painter.setBrush(lwColor(LanternwickColors::track));
  painter.drawRoundedRect(QRectF(0, 0, width(), kBar), radius, radius);
  const auto [left, w] = fill(phase_, width());
  if (w > 0) {
    painter.setBrush(phase_.color);
    painter.drawRoundedRect(QRectF(left, 0, w, kBar), radius, radius);
  }
  const TextStyle style = labelStyle(phase_);
  const WrappedText label(phase_.label, style, width(), phaseSegmentLinesIn(height(), style));
  label.draw(painter, QPointF(0, kBar + kLabelGap));
}

}  // namespace lanternwick

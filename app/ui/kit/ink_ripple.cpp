/*
 * Runs one animation from 0 to 1 and turns its progress into a growing, fading circle. The object
 * paints nothing by itself: each step asks the owner to repaint, and the owner's painting code has
 * to call paint().
 */
#include "app/ui/kit/ink_ripple.h"

#include <QPainter>
#include <QWidget>

#include <cmath>

namespace lanternwick {

InkRipple::InkRipple(QWidget* owner) : QObject(owner), owner_(owner) {
  animation_.setDuration(200);
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  animation_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    progress_ = value.toDouble();
    owner_->update();
  });
  connect(&animation_, &QVariantAnimation::finished, this, [this] {
    progress_ = 1.0;
    owner_->update();
  });
}

void InkRipple::start(QPointF center) {
  center_ = center;
  progress_ = 0.0;
  // start() has no effect on a running animation, so a second tap within the 200 ms needs the stop
  // to begin again from zero.
  animation_.stop();
  animation_.start();
}

void InkRipple::paint(QPainter& painter, const QPainterPath& shape, const QColor& ink) const {
  if (progress_ >= 1.0) return;
  const QRectF box = shape.boundingRect();
  // The distance to the farthest corner: a tap at (10, 10) in a 100 by 40 box gives hypot(90, 30),
  // about 95. The radius then grows from 30% of that, about 28, to all of it.
  const double reach = std::hypot(std::max(center_.x() - box.left(), box.right() - center_.x()),
                                  std::max(center_.y() - box.top(), box.bottom() - center_.y()));
  QColor color = ink;
  color.setAlphaF(static_cast<float>(ink.alphaF() * (1.0 - progress_)));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipPath(shape, Qt::IntersectClip);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  const double radius = reach * (0.3 + 0.7 * progress_);
  painter.drawEllipse(center_, radius, radius);
  painter.restore();
}

}  // namespace lanternwick

#pragma once

#include <QColor>
#include <QObject>
#include <QPainterPath>
#include <QPointF>
#include <QVariantAnimation>

class QPainter;
class QWidget;

namespace lanternwick {

// The ink of a tap: a circle that grows from the tap point over 200 ms and fades, clipped to
// the shape of the tapped element. The owner widget repaints while it runs.
class InkRipple : public QObject {
 public:
  explicit InkRipple(QWidget* owner);

  void start(QPointF center);
  // Paints the ripple (and nothing when idle) inside the shape.
  void paint(QPainter& painter, const QPainterPath& shape, const QColor& ink) const;

 private:
  QWidget* owner_;
  QVariantAnimation animation_;
  QPointF center_;
  double progress_ = 1.0;
};

}  // namespace lanternwick

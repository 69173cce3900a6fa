/*
 * Drives a subclass's arrange() from Qt's sizing: size questions call it without applying, while a
 * resize or a child's layout request applies it at the current width.
 */
#include "app/ui/kit/surfaces/arranged_widget.h"

#include <QEvent>
#include <QResizeEvent>

#include <algorithm>

namespace lanternwick {

ArrangedWidget::ArrangedWidget(QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int ArrangedWidget::heightForWidth(int width) const {
  return arrange(std::max(0, width), false);
}

int ArrangedWidget::preferredWidth() const {
  return 640;
}

QSize ArrangedWidget::sizeHint() const {
  const int width = preferredWidth();
  return {width, heightForWidth(width)};
}

QSize ArrangedWidget::minimumSizeHint() const {
  return {0, 0};
}

// A hidden or null child takes no height. A hint of 20 with a minimum height of 30 gives 30, and
// the maximum height caps the result.
int ArrangedWidget::childHeight(const QWidget* child, int width) {
  if (!child || child->isHidden()) return 0;
  const int hinted =
      child->hasHeightForWidth() ? child->heightForWidth(width) : child->sizeHint().height();
  return std::clamp(std::max(hinted, child->minimumHeight()), 0, child->maximumHeight());
}

bool ArrangedWidget::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) {
    // The parent layout is told too, since the height needed for this width may have changed.
    updateGeometry();
    arrange(width(), true);
    update();
  }
  return QWidget::event(event);
}

void ArrangedWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange(width(), true);
}

}  // namespace lanternwick

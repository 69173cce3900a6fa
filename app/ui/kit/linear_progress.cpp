/*
 * Holds a thin progress bar and a row of widgets that wraps onto new lines. The bar shows a filled
 * fraction when it has a value and a travelling segment when it has none; setValue(), showEvent()
 * and hideEvent() together keep its timer running only for the second case while the widget is
 * shown. FlowRow uses one routine, arrange(), both to measure and to place its items.
 */
#include "app/ui/kit/linear_progress.h"

#include "app/ui/kit/lanternwick_tokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include <algorithm>

namespace lanternwick {

LinearProgress::LinearProgress(std::optional<double> value, QWidget* parent)
    : QWidget(parent), value_(value ? std::optional<double>(std::clamp(*value, 0.0, 1.0)) : value) {
  setFixedHeight(4);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Timer id 0 means that none is running. A hidden bar starts no timer here, since showEvent() does
// so later.
void LinearProgress::setValue(std::optional<double> value) {
  value_ = value ? std::optional<double>(std::clamp(*value, 0.0, 1.0)) : value;
  if (value_ && timer_ != 0) {
    killTimer(timer_);
    timer_ = 0;
  } else if (!value_ && timer_ == 0 && isVisible()) {
    timer_ = startTimer(16);
  }
  update();
}

void LinearProgress::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bar(rect());
  const double radius = bar.height() / 2;
  QPainterPath track;
  track.addRoundedRect(bar, radius, radius);
  painter.fillPath(track, lwColor(LanternwickColors::track));
  QRectF fill;
  if (value_) {
    fill = QRectF(bar.left(), bar.top(), bar.width() * *value_, bar.height());
  } else {
    // A third of the bar travelling from left to right.
    const double segment = bar.width() * 0.33;
    // The segment starts and ends fully outside the bar, so the jump back isn't seen: at width 300
    // it is 99 wide and x runs from -99 to 300.
    const double x = -segment + (bar.width() + segment) * phase_;
    fill = QRectF(x, bar.top(), segment, bar.height()).intersected(bar);
  }
  if (fill.width() <= 0) return;
  // The clip keeps a narrow fill inside the track's rounded ends.
  painter.setClipPath(track);
  QPainterPath part;
  part.addRoundedRect(fill, radius, radius);
  painter.fillPath(part, lwColor(LanternwickColors::accent));
}

void LinearProgress::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_) return;
  // One crossing takes 1.4 seconds, or about 88 ticks of 16 ms.
  phase_ += 0.016 / 1.4;
  if (phase_ > 1) phase_ -= 1;
  update();
}

void LinearProgress::showEvent(QShowEvent*) {
  if (!value_ && timer_ == 0) timer_ = startTimer(16);
}

void LinearProgress::hideEvent(QHideEvent*) {
  if (timer_ != 0) killTimer(timer_);
  timer_ = 0;
}

FlowRow::FlowRow(std::vector<QWidget*> items, int spacing, int lineSpacing, QWidget* parent)
    : ArrangedWidget(parent),
      items_(std::move(items)),
      spacing_(spacing),
      lineSpacing_(lineSpacing) {
  // Reads items_ because the parameter has already been moved from. As children, the items are
  // deleted with the row.
  for (QWidget* item : items_) item->setParent(this);
}

int FlowRow::arrange(int width, bool apply) const {
  int x = 0;
  int y = 0;
  int lineHeight = 0;
  for (QWidget* item : items_) {
    const QSize hint = item->sizeHint();
    // An item of fixed width keeps it; one whose height follows its width gets that height.
    const int natural = std::clamp(hint.width(), item->minimumWidth(), item->maximumWidth());
    const int w = std::min(natural, std::max(1, width));
    const int h = std::max(item->hasHeightForWidth() ? item->heightForWidth(w) : hint.height(),
                           item->minimumHeight());
    // The first item of a line never wraps, however narrow the row. With width 200 and spacing 8,
    // items of 90 start at 0 and 98; the third would end at 286 and moves down.
    if (x > 0 && x + w > width) {
      x = 0;
      y += lineHeight + lineSpacing_;
      lineHeight = 0;
    }
    if (apply) item->setGeometry(x, y, w, h);
    x += w + spacing_;
    lineHeight = std::max(lineHeight, h);
  }
  return y + lineHeight;
}

// Asks for the width of all items on a single line.
QSize FlowRow::sizeHint() const {
  int width = 0;
  int height = 0;
  for (QWidget* item : items_) {
    width += item->sizeHint().width() + (width > 0 ? spacing_ : 0);
    height = std::max(height, item->sizeHint().height());
  }
  return {width, height};
}

}  // namespace lanternwick

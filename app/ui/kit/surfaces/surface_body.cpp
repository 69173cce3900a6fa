#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/kit/desktop_ui_support.h"

#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/view_state.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace lanternwick {
namespace {

// The row gap, a rule and the row gap again.
class RowSeparator : public QWidget {
 public:
  explicit RowSeparator(int gap) : gap_(gap) {
    setObjectName(QStringLiteral("surface-row-separator"));
    setFixedHeight(2 * gap + 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(0, gap_, width(), 1), lwColor(LanternwickColors::rule));
  }

 private:
  int gap_;
};

// The stack of rows inside the scroll area. The area sizes it by the rows' height at the width
// shown: their minimum heights, those of their narrowest arrangement (a paragraph wrapped into a
// column a few dozen pixels wide), would make the page taller than its rows and end it on a
// blank stretch wherever the window is wide. Rows of fixed heights keep their sum.
class SurfaceContent : public QWidget {
 public:
  QSize minimumSizeHint() const override {
    const QSize least = QWidget::minimumSizeHint();
    if (layout() && layout()->hasHeightForWidth()) return {least.width(), 0};
    return least;
  }
};

}  // namespace

SurfaceRule::SurfaceRule(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SurfaceRule::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), lwColor(LanternwickColors::rule));
}

SurfaceBody::SurfaceBody(std::vector<SurfaceRow> rows, bool compact, QWidget* parent)
    : QScrollArea(parent), rows_(std::move(rows)), compact_(compact), content_(new SurfaceContent) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);

  const int padding = LanternwickSpacing::pagePadding(compact_);
  const int gap = LanternwickSpacing::rowGap(compact_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(padding, padding, padding,
                             padding + LanternwickSpacing::floatingButtonClearance);
  column->setSpacing(0);
  for (const SurfaceRow& row : rows_) {
    if (!row.child) continue;
    auto* separator = new RowSeparator(gap);
    separators_.push_back(separator);
    column->addWidget(separator);
    if (row.minimumHeight && *row.minimumHeight > 0) {
      row.child->setMinimumHeight(*row.minimumHeight);
      // The row's minimum wins over a smaller maximum of its content.
      if (row.child->maximumHeight() < *row.minimumHeight) {
        row.child->setMaximumHeight(*row.minimumHeight);
      }
    }
    column->addWidget(row.child);
    row.child->installEventFilter(this);
  }
  placeSeparators();
  // The stack fills at least the visible height; extra room stays below the last row.
  column->addStretch(1);
  // The scroll area lays its content out for its viewport's size at once: at the default size
  // of a new widget every text would first be wrapped into a column a few dozen pixels wide (the
  // dearest layout of all, thrown away). The nearest ancestor already laid out gives the size
  // the body will most likely have; a hidden scroll area places its viewport only when shown.
  for (const QWidget* above = parent; above != nullptr; above = above->parentWidget()) {
    if (above->testAttribute(Qt::WA_Resized) || above->isWindow()) {
      resize(above->size());
      viewport()->resize(above->size());
      break;
    }
  }
  setWidget(content_);
}

void SurfaceBody::replaceRow(std::size_t index, QWidget* child) {
  if (index >= rows_.size() || !rows_[index].child || !child) return;
  SurfaceRow& row = rows_[index];
  QWidget* old = row.child;
  // The new row is not laid out yet: without a hold the body would shrink for a moment and
  // clamp its scroll position to the top.
  const int scrolled = keptScrollValue(*this);
  const ViewState state = ViewState::capture(*old);
  if (row.minimumHeight && *row.minimumHeight > 0) {
    child->setMinimumHeight(*row.minimumHeight);
    if (child->maximumHeight() < *row.minimumHeight) child->setMaximumHeight(*row.minimumHeight);
  }
  old->removeEventFilter(this);
  delete content_->layout()->replaceWidget(old, child);
  row.child = child;
  // Out of the tree at once, before the new row shows: showing it runs layout and event work
  // that must find neither the old row nor a half-swapped body.
  retireWidget(old, this);
  child->installEventFilter(this);
  // A row hidden by its own choice stays hidden.
  if (!(child->testAttribute(Qt::WA_WState_ExplicitShowHide) &&
        child->testAttribute(Qt::WA_WState_Hidden))) {
    child->show();
  }
  placeSeparators();
  state.restore(*child);
  holdScrollValue(*this, scrolled);
}

bool SurfaceBody::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
    placeSeparators();
  }
  return QScrollArea::eventFilter(watched, event);
}

// A separator stands above every shown row that has a shown row before it.
void SurfaceBody::placeSeparators() {
  bool rowAbove = false;
  std::size_t index = 0;
  for (const SurfaceRow& row : rows_) {
    if (!row.child) continue;
    // Hidden by its own choice; a row whose window is not shown yet counts as shown.
    const bool shown = !(row.child->testAttribute(Qt::WA_WState_ExplicitShowHide) &&
                         row.child->testAttribute(Qt::WA_WState_Hidden));
    separators_[index++]->setVisible(shown && rowAbove);
    rowAbove = rowAbove || shown;
  }
}

}  // namespace lanternwick

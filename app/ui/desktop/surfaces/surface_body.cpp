/*
 * Lays out a page as a scrolling column of rows with a thin rule between neighbours. The
 * constructor does all the work once: it walks the rows, applies their minimum heights and adds
 * them to the content widget. SurfaceRule is the line it places between them.
 */
#include "app/ui/desktop/surfaces/surface_body.h"

#include "app/ui/design_system/lanternwick_tokens.h"

#include <QPainter>
#include <QVBoxLayout>

namespace lanternwick {

SurfaceRule::SurfaceRule(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SurfaceRule::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), lwColor(LanternwickColors::rule));
}

SurfaceBody::SurfaceBody(std::vector<SurfaceRow> rows, bool compact, QWidget* parent)
    : QScrollArea(parent), rows_(std::move(rows)), compact_(compact), content_(new QWidget) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);

  const int padding = LanternwickSpacing::pagePadding(compact_);
  const int gap = LanternwickSpacing::rowGap(compact_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(padding, padding, padding, padding);
  column->setSpacing(0);
  bool first = true;
  for (const SurfaceRow& row : rows_) {
    // A row without a child leaves no trace, not even a rule.
    if (!row.child) continue;
    // Each shown row after the first brings its own separator, so three rows get two rules and
    // none stands at either end.
    if (!first) {
      column->addSpacing(gap);
      column->addWidget(new SurfaceRule);
      column->addSpacing(gap);
    }
    first = false;
    if (row.minimumHeight && *row.minimumHeight > 0) {
      row.child->setMinimumHeight(*row.minimumHeight);
      // The row's minimum wins over a smaller maximum of its content.
      if (row.child->maximumHeight() < *row.minimumHeight) {
        row.child->setMaximumHeight(*row.minimumHeight);
      }
    }
    column->addWidget(row.child);
  }
  // The stack fills at least the visible height; extra room stays below the last row.
  column->addStretch(1);
  // Set last, because QScrollArea needs the content's layout in place before it takes the widget
  // over.
  setWidget(content_);
}

}  // namespace lanternwick

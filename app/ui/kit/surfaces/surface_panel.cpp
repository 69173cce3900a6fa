/*
 * Builds a box once, in its constructor, as one column of header, child and footer in which each
 * absent part also drops its spacing, and paints the fill and border behind them.
 */
#include "app/ui/kit/surfaces/surface_panel.h"

#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_body.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace lanternwick {

SurfacePanel::SurfacePanel(QWidget* child, std::optional<QString> title,
                           std::optional<QString> meta, QWidget* footer,
                           std::optional<QMargins> padding, QWidget* parent)
    : QWidget(parent) {
  const QMargins inner = padding.value_or(
      QMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding));
  auto* column = new QVBoxLayout(this);
  // The border is drawn inside the box, so the padding starts after it.
  column->setContentsMargins(inner + QMargins(1, 1, 1, 1));
  column->setSpacing(0);

  if (title || meta) {
    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    if (title) {
      title_ = new StyledText(*title, LanternwickType::panelTitle());
      title_->setMaxLines(2);
      header->addWidget(title_, 1, Qt::AlignVCenter);
    } else {
      // The stretch stands in for the title, so a meta alone still sits at the right.
      header->addStretch(1);
    }
    if (meta) {
      header->addSpacing(12);
      meta_ = new StyledText(*meta, LanternwickType::monoLabelWide());
      meta_->setMaxLines(1);
      // Fixed to its own width, the meta is not squeezed; the title, with stretch 1, takes what is
      // left.
      meta_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
      header->addWidget(meta_, 0, Qt::AlignVCenter);
    }
    column->addLayout(header);
    column->addSpacing(14);
  }
  // Only the child stretches, so spare height goes to it and the footer stays at the bottom.
  if (child) column->addWidget(child, 1);
  if (footer) {
    column->addSpacing(14);
    column->addWidget(new SurfaceRule);
    column->addSpacing(12);
    column->addWidget(footer);
  }
}

void SurfacePanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  // A 1-pixel pen is centred on its path; half a pixel inwards it covers whole pixels instead of
  // being cut at the widget's edge.
  box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), LanternwickSpacing::radiusPanel,
                     LanternwickSpacing::radiusPanel);
  painter.fillPath(box, lwColor(LanternwickColors::surface));
  painter.setPen(QPen(lwColor(LanternwickColors::border), 1));
  painter.drawPath(box);
}

}  // namespace lanternwick

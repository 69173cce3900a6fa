#pragma once

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QRectF>

#include <functional>

class QPainter;

namespace lanternwick {

// The few line glyphs the kit draws itself. Screens may pass any monochrome QIcon instead; the
// kit tints icons to the colour of their place.
enum class KitGlyph {
  chevronRight,  // an inline row with a tap action
  touchHint,     // the inspection hint of the latency chart
  play,
  refresh,
  autoFix,
  sparkle,
  openInNew,
  check,
  table,     // rows and columns of raw figures (a CSV export)
  document,  // a written report
};

void paintGlyph(QPainter& painter, KitGlyph glyph, const QRectF& box, const QColor& color);

// A scalable icon that draws the glyph.
QIcon glyphIcon(KitGlyph glyph);

// The glyph drawn in `color` itself on a square of `size` pixels at the screen's `ratio`: an
// icon's pixmap keeps its own drawing colour, where a label would not tint it.
QPixmap glyphPixmap(KitGlyph glyph, int size, const QColor& color, qreal ratio);

// Steps shared by the kit's and the shell's glyphs.
// Saves the painter, then maps a 24-unit grid onto the square centred in `box`, with a round pen
// of `penWidth` units in `color` and no brush. The caller restores the painter.
void beginGlyphGrid(QPainter& painter, const QRectF& box, const QColor& color, double penWidth);
// A four-pointed star with concave sides around `centre`.
QPainterPath fourPointStar(QPointF centre, double radius);
// An icon whose pixmaps `paint` draws into their full rectangle, at any size.
QIcon paintedGlyphIcon(std::function<void(QPainter&, const QRect&)> paint);

// Draws an icon filled with one colour (the icon's alpha is kept).
void paintTintedIcon(QPainter& painter, const QIcon& icon, const QRectF& box, const QColor& color);

}  // namespace lanternwick

#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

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
};

void paintGlyph(QPainter& painter, KitGlyph glyph, const QRectF& box, const QColor& color);

// A scalable icon that draws the glyph.
QIcon glyphIcon(KitGlyph glyph);

// Draws an icon filled with one colour (the icon's alpha is kept).
void paintTintedIcon(QPainter& painter, const QIcon& icon, const QRectF& box, const QColor& color);

}  // namespace lanternwick

/*
 * Draws the kit's glyphs as vector shapes and wraps painting functions as icons. The shapes are
 * given in units of a 24 by 24 grid, which beginGlyphGrid maps onto the target box, so one set of
 * coordinates serves all sizes. paintGlyph is the common core: glyphIcon calls it whenever the
 * icon is asked to draw, and glyphPixmap calls it once for a finished picture. paintTintedIcon
 * works on any icon and uses just its alpha.
 */
#include "app/ui/kit/kit_glyphs.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <utility>

namespace lanternwick {

namespace {

// Glyphs are drawn on a 24-unit grid scaled into the box.
class GlyphCanvas {
 public:
  GlyphCanvas(QPainter& painter, const QRectF& box, const QColor& color) : painter_(painter) {
    // The grid saves the painter and the destructor restores it, so the scale, pen and brush set
    // for a glyph end with this object.
    beginGlyphGrid(painter_, box, color, 2.0);
    color_ = color;
  }
  ~GlyphCanvas() { painter_.restore(); }
  QPainter& p() { return painter_; }
  // Switches from outlines to solid shapes. The pen goes away because its 2 units of width would
  // make a filled shape fatter.
  void fill() {
    painter_.setBrush(color_);
    painter_.setPen(Qt::NoPen);
  }

 private:
  QPainter& painter_;
  QColor color_;
};

class PaintedGlyphEngine : public QIconEngine {
 public:
  explicit PaintedGlyphEngine(std::function<void(QPainter&, const QRect&)> paint)
      : paint_(std::move(paint)) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    paint_(*painter, rect);
  }
  // A new pixmap has undefined contents, so it is cleared before painting. Mode and state have no
  // influence on the picture: a disabled icon looks the same as a normal one.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pm;
  }
  // QIcon clones its engine when a shared icon is about to change. The clone gets its own copy of
  // the function, so whatever the function captures must stay valid for all the copies.
  QIconEngine* clone() const override { return new PaintedGlyphEngine(paint_); }

 private:
  std::function<void(QPainter&, const QRect&)> paint_;
};

}  // namespace

void beginGlyphGrid(QPainter& painter, const QRectF& box, const QColor& color, double penWidth) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The shorter side sets the scale, and the grid is centred in the rest. A box of 30 by 20 gives
  // a side of 20, an origin 5 pixels in from the left and a scale of 20/24, which turns a pen of 2
  // units into about 1.7 pixels.
  const double side = std::min(box.width(), box.height());
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  painter.scale(side / 24.0, side / 24.0);
  painter.setPen(QPen(color, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
}

QPainterPath fourPointStar(QPointF c, double r) {
  QPainterPath path;
  path.moveTo(c.x(), c.y() - r);
  // The control point close to the centre bends the side inwards. With a radius of 10 the middle
  // of this side lies at (3.4, -3.4) from the centre, where a straight side would pass (5, -5).
  path.quadTo(c.x() + r * 0.18, c.y() - r * 0.18, c.x() + r, c.y());
  path.quadTo(c.x() + r * 0.18, c.y() + r * 0.18, c.x(), c.y() + r);
  path.quadTo(c.x() - r * 0.18, c.y() + r * 0.18, c.x() - r, c.y());
  path.quadTo(c.x() - r * 0.18, c.y() - r * 0.18, c.x(), c.y() - r);
  return path;
}

QIcon paintedGlyphIcon(std::function<void(QPainter&, const QRect&)> paint) {
  return QIcon(new PaintedGlyphEngine(std::move(paint)));
}

void paintGlyph(QPainter& painter, KitGlyph glyph, const QRectF& box, const QColor& color) {
  GlyphCanvas canvas(painter, box, color);
  QPainter& p = canvas.p();
  switch (glyph) {
    case KitGlyph::chevronRight:
      p.drawPolyline(QPolygonF({QPointF(9.5, 6), QPointF(15.5, 12), QPointF(9.5, 18)}));
      break;
    case KitGlyph::touchHint: {
      // A pointing hand pressing, with the ring of the touch around the fingertip.
      p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
      // Arc angles are in sixteenths of a degree, counted counter-clockwise from three o'clock.
      // This one runs from 25 to 155 degrees, over the top of the finger.
      p.drawArc(QRectF(5.6, 0.8, 9.8, 9.8), 25 * 16, 130 * 16);
      QPainterPath finger;
      finger.addRoundedRect(QRectF(8.9, 4.2, 3.2, 11), 1.6, 1.6);
      QPainterPath palm;
      palm.addRoundedRect(QRectF(7.2, 11.2, 11.2, 10.3), 3.4, 3.4);
      QPainterPath thumb;
      thumb.addRoundedRect(QRectF(4.6, 13.2, 4.4, 3.0), 1.5, 1.5);
      canvas.fill();
      // The three parts are merged into one outline. Drawn one by one, a translucent colour would
      // be darker where they overlap.
      p.drawPath(finger.united(palm).united(thumb));
      break;
    }
    case KitGlyph::play: {
      canvas.fill();
      QPainterPath tri;
      tri.moveTo(8, 5.5);
      tri.lineTo(18.5, 12);
      tri.lineTo(8, 18.5);
      tri.closeSubpath();
      p.drawPath(tri);
      break;
    }
    case KitGlyph::refresh: {
      // The arc runs from 45 to 335 degrees and leaves a gap of 70 on the right. The arrow head
      // sits over the end at 45 degrees.
      p.drawArc(QRectF(5, 5, 14, 14), 45 * 16, 290 * 16);
      canvas.fill();
      QPainterPath head;
      head.moveTo(19.6, 3.8);
      head.lineTo(19.6, 9.6);
      head.lineTo(13.8, 9.6);
      head.closeSubpath();
      p.drawPath(head);
      break;
    }
    case KitGlyph::autoFix: {
      p.drawLine(QPointF(4.5, 19.5), QPointF(15, 9));
      p.drawLine(QPointF(13.5, 7.5), QPointF(16.5, 10.5));
      canvas.fill();
      p.drawPath(fourPointStar(QPointF(18.5, 4.5), 2.6));
      p.drawPath(fourPointStar(QPointF(8, 5.5), 1.8));
      p.drawPath(fourPointStar(QPointF(19.5, 15), 1.8));
      break;
    }
    case KitGlyph::sparkle: {
      canvas.fill();
      p.drawPath(fourPointStar(QPointF(10.5, 13), 7.5));
      p.drawPath(fourPointStar(QPointF(18.5, 5.5), 3.2));
      break;
    }
    case KitGlyph::openInNew:
      p.drawPolyline(QPolygonF(
          {QPointF(11, 5), QPointF(5, 5), QPointF(5, 19), QPointF(19, 19), QPointF(19, 13)}));
      p.drawPolyline(QPolygonF({QPointF(14, 4.5), QPointF(19.5, 4.5), QPointF(19.5, 10)}));
      p.drawLine(QPointF(19.5, 4.5), QPointF(11, 13));
      break;
    case KitGlyph::check:
      p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19, 7)}));
      break;
    case KitGlyph::table:
      p.drawRoundedRect(QRectF(4, 5, 16, 14), 2, 2);
      p.drawLine(QPointF(4, 9.5), QPointF(20, 9.5));
      p.drawLine(QPointF(4, 14.25), QPointF(20, 14.25));
      p.drawLine(QPointF(10, 9.5), QPointF(10, 19));
      break;
    case KitGlyph::document:
      p.drawPolygon(QPolygonF({QPointF(6, 3.5), QPointF(14, 3.5), QPointF(18.5, 8),
                               QPointF(18.5, 20.5), QPointF(6, 20.5)}));
      p.drawPolyline(QPolygonF({QPointF(14, 3.5), QPointF(14, 8), QPointF(18.5, 8)}));
      p.drawLine(QPointF(9, 12.5), QPointF(15.5, 12.5));
      p.drawLine(QPointF(9, 16), QPointF(15.5, 16));
      break;
  }
}

QIcon glyphIcon(KitGlyph glyph) {
  return paintedGlyphIcon([glyph](QPainter& painter, const QRect& rect) {
    // White is a placeholder colour: paintTintedIcon replaces it and keeps the alpha. Drawn
    // without tinting, the icon stays white.
    paintGlyph(painter, glyph, rect, Qt::white);
  });
}

QPixmap glyphPixmap(KitGlyph glyph, int size, const QColor& color, qreal ratio) {
  // A size of 16 at a ratio of 1.5 makes 24 device pixels. Setting the ratio before the painter
  // opens keeps the drawing coordinates at 0 to 16.
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  paintGlyph(painter, glyph, QRectF(0, 0, size, size), color);
  painter.end();
  return pixmap;
}

void paintTintedIcon(QPainter& painter, const QIcon& icon, const QRectF& box, const QColor& color) {
  if (icon.isNull() || box.isEmpty()) return;
  // The icon is requested in device pixels, rounded up, so it stays sharp on a scaled screen: 10.5
  // units at 1.5 ask for 16 pixels, not 15.
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QSize size(static_cast<int>(std::ceil(box.width() * dpr)),
                   static_cast<int>(std::ceil(box.height() * dpr)));
  QPixmap tinted = icon.pixmap(size);
  if (tinted.isNull()) return;
  {
    QPainter tint(&tinted);
    // SourceIn puts the new colour wherever the icon has alpha and in the same strength, so soft
    // edges survive. The block ends this painter before the pixmap is changed and drawn.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(tinted.rect(), color);
  }
  tinted.setDevicePixelRatio(dpr);
  painter.drawPixmap(box.topLeft(), tinted);
}

}  // namespace lanternwick

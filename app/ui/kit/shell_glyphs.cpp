/*
 * Paints small symbols from vector shapes laid out on a 24-unit grid, and offers them as an icon,
 * a fixed square widget and a button that reacts to hover. All three end in paintShellGlyph(),
 * which sets up the grid, runs the case for the glyph and then restores the painter. Coordinates
 * in the cases are grid units with y growing downwards, so a shape is described once for all
 * sizes. The filled flag chooses between an outlined and a solid form, though several glyphs
 * ignore it.
 */
#include "app/ui/kit/shell_glyphs.h"

#include "app/ui/kit/kit_glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace lanternwick {
namespace {

// Runs clockwise from the lower left over the three humps to the lower right; closing the path
// draws the flat base at y 18.5. It spans 2.5 to 21.5, centred on x 12, and the cloud glyphs place
// their marks inside it.
QPainterPath cloudPath() {
  QPainterPath cloud;
  cloud.moveTo(7, 18.5);
  cloud.cubicTo(3.9, 18.5, 2.5, 16.3, 2.5, 14.3);
  cloud.cubicTo(2.5, 12.1, 4.2, 10.4, 6.3, 10.2);
  cloud.cubicTo(7.0, 7.2, 9.4, 5.3, 12.2, 5.3);
  cloud.cubicTo(15.4, 5.3, 17.8, 7.6, 18.2, 10.6);
  cloud.cubicTo(20.2, 10.9, 21.5, 12.5, 21.5, 14.5);
  cloud.cubicTo(21.5, 16.7, 19.8, 18.5, 17.5, 18.5);
  cloud.closeSubpath();
  return cloud;
}

}  // namespace

// Cases may change the pen or brush freely, because the restore after the switch undoes it. For
// the same reason a case must leave with break and not return.
void paintShellGlyph(QPainter& p, ShellGlyph glyph, const QRectF& box, const QColor& color,
                     bool filled) {
  beginGlyphGrid(p, box, color, 1.8);
  // Kept for cases that swap the pen and need the grid's own one back afterwards, as the filled
  // wand does.
  const QPen line = p.pen();
  // Fills the shape when the glyph is drawn filled, strokes it otherwise.
  auto shape = [&](const QPainterPath& path) {
    if (filled) {
      p.setBrush(color);
      p.drawPath(path);
      p.setBrush(Qt::NoBrush);
    } else {
      p.drawPath(path);
    }
  };
  // Unlike shape(), this drops the pen, so the fill ends exactly on the path. shape() strokes
  // while it fills, which makes its solid form half a pen width larger all round.
  auto solid = [&](const QPainterPath& path) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
    p.restore();
  };

  switch (glyph) {
    case ShellGlyph::bolt: {
      QPainterPath bolt;
      bolt.moveTo(13.5, 2);
      bolt.lineTo(4.5, 13.5);
      bolt.lineTo(11, 13.5);
      bolt.lineTo(10, 22);
      bolt.lineTo(19.5, 10);
      bolt.lineTo(13, 10);
      bolt.closeSubpath();
      solid(bolt);
      break;
    }
    case ShellGlyph::house: {
      QPainterPath house;
      house.moveTo(3.5, 11);
      house.lineTo(12, 4);
      house.lineTo(20.5, 11);
      house.lineTo(20.5, 20);
      // The doorway, 9.5 to 14.5, is a notch in the outline itself, so it stays open when the
      // house is filled.
      house.lineTo(14.5, 20);
      house.lineTo(14.5, 14.5);
      house.lineTo(9.5, 14.5);
      house.lineTo(9.5, 20);
      house.lineTo(3.5, 20);
      house.closeSubpath();
      shape(house);
      break;
    }
    case ShellGlyph::magicWand: {
      p.drawLine(QPointF(4, 20), QPointF(14.5, 9.5));
      QPainterPath tip;
      tip.moveTo(13, 8);
      tip.lineTo(16, 11);
      p.drawPath(tip);
      // The filled form thickens the shaft only as far as (13, 11), short of the crossing tip
      // line, and then puts the normal pen back.
      if (filled) {
        p.setPen(QPen(color, 3.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 20), QPointF(13, 11));
        p.setPen(line);
      }
      solid(fourPointStar(QPointF(18.5, 5), 3.0));
      solid(fourPointStar(QPointF(8.5, 5), 1.9));
      solid(fourPointStar(QPointF(19.5, 15), 1.9));
      break;
    }
    case ShellGlyph::investigate: {
      QPainterPath lens;
      lens.addEllipse(QPointF(10.5, 10.5), 6.5, 6.5);
      if (filled) {
        p.save();
        p.setPen(Qt::NoPen);
        // A quarter of the colour's own alpha, so the chart line stays visible on the tinted lens:
        // an opaque 255 becomes 63.
        p.setBrush(QColor(color.red(), color.green(), color.blue(), color.alpha() / 4));
        p.drawPath(lens);
        p.restore();
      }
      p.drawPath(lens);
      p.drawPolyline(
          QPolygonF({QPointF(7, 12.5), QPointF(9.5, 9.5), QPointF(11.5, 11.5), QPointF(14, 8.5)}));
      // This heavier pen is not put back, as nothing else is drawn before the final restore. The
      // handle starts about 7.1 units from the lens centre, just past the 6.5 radius.
      p.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(15.5, 15.5), QPointF(20.5, 20.5));
      break;
    }
    case ShellGlyph::radar: {
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      p.drawEllipse(QPointF(12, 12), 4.5, 4.5);
      if (filled) {
        QPainterPath sweep;
        sweep.moveTo(12, 12);
        // Qt measures angles anticlockwise from three o'clock, so this starts at the top and turns
        // 70 degrees clockwise, ending at 20. The rectangle matches the outer ring's 8.5 radius,
        // and the hand drawn below, at 45 degrees, falls inside the wedge.
        sweep.arcTo(QRectF(3.5, 3.5, 17, 17), 90, -70);
        sweep.closeSubpath();
        solid(sweep);
      }
      p.drawLine(QPointF(12, 12), QPointF(18, 6));
      solid([] {
        QPainterPath dot;
        dot.addEllipse(QPointF(12, 12), 1.6, 1.6);
        return dot;
      }());
      break;
    }
    case ShellGlyph::gamepad: {
      QPainterPath pad;
      pad.moveTo(7.5, 7);
      pad.lineTo(16.5, 7);
      pad.cubicTo(19.5, 7, 21, 9.5, 21.5, 13);
      pad.cubicTo(22, 17, 20.5, 19, 18.6, 19);
      pad.cubicTo(17, 19, 16.2, 17.5, 15.2, 16);
      pad.lineTo(8.8, 16);
      pad.cubicTo(7.8, 17.5, 7, 19, 5.4, 19);
      pad.cubicTo(3.5, 19, 2, 17, 2.5, 13);
      pad.cubicTo(3, 9.5, 4.5, 7, 7.5, 7);
      pad.closeSubpath();
      QPainterPath cross;
      cross.moveTo(7.5, 10);
      cross.lineTo(7.5, 14);
      cross.moveTo(5.5, 12);
      cross.lineTo(9.5, 12);
      // Two bare lines enclose no area and cannot be subtracted from the body, so the cross is
      // first widened into an outline 1.8 units thick.
      QPainterPathStroker stroker;
      stroker.setWidth(1.8);
      stroker.setCapStyle(Qt::RoundCap);
      QPainterPath details = stroker.createStroke(cross);
      details.addEllipse(QPointF(15.5, 11), 1.1, 1.1);
      details.addEllipse(QPointF(17.5, 13.5), 1.1, 1.1);
      if (filled) {
        // The controls are cut out as holes so that the background shows through; painted on top
        // in the same colour they would vanish.
        solid(pad.subtracted(details));
      } else {
        p.drawPath(pad);
        p.drawPath(cross);
        solid([] {
          QPainterPath buttons;
          buttons.addEllipse(QPointF(15.5, 11), 1.0, 1.0);
          buttons.addEllipse(QPointF(17.5, 13.5), 1.0, 1.0);
          return buttons;
        }());
      }
      break;
    }
    case ShellGlyph::brush: {
      QPainterPath handle;
      handle.moveTo(14, 3.5);
      handle.lineTo(20.5, 10);
      p.drawPath(handle);
      QPainterPath head;
      head.moveTo(11.5, 8.5);
      head.lineTo(15.5, 12.5);
      head.lineTo(12, 20.5);
      head.cubicTo(9, 20, 5, 17, 3.5, 12.5);
      head.closeSubpath();
      shape(head);
      p.drawLine(QPointF(13.5, 6), QPointF(18, 10.5));
      // On a solid head this bristle line would have the same colour and not be seen.
      if (!filled) {
        p.drawLine(QPointF(7.5, 16.5), QPointF(10, 14));
      }
      break;
    }
    case ShellGlyph::personCircle: {
      p.drawEllipse(QPointF(12, 12), 9, 9);
      QPainterPath head;
      head.addEllipse(QPointF(12, 10), 3.2, 3.2);
      shape(head);
      QPainterPath body;
      body.moveTo(6.3, 18.2);
      body.cubicTo(7.5, 15.8, 9.6, 14.8, 12, 14.8);
      body.cubicTo(14.4, 14.8, 16.5, 15.8, 17.7, 18.2);
      // Outlined, the shoulders are an open curve inside the ring. Filled, they need a closed
      // area, so two more curves follow the ring's lower edge down to y 20.9, just within its
      // bottom at 21.
      if (filled) {
        body.cubicTo(16.2, 19.9, 14.2, 20.9, 12, 20.9);
        body.cubicTo(9.8, 20.9, 7.8, 19.9, 6.3, 18.2);
        body.closeSubpath();
      }
      shape(body);
      break;
    }
    case ShellGlyph::gear: {
      QPainterPath gear;
      const int teeth = 8;
      // Sixteen steps of 22.5 degrees alternate between tooth (radius 9.2) and gap (7.0), each
      // adding the two ends of a flat edge. Step 0 runs from -11.25 to 11.25 degrees at 9.2 and
      // step 1 from 11.25 to 33.75 at 7.0; the jump in radius at 11.25 forms the tooth's flank.
      for (int i = 0; i < teeth * 2; ++i) {
        const double r = (i % 2 == 0) ? 9.2 : 7.0;
        const double a0 = (i - 0.5) * M_PI / teeth;
        const double a1 = (i + 0.5) * M_PI / teeth;
        const QPointF p0(12 + r * std::cos(a0), 12 + r * std::sin(a0));
        const QPointF p1(12 + r * std::cos(a1), 12 + r * std::sin(a1));
        if (i == 0)
          gear.moveTo(p0);
        else
          gear.lineTo(p0);
        gear.lineTo(p1);
      }
      gear.closeSubpath();
      QPainterPath hole;
      hole.addEllipse(QPointF(12, 12), 3, 3);
      if (filled) {
        // Subtracting the hub leaves a real hole, so the background shows through the solid gear.
        solid(gear.subtracted(hole));
      } else {
        p.drawPath(gear);
        p.drawPath(hole);
      }
      break;
    }
    case ShellGlyph::flag: {
      p.drawLine(QPointF(5.5, 21), QPointF(5.5, 3.5));
      // The left edge is left open because the pole at x 5.5 already draws it; a fill closes the
      // path implicitly.
      QPainterPath cloth;
      cloth.moveTo(5.5, 4.5);
      cloth.lineTo(18.5, 4.5);
      cloth.lineTo(15.5, 9);
      cloth.lineTo(18.5, 13.5);
      cloth.lineTo(5.5, 13.5);
      shape(cloth);
      break;
    }
    case ShellGlyph::sparkle: {
      const QPainterPath big = fourPointStar(QPointF(10.5, 13), 7.5);
      const QPainterPath small = fourPointStar(QPointF(18.5, 5.5), 3.2);
      if (filled) {
        solid(big);
        solid(small);
      } else {
        p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(big);
        p.drawPath(small);
      }
      break;
    }
    case ShellGlyph::refresh: {
      // drawArc() takes sixteenths of a degree. The arc runs anticlockwise from 45 to 335 degrees,
      // leaving a 70-degree gap on the right; its start, near (17, 7), meets the middle of the
      // arrowhead's long edge.
      p.drawArc(QRectF(5, 5, 14, 14), 45 * 16, 290 * 16);
      QPainterPath head;
      head.moveTo(19.6, 3.8);
      head.lineTo(19.6, 9.6);
      head.lineTo(13.8, 9.6);
      head.closeSubpath();
      solid(head);
      break;
    }
    case ShellGlyph::moreVertical: {
      QPainterPath dots;
      dots.addEllipse(QPointF(12, 5.5), 1.9, 1.9);
      dots.addEllipse(QPointF(12, 12), 1.9, 1.9);
      dots.addEllipse(QPointF(12, 18.5), 1.9, 1.9);
      solid(dots);
      break;
    }
    case ShellGlyph::power: {
      p.drawArc(QRectF(4.5, 5, 15, 15), 125 * 16, -250 * 16);
      p.drawLine(QPointF(12, 3), QPointF(12, 11.5));
      break;
    }
    case ShellGlyph::dropDown: {
      QPainterPath tri;
      tri.moveTo(7, 10);
      tri.lineTo(17, 10);
      tri.lineTo(12, 15);
      tri.closeSubpath();
      solid(tri);
      break;
    }
    case ShellGlyph::close:
      p.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
      p.drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
      break;
    case ShellGlyph::cloudDone: {
      QPainterPath check;
      check.moveTo(8.8, 13.2);
      check.lineTo(11, 15.4);
      check.lineTo(15.4, 11);
      if (filled) {
        // As with the gamepad's cross, the tick has to become an area before it can be cut out of
        // the solid cloud.
        QPainterPathStroker stroker;
        stroker.setWidth(1.8);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        solid(cloudPath().subtracted(stroker.createStroke(check)));
      } else {
        p.drawPath(cloudPath());
        p.drawPath(check);
      }
      break;
    }
    case ShellGlyph::cloudUpload:
      p.drawPath(cloudPath());
      p.drawLine(QPointF(12, 16), QPointF(12, 10));
      p.drawPolyline(QPolygonF({QPointF(9.5, 12.3), QPointF(12, 9.8), QPointF(14.5, 12.3)}));
      break;
    case ShellGlyph::cloudSync:
      p.drawPath(cloudPath());
      // Two arcs of 150 degrees, from 30 to 180 and from 210 to 360, leave gaps of 30 degrees so
      // that they read as a turning pair and not as a circle.
      p.drawArc(QRectF(9, 10, 6, 6), 30 * 16, 150 * 16);
      p.drawArc(QRectF(9, 10, 6, 6), 210 * 16, 150 * 16);
      break;
    case ShellGlyph::systemUpdate:
      p.drawRoundedRect(QRectF(6.5, 2.5, 11, 19), 2, 2);
      p.drawLine(QPointF(12, 7.5), QPointF(12, 15));
      p.drawPolyline(QPolygonF({QPointF(9.2, 12.4), QPointF(12, 15.2), QPointF(14.8, 12.4)}));
      break;
    case ShellGlyph::forum: {
      QPainterPath bubble;
      bubble.moveTo(3.5, 4.5);
      bubble.lineTo(15.5, 4.5);
      bubble.lineTo(15.5, 12.5);
      bubble.lineTo(8, 12.5);
      bubble.lineTo(4.5, 15.5);
      bubble.lineTo(4.5, 12.5);
      bubble.lineTo(3.5, 12.5);
      bubble.closeSubpath();
      shape(bubble);
      // The second bubble is an open line that goes round the first one's right and lower sides,
      // so the two never cross. It is stroked in both forms; only the front bubble fills.
      p.drawPolyline(
          QPolygonF({QPointF(18.5, 8), QPointF(20.5, 8), QPointF(20.5, 16), QPointF(19.5, 16),
                     QPointF(19.5, 19.5), QPointF(16, 16), QPointF(9, 16), QPointF(9, 15)}));
      break;
    }
    case ShellGlyph::search:
      p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
      p.drawLine(QPointF(15, 15), QPointF(20, 20));
      break;
    case ShellGlyph::pause: {
      QPainterPath bars;
      bars.addRoundedRect(QRectF(6.5, 5, 3.6, 14), 1, 1);
      bars.addRoundedRect(QRectF(13.9, 5, 3.6, 14), 1, 1);
      solid(bars);
      break;
    }
    case ShellGlyph::build: {
      QPainterPath wrench;
      wrench.moveTo(14.5, 3.5);
      wrench.cubicTo(11.8, 3.5, 10, 5.8, 10.6, 8.6);
      wrench.lineTo(3.8, 15.4);
      wrench.cubicTo(2.9, 16.3, 2.9, 17.8, 3.8, 18.7);
      wrench.lineTo(5.3, 20.2);
      wrench.cubicTo(6.2, 21.1, 7.7, 21.1, 8.6, 20.2);
      wrench.lineTo(15.4, 13.4);
      wrench.cubicTo(18.2, 14, 20.5, 12.2, 20.5, 9.5);
      wrench.lineTo(17.5, 11);
      wrench.lineTo(14.8, 9.2);
      wrench.lineTo(13, 6.5);
      wrench.closeSubpath();
      shape(wrench);
      break;
    }
    case ShellGlyph::feedback: {
      QPainterPath bubble;
      bubble.moveTo(4, 4.5);
      bubble.lineTo(20, 4.5);
      bubble.lineTo(20, 16.5);
      bubble.lineTo(9, 16.5);
      bubble.lineTo(5, 20);
      bubble.lineTo(5, 16.5);
      bubble.lineTo(4, 16.5);
      bubble.closeSubpath();
      shape(bubble);
      // The exclamation mark is left out of the solid bubble, where it would have the same colour.
      // drawPoint() makes a dot as wide as the pen.
      if (!filled) {
        p.drawLine(QPointF(12, 7.5), QPointF(12, 11));
        p.drawPoint(QPointF(12, 13.5));
      }
      break;
    }
    case ShellGlyph::screenshot:
      // Four corner brackets on the square from 4 to 20, each a single polyline so that its two
      // arms join cleanly, around a frame from 8 to 16.
      p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(4, 4), QPointF(8, 4)}));
      p.drawPolyline(QPolygonF({QPointF(16, 4), QPointF(20, 4), QPointF(20, 8)}));
      p.drawPolyline(QPolygonF({QPointF(20, 16), QPointF(20, 20), QPointF(16, 20)}));
      p.drawPolyline(QPolygonF({QPointF(8, 20), QPointF(4, 20), QPointF(4, 16)}));
      p.drawRoundedRect(QRectF(8, 8, 8, 8), 1.5, 1.5);
      break;
    case ShellGlyph::warning: {
      QPainterPath tri;
      tri.moveTo(12, 3.5);
      tri.lineTo(21, 19.5);
      tri.lineTo(3, 19.5);
      tri.closeSubpath();
      p.drawPath(tri);
      p.drawLine(QPointF(12, 9.5), QPointF(12, 13.5));
      p.drawPoint(QPointF(12, 16.5));
      break;
    }
    case ShellGlyph::verified: {
      QPainterPath seal;
      const int points = 12;
      // Twenty-four vertices, 15 degrees apart, alternate between radius 9.5 and 8.0: vertex 0
      // lies at (21.5, 12), and vertex 1 is pulled in to 8.0 at 15 degrees. Joined by straight
      // lines they give twelve shallow points.
      for (int i = 0; i < points * 2; ++i) {
        const double r = (i % 2 == 0) ? 9.5 : 8.0;
        const double a = i * M_PI / points;
        const QPointF pt(12 + r * std::cos(a), 12 + r * std::sin(a));
        if (i == 0)
          seal.moveTo(pt);
        else
          seal.lineTo(pt);
      }
      seal.closeSubpath();
      p.drawPath(seal);
      p.drawPolyline(QPolygonF({QPointF(8.3, 12.3), QPointF(10.8, 14.8), QPointF(15.8, 9.6)}));
      break;
    }
  }
  // The lambdas and cases above balance their own saves, so this restore answers the state saved
  // by beginGlyphGrid().
  p.restore();
}

GlyphBox::GlyphBox(ShellGlyph glyph, QColor color, int size, QWidget* parent)
    : QWidget(parent), glyph_(glyph), color_(color) {
  setFixedSize(size, size);
}

// The filled argument is left at its default, so a box shows the outlined form where a glyph has
// two.
void GlyphBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintShellGlyph(painter, glyph_, QRectF(rect()), color_);
}

QIcon shellGlyphIcon(ShellGlyph glyph, bool filled) {
  // Both values are captured by copy, so the painting function does not depend on this call's
  // arguments still being alive. White leaves the final colour to whoever tints the icon.
  return paintedGlyphIcon([glyph, filled](QPainter& painter, const QRect& rect) {
    paintShellGlyph(painter, glyph, rect, Qt::white, filled);
  });
}

GlyphButton::GlyphButton(ShellGlyph glyph, int glyphSize, QColor color, QColor disabledColor,
                         const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent),
      glyph_(glyph),
      glyphSize_(glyphSize),
      color_(color),
      disabledColor_(disabledColor) {
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setCursor(Qt::PointingHandCursor);
  // Tab-only focus keeps a mouse click from taking the focus; otherwise the round highlight, which
  // also marks focus, would stay after the pointer left.
  setFocusPolicy(Qt::TabFocus);
  // Needs glyphSize_ to be set already. A virtual call in a constructor resolves to this class, so
  // a subclass's sizeHint() would not be used here.
  setFixedSize(sizeHint());
}

// Both values are replaced together: calling this without `filled` turns a filled glyph back to
// its outlined form.
void GlyphButton::setGlyph(ShellGlyph glyph, bool filled) {
  glyph_ = glyph;
  filled_ = filled;
  update();
}

// Adds 8 pixels on every side for the round highlight: a 20-pixel glyph gets a 36-pixel button.
QSize GlyphButton::sizeHint() const {
  return {glyphSize_ + 16, glyphSize_ + 16};
}

void GlyphButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (isEnabled() && (underMouse() || hasFocus())) {
    painter.setPen(Qt::NoPen);
    QColor hover = color_;
    // Sets the alpha outright and does not scale it, so the highlight is equally faint however
    // transparent color_ is: 10 percent, or 18 while pressed.
    hover.setAlphaF(isDown() ? 0.18 : 0.10);
    painter.setBrush(hover);
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
  // Centres the glyph in the button; at 36 pixels a 20-pixel glyph starts at 8.
  const QRectF box((width() - glyphSize_) / 2.0, (height() - glyphSize_) / 2.0, glyphSize_,
                   glyphSize_);
  paintShellGlyph(painter, glyph_, box, isEnabled() ? color_ : disabledColor_, filled_);
}

void GlyphButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // The highlight depends on underMouse(), so a repaint is requested whenever the pointer enters,
  // and likewise when it leaves.
  update();
}

void GlyphButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

}  // namespace lanternwick

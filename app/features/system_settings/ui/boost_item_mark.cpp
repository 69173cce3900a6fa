// The marks on the Boost panel: the items' glyphs, the badge that says whether an item runs, and
// the group and "What this does" icons.

#include "app/features/system_settings/ui/boost_item_mark.h"

#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"

#include <QPainterPath>
#include <QPolygonF>

namespace lanternwick {
namespace {

using C = LanternwickColors;

}  // namespace

// The unchecked test comes first, so an unchecked entry stays unchecked whatever its skip reason.
// An empty skip reason never equals alreadySet, which is why the missing reason is tested on its
// own.
BoostBadge boostBadge(const BoostPlanEntry& entry) {
  if (!entry.checked) return BoostBadge::unchecked;
  return !entry.skipReason || entry.skipReason == BoostSkipReason::alreadySet ? BoostBadge::runs
                                                                              : BoostBadge::skipped;
}

// A circled "i": the tile's "What this does" button.
QIcon boostInfoIcon() {
  // The restore() at the end closes the painter state that beginGlyphGrid opened, so the two calls
  // must stay paired.
  return paintedGlyphIcon([](QPainter& painter, const QRect& rect) {
    beginGlyphGrid(painter, rect, Qt::white, 1.8);
    painter.drawEllipse(QPointF(12, 12), 9, 9);
    painter.drawLine(QPointF(12, 11), QPointF(12, 16.5));
    // The dot of the "i" is a single point, so its size comes from the pen alone.
    painter.drawPoint(QPointF(12, 7.6));
    painter.restore();
  });
}

// The items' own glyphs on the 24-unit grid, in outline.
void paintBoostItemGlyph(QPainter& p, BoostItemId id, const QRectF& box, const QColor& color) {
  beginGlyphGrid(p, box, color, 1.8);
  switch (id) {
    case BoostItemId::shaper: {  // a speedometer
      // Qt counts arc angles in sixteenths of a degree, from three o'clock and counter-clockwise:
      // 180 * 16 is the upper half of the circle. The box is centred at y = 5 + 9 = 14, so the
      // line at y = 14 closes the dial.
      p.drawArc(QRectF(3, 5, 18, 18), 0, 180 * 16);
      p.drawLine(QPointF(3, 14), QPointF(21, 14));
      p.drawLine(QPointF(12, 14), QPointF(16.5, 8.5));
      break;
    }
    // Both items share the cloud's outline; the id is tested again below to add the stroke or the
    // arrow.
    case BoostItemId::quietUpdates:  // a cloud, crossed out
    case BoostItemId::uploadHogs: {  // a cloud with an arrow up
      QPainterPath cloud;
      cloud.moveTo(7, 18);
      // The negative sweeps run clockwise: the left lobe from its bottom to its top, the crown
      // from left to right, the right lobe from top to bottom at (18, 18). closeSubpath() then
      // draws the flat base back to (7, 18).
      cloud.arcTo(QRectF(2.5, 10.5, 8, 8), 270, -180);
      cloud.arcTo(QRectF(6, 5, 11, 11), 170, -170);
      cloud.arcTo(QRectF(14.5, 10.5, 7, 7.5), 90, -180);
      cloud.closeSubpath();
      p.drawPath(cloud);
      if (id == BoostItemId::quietUpdates) {
        p.drawLine(QPointF(3, 3), QPointF(21, 21));
      } else {
        p.drawLine(QPointF(12, 16), QPointF(12, 10));
        p.drawPolyline(QPolygonF({QPointF(9.5, 12.5), QPointF(12, 10), QPointF(14.5, 12.5)}));
      }
      break;
    }
    case BoostItemId::gameMode: {  // a game controller
      p.drawRoundedRect(QRectF(2.5, 7, 19, 11), 5, 5);
      p.drawLine(QPointF(7, 10.5), QPointF(7, 14.5));
      p.drawLine(QPointF(5, 12.5), QPointF(9, 12.5));
      p.drawPoint(QPointF(15.5, 11));
      p.drawPoint(QPointF(17.5, 13.5));
      break;
    }
    case BoostItemId::awakeAdapter: {  // a plug
      p.drawLine(QPointF(9, 3), QPointF(9, 8));
      p.drawLine(QPointF(15, 3), QPointF(15, 8));
      p.drawRoundedRect(QRectF(6, 8, 12, 7), 2, 2);
      p.drawLine(QPointF(12, 15), QPointF(12, 21));
      break;
    }
    case BoostItemId::steadyEthernet: {  // a network port
      p.drawRect(QRectF(3.5, 5, 17, 14));
      p.drawPolyline(
          QPolygonF({QPointF(8, 19), QPointF(8, 15), QPointF(10, 15), QPointF(10, 12),
                     QPointF(14, 12), QPointF(14, 15), QPointF(16, 15), QPointF(16, 19)}));
      break;
    }
    case BoostItemId::quickSend: {  // a send arrow
      p.drawPolygon(QPolygonF({QPointF(3, 4), QPointF(21, 12), QPointF(3, 20), QPointF(6, 12)}));
      p.drawLine(QPointF(6, 12), QPointF(13, 12));
      break;
    }
    case BoostItemId::fastInterrupts: {  // a bolt, in outline
      p.drawPolygon(QPolygonF({QPointF(13.5, 2.5), QPointF(5, 13.5), QPointF(11.5, 13.5),
                               QPointF(10.5, 21.5), QPointF(19, 10.5), QPointF(12.5, 10.5)}));
      break;
    }
    case BoostItemId::bbr2: {  // a rising trend
      p.drawPolyline(
          QPolygonF({QPointF(3, 18), QPointF(9, 12), QPointF(13, 15.5), QPointF(21, 7)}));
      p.drawPolyline(QPolygonF({QPointF(15.5, 7), QPointF(21, 7), QPointF(21, 12.5)}));
      break;
    }
    case BoostItemId::receiveBuffers: {  // an inbox tray
      p.drawRoundedRect(QRectF(3.5, 4, 17, 16), 2, 2);
      p.drawPolyline(QPolygonF({QPointF(3.5, 14), QPointF(8.5, 14), QPointF(10, 16.5),
                                QPointF(14, 16.5), QPointF(15.5, 14), QPointF(20.5, 14)}));
      break;
    }
    case BoostItemId::flowControl: {  // two arrows, up and down
      p.drawLine(QPointF(8, 20), QPointF(8, 4));
      p.drawPolyline(QPolygonF({QPointF(4.5, 7.5), QPointF(8, 4), QPointF(11.5, 7.5)}));
      p.drawLine(QPointF(16, 4), QPointF(16, 20));
      p.drawPolyline(QPolygonF({QPointF(12.5, 16.5), QPointF(16, 20), QPointF(19.5, 16.5)}));
      break;
    }
    case BoostItemId::sendOffload: {  // an arrow that splits
      p.drawLine(QPointF(12, 21), QPointF(12, 12));
      p.drawPolyline(QPolygonF({QPointF(12, 12), QPointF(6, 5)}));
      p.drawPolyline(QPolygonF({QPointF(12, 12), QPointF(18, 5)}));
      p.drawPolyline(QPolygonF({QPointF(5, 9), QPointF(5.5, 4.5), QPointF(10, 4.5)}));
      p.drawPolyline(QPolygonF({QPointF(14, 4.5), QPointF(18.5, 4.5), QPointF(19, 9)}));
      break;
    }
    case BoostItemId::autoTuning: {  // three sliders
      for (const double y : {6.0, 12.0, 18.0}) p.drawLine(QPointF(3, y), QPointF(21, y));
      // The brush is set after the lines so that the three knobs are filled. It lasts until the
      // restore() below the switch.
      p.setBrush(color);
      p.drawEllipse(QPointF(15, 6), 2, 2);
      p.drawEllipse(QPointF(8, 12), 2, 2);
      p.drawEllipse(QPointF(17, 18), 2, 2);
      break;
    }
    case BoostItemId::spreadLoad: {  // a memory chip
      p.drawRect(QRectF(6, 6, 12, 12));
      p.drawRect(QRectF(9.5, 9.5, 5, 5));
      // One value serves all four sides: 9, 12 and 15 place three pins evenly along each edge of
      // the chip, which spans 6 to 18.
      for (const double at : {9.0, 12.0, 15.0}) {
        p.drawLine(QPointF(at, 2.5), QPointF(at, 6));
        p.drawLine(QPointF(at, 18), QPointF(at, 21.5));
        p.drawLine(QPointF(2.5, at), QPointF(6, at));
        p.drawLine(QPointF(18, at), QPointF(21.5, at));
      }
      break;
    }
  }
  // Each case leaves the switch with break to reach this call. A return inside a case would leave
  // the caller's painter in the glyph's grid, pen and brush.
  p.restore();
}

// A plus or minus in a circle: a group header's open and close mark.
QIcon boostGroupIcon(bool open) {
  return paintedGlyphIcon([open](QPainter& painter, const QRect& rect) {
    beginGlyphGrid(painter, rect, lwColor(C::good), 1.8);
    painter.drawEllipse(QPointF(12, 12), 9, 9);
    painter.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
    // The upright stroke is added only for a closed group, which turns the minus into a plus.
    if (!open) painter.drawLine(QPointF(12, 7.5), QPointF(12, 16.5));
    painter.restore();
  });
}

// An empty toggle makes the mark disabled, with the plain arrow cursor. The badge is fixed for the
// life of the widget: a click only calls the toggle, and a new state is shown by building a new
// mark. The "badge" property gives the same state as a string, readable without knowing this
// class.
BoostItemMark::BoostItemMark(BoostItemId id, BoostBadge badge, std::function<void()> toggle)
    : id_(id), badge_(badge), toggle_(std::move(toggle)) {
  setFixedSize(34, 34);
  setCursor(toggle_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setEnabled(static_cast<bool>(toggle_));
  setCheckable(false);
  setProperty("badge", badge == BoostBadge::runs      ? QStringLiteral("runs")
                       : badge == BoostBadge::skipped ? QStringLiteral("skipped")
                                                      : QStringLiteral("unchecked"));
  QObject::connect(this, &QAbstractButton::clicked, this, [this] {
    if (toggle_) toggle_();
  });
}

// The glyph takes 26 of the widget's 34 pixels at the top left, and the badge spans 19 to 33 both
// ways. They overlap, so the badge must be painted second.
void BoostItemMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A skipped item counts as checked here: its glyph keeps the full text colour, and only its
  // badge turns grey.
  const bool checked = badge_ != BoostBadge::unchecked;
  paintBoostItemGlyph(p, id_, QRectF(0, 0, 26, 26),
                      lwColor(checked ? C::textPrimary : C::textMuted));
  const QRectF badge(19, 19, 14, 14);
  if (badge_ == BoostBadge::unchecked) {
    p.setPen(QPen(lwColor(C::textFaint), 1.5));
    p.setBrush(lwColor(C::surface));
    // The inset of 0.75 is half of the 1.5 pen, so the outer edge of the ring ends where the
    // filled badges end.
    p.drawEllipse(badge.adjusted(0.75, 0.75, -0.75, -0.75));
    return;
  }
  // The disc is drawn without a pen, since an outline would make it larger than its 14 pixel box.
  p.setPen(Qt::NoPen);
  p.setBrush(lwColor(badge_ == BoostBadge::runs ? C::good : C::textMuted));
  p.drawEllipse(badge);
  // The tick takes the surface colour, so it looks cut out of the disc. Its points span 22.5 to
  // 29.5 across and 23.5 to 28.5 down, centred on the badge's middle at (26, 26).
  p.setPen(QPen(lwColor(C::surface), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF({QPointF(22.5, 26), QPointF(25, 28.5), QPointF(29.5, 23.5)}));
}

}  // namespace lanternwick

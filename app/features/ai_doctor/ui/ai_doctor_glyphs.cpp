/*
 * Draws the chat's small icons as stroked outlines and hands them out as QIcon. The icon function
 * captures the glyph in a painting callback for the kit; given a painter and a box, the callback
 * builds that glyph's path in grid units and strokes it once. The switch has no default, so a new
 * glyph without a case of its own would come out as an empty icon.
 */
#include "app/features/ai_doctor/ui/ai_doctor_glyphs.h"

#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"

#include <QPainter>
#include <QPainterPath>

namespace lanternwick {
namespace {

void paintAiDoctorGlyph(QPainter& p, AiDoctorGlyph glyph, const QRect& box) {
  // The restore() at the end has no save() of its own here: it pairs with this call, so no case
  // may return early.
  beginGlyphGrid(p, QRectF(box), Qt::white, 1.8);
  QPainterPath path;
  switch (glyph) {
    case AiDoctorGlyph::paperclip:
      path.moveTo(16, 7);
      path.lineTo(16, 16);
      // Angle 0 is the right-hand end of the 8-unit box, (16, 16), and -180 sweeps clockwise
      // through the bottom to (8, 16), where the next line goes up.
      path.arcTo(8, 12, 8, 8, 0, -180);
      path.lineTo(8, 6);
      path.arcTo(8, 2, 6, 6, 180, -180);
      path.lineTo(14, 15);
      break;
    case AiDoctorGlyph::findDump:
      path.addRect(5, 3, 11, 15);
      path.addEllipse(QPointF(15, 15), 3.5, 3.5);
      path.moveTo(17.5, 17.5);
      path.lineTo(21, 21);
      break;
    case AiDoctorGlyph::router:
      path.addRoundedRect(3, 13, 18, 6, 2, 2);
      path.moveTo(7, 13);
      path.lineTo(7, 6);
      path.moveTo(17, 13);
      path.lineTo(17, 6);
      path.moveTo(7, 16);
      path.lineTo(9, 16);
      break;
    case AiDoctorGlyph::desktop:
      path.addRoundedRect(3, 4, 18, 12, 1.5, 1.5);
      path.moveTo(12, 16);
      path.lineTo(12, 20);
      path.moveTo(8, 20);
      path.lineTo(16, 20);
      break;
    case AiDoctorGlyph::send:
      // The closed outline comes first; the fold is a separate open stroke from the notch at (6,
      // 12).
      path.moveTo(3, 4);
      path.lineTo(21, 12);
      path.lineTo(3, 20);
      path.lineTo(6, 12);
      path.closeSubpath();
      path.moveTo(6, 12);
      path.lineTo(13, 12);
      break;
    case AiDoctorGlyph::document:
      path.moveTo(6, 3);
      path.lineTo(14, 3);
      path.lineTo(19, 8);
      path.lineTo(19, 21);
      path.lineTo(6, 21);
      path.closeSubpath();
      path.moveTo(9, 13);
      path.lineTo(16, 13);
      path.moveTo(9, 17);
      path.lineTo(16, 17);
      break;
    case AiDoctorGlyph::image:
      path.addRoundedRect(3, 5, 18, 14, 2, 2);
      path.moveTo(5, 17);
      path.lineTo(10, 11);
      path.lineTo(14, 15);
      path.lineTo(16, 13);
      path.lineTo(19, 17);
      break;
    case AiDoctorGlyph::events:
      path.addRoundedRect(4, 5, 16, 15, 2, 2);
      path.moveTo(4, 10);
      path.lineTo(20, 10);
      path.moveTo(8, 3);
      path.lineTo(8, 7);
      path.moveTo(16, 3);
      path.lineTo(16, 7);
      break;
  }
  p.drawPath(path);
  p.restore();
}

}  // namespace

QIcon aiDoctorIcon(AiDoctorGlyph glyph) {
  return paintedGlyphIcon(
      [glyph](QPainter& painter, const QRect& box) { paintAiDoctorGlyph(painter, glyph, box); });
}

}  // namespace lanternwick

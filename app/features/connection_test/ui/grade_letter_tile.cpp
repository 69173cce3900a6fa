/*
 * Paints a grade letter in the middle of a rounded square, with the colours of both taken from the
 * letter itself. The constructor fixes the size and the text style, and paintEvent() measures the
 * letter and places it.
 */
#include "app/features/connection_test/ui/speed_test_view.h"

#include "app/features/connection_test/ui/speed_test_support.h"

#include "app/core/background_work.h"
#include "app/core/rounding.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/l10n/app_strings.h"
#include "app/records/bufferbloat_grade.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"
#include "app/ui/kit/surfaces/tool_card.h"
#include "app/ui/kit/text_painting.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace lanternwick {

using namespace speed_test_support;

// `style` supplies the font, but its colour is replaced by the grade's.
GradeLetterTile::GradeLetterTile(const QString& letter, int size, const TextStyle& style,
                                 double fillAlpha, int radius, QWidget* parent)
    : QWidget(parent),
      letter_(letter),
      style_(style.withColor(LanternwickColors::grade(letter))),
      fillAlpha_(fillAlpha),
      radius_(radius) {
  setFixedSize(size, size);
  // The letter is painted and not a child label, so assistive tools learn it only from this name.
  setAccessibleName(letter);
}

void GradeLetterTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), radius_, radius_);
  // Letter and tile share one base colour, so it is fillAlpha_ that sets them apart.
  painter.fillPath(box, lwTint(LanternwickColors::grade(letter_), fillAlpha_));
  const LineBox line = lineBox(style_);
  // This local hides the widget's width(), hence `this->width()` below.
  const double width = textWidth(letter_, style_);
  drawTextLine(painter, letter_, style_,
               QPointF((this->width() - width) / 2, (height() - line.height()) / 2));
}

}  // namespace lanternwick

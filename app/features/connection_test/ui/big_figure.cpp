/*
 * Stacks a label, a large figure and a suffix, and shrinks the figure to fit the width. present()
 * sets texts and colours and fitValue() sets the size; setFigure() runs both, while the
 * constructor leaves the fitting to resizeEvent(). The unshrunk size stays in valueSize_, which
 * the fit and the size hint both measure with, so a shrunk figure can grow back.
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

BigFigure::BigFigure(const QString& label, const QColor& color, bool live,
                     std::optional<double> value, const QString& suffix, QWidget* parent)
    : QWidget(parent), color_(color), live_(live) {
  auto stack = column(this);
  label_ = styledText(label, LanternwickType::monoLabel(), 1);
  stack.add(label_);
  stack.space(6);
  value_ = styledText(QString(), LanternwickType::figureHero(), 1);
  // Read before any fitting, because fitValue() overwrites the size held in the label's style.
  valueSize_ = value_->style().size;
  stack.add(value_);
  stack.space(6);
  suffix_ = styledText(QString(), LanternwickType::monoLabel(), 1);
  stack.add(suffix_);
  stack.stretch();
  // Comes last, since present() writes to all three labels.
  present(live, value, suffix);
}

void BigFigure::setFigure(bool live, std::optional<double> value, const QString& suffix) {
  present(live, value, suffix);
  // Fitted to the width it has now; a longer value asks the row for more (sizeHint) and is
  // fitted again when it gets it.
  fitValue();
}

QSize BigFigure::sizeHint() const {
  QSize hint = QWidget::sizeHint();
  const TextStyle full = value_->style().withSize(valueSize_);
  // Measured at full size: a hint taken from the shrunk text would never ask for the room to grow
  // back. Rounded up, so 120.3 asks for 121 and the figure is not shrunk for a fraction of a
  // pixel.
  hint.setWidth(
      std::max(hint.width(), static_cast<int>(std::ceil(textWidth(value_->text(), full)))));
  return hint;
}

void BigFigure::present(bool live, std::optional<double> value, const QString& suffix) {
  live_ = live;
  label_->setStyle(LanternwickType::monoLabel().withColor(live ? color_ : lwColor(C::textMuted)));
  // The size the figure was fitted to its width at stays; only the colour follows the value.
  const TextStyle hero = LanternwickType::figureHero().withSize(value_->style().size);
  if (value) {
    value_->setText(formatMbps(value));
    value_->setStyle(hero);
  } else {
    value_->setText(emDash());
    // The faint colour lasts only while there is no value: `hero` starts from figureHero() each
    // time, so the next number gets the normal colour again.
    value_->setStyle(hero.withColor(C::border));
  }
  suffix_->setText(suffix);
}

void BigFigure::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitValue();
}

void BigFigure::fitValue() {
  // A cut number reads as another number ("99…" for 998.3): the figure gets smaller instead,
  // down to the compact figure size, and only then is it cut.
  const TextStyle full = value_->style().withSize(valueSize_);
  // At least 1, so the scale stays above zero while the widget has no width yet.
  const double room = std::max(1, width());
  const double needed = textWidth(value_->text(), full);
  double size = valueSize_;
  // A figure of size 60 that needs 200 px and has 150 gets size 45. Rounding down keeps the text
  // from coming out wider than the room.
  if (needed > room) size = std::max(kSmallestValueSize, std::floor(valueSize_ * room / needed));
  // Runs on every resize, so the label is left alone when the size stays the same.
  if (value_->style().size != size) value_->setStyle(value_->style().withSize(size));
}

// The fitted size, which can be smaller than valueSize_.
double BigFigure::valueSize() const {
  return value_->style().size;
}

QString BigFigure::valueText() const {
  return value_->text();
}

QColor BigFigure::labelColor() const {
  return label_->style().color;
}

QString BigFigure::suffixText() const {
  return suffix_->text();
}

}  // namespace lanternwick

/*
 * Shows either a finished analysis or the offer to make one, decided in the constructor by whether
 * an analysis card is passed in. With one, the widget is a bare holder for that card and an
 * optional button below it. Without one, it builds a title, a text, a button and perhaps an error,
 * and paintEvent() draws a box around them.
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

GradeExplanationCard::GradeExplanationCard(const AppLocalizations& s, const QString& grade,
                                           bool busy, std::function<void()> explain,
                                           std::optional<QString> error, QWidget* analysisCard,
                                           std::function<void()> reviewFixes, QWidget* parent)
    : QWidget(parent), boxed_(analysisCard == nullptr) {
  setObjectName(QStringLiteral("grade-explanation-card"));
  auto stack = column(this);
  if (analysisCard) {
    stack.boxLayout()->setContentsMargins(0, 0, 0, 0);
    stack.add(analysisCard);
    // An empty callback means there is nothing to review, so no button is made.
    if (reviewFixes) {
      review_ = new KitButton(KitButton::Kind::text, qs(s.aiExplainReviewFixes()),
                              shellGlyphIcon(ShellGlyph::build), std::move(reviewFixes), 34);
      review_->setObjectName(QStringLiteral("grade-review-fixes"));
      auto reviewRow = row();
      reviewRow.add(review_).stretch();
      stack.space(8).add(reviewRow.widget());
    }
    // Leaves before the offer is built, so `busy`, `error` and `explain` have no effect once there
    // is an analysis.
    return;
  }
  // Keeps the content clear of the outline and the rounded corners that paintEvent() draws at the
  // widget's edge.
  stack.boxLayout()->setContentsMargins(17, 17, 17, 17);
  stack.add(styledText(qs(s.aiExplainGradeTitle(grade.toStdString())),
                       LanternwickType::panelTitleSmall()));
  stack.space(6);
  stack.add(styledText(qs(s.aiExplainGradeBody()), LanternwickType::bodyPanel()));
  stack.space(12);
  auto buttonRow = row();
  if (busy) {
    buttonRow.add(new CircularProgress(14, 2), 0, Qt::AlignVCenter).space(8);
    // Gets an empty callback in place of `explain`, so pressing it cannot start a second analysis
    // while one runs.
    button_ = new KitButton(KitButton::Kind::filled, qs(s.deskAnalyzing()), QIcon(), {}, 44);
  } else {
    button_ = new KitButton(KitButton::Kind::filled, qs(s.aiExplainGradeButton()),
                            shellGlyphIcon(ShellGlyph::sparkle, true), std::move(explain), 44);
  }
  // Both states use the same object name, so a lookup by name finds the button in either.
  button_->setObjectName(QStringLiteral("grade-explain-button"));
  buttonRow.add(button_).stretch();
  stack.add(buttonRow.widget());
  // Added below the button, not in its place, so the user can try again.
  if (error) {
    stack.space(10).add(styledText(*error, LanternwickType::bodyPanel().withColor(C::bad)));
  }
}

void GradeExplanationCard::paintEvent(QPaintEvent*) {
  if (!boxed_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  // A 1 px pen is centred on its path. Moving the path in by half a pixel puts the outline on
  // whole pixels; at the bare edge, half of it would fall outside the widget and be cut off.
  box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.fillPath(box, lwColor(C::surface));
  // Drawn after the fill, which would otherwise cover the inner half of the line.
  painter.setPen(QPen(lwColor(C::caution), 1));
  painter.drawPath(box);
}

}  // namespace lanternwick

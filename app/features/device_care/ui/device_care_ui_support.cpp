/*
 * Supplies a holder that builds its child on first show and swaps it on request, along with thin
 * wrappers for styled text and dialog buttons.
 */
#include "app/features/device_care/ui/device_care_ui_support.h"
#include "app/ui/kit/content_swap.h"
#include "app/ui/kit/desktop_ui_support.h"

#include "app/ui/kit/styled_text.h"

#include <QShowEvent>

namespace lanternwick {

RebuildingHolder::RebuildingHolder(std::function<QWidget*()> build, QWidget* parent)
    : QWidget(parent), build_(std::move(build)), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

void RebuildingHolder::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Later shows, such as a return from hiding, keep the child that is there.
  if (shown_) return;
  shown_ = true;
  buildNow();
}

// Before the first show this does nothing, and nothing is lost: the first build reads the state as
// it is by then.
void RebuildingHolder::rebuild() {
  if (shown_) buildNow();
}

void RebuildingHolder::buildNow() {
  swapContent(*layout_, current_, build_(), this);
}

StyledText* careText(const QString& text, const TextStyle& style, const QString& name,
                     int maxLines) {
  StyledText* label = styledText(text, style, maxLines, name);
  return label;
}

ShellDialog::Button careDialogButton(const QString& label, bool answer, bool emphasised,
                                     const QString& objectName) {
  return ShellDialog::Button::answering(label, answer, emphasised, objectName);
}

}  // namespace lanternwick

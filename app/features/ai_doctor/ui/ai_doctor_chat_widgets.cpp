#include "app/features/ai_doctor/ui/ai_doctor_chat_widgets.h"

#include <QLabel>
#include <QPalette>
#include <QToolButton>

namespace lanternwick {

QToolButton* chatToolButton(AiDoctorGlyph glyph, const QString& tooltip, const QString& key) {
  auto* button = new QToolButton;
  button->setIcon(aiDoctorIcon(glyph));
  button->setIconSize(QSize(20, 20));
  button->setAutoRaise(true);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setObjectName(key);
  button->setCursor(Qt::PointingHandCursor);
  button->setFixedSize(36, 36);
  return button;
}

QLabel* chatSelectableText(const QString& text, const TextStyle& style) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setFont(style.font());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, style.color);
  label->setPalette(palette);
  return label;
}

ShellDialog::Button chatDialogButton(const QString& label, bool answer, const QString& key) {
  return ShellDialog::Button::answering(label, answer, answer, key);
}

}  // namespace lanternwick

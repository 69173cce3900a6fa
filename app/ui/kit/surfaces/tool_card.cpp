/*
 * Lays out a card for one state, and draws the small turning arc shown while that state is
 * running. The constructor does all the building and the state is never changed afterwards, so
 * showing another state takes a new card. Parts that the state does not use are never created, and
 * their accessors return null. The arc animates itself from its show and hide events and needs no
 * call from the card.
 */
#include "app/ui/kit/surfaces/tool_card.h"

#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace lanternwick {

ToolCard::ToolCard(ToolCardData data, QWidget* parent) : QWidget(parent), state_(data.state) {
  auto* column = new QVBoxLayout(this);
  constexpr int kPadding = 18 + 1;  // padding inside the 1-pixel border
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  titles->addWidget(new StyledText(data.title, LanternwickType::panelTitle()));
  titles->addSpacing(4);
  titles->addWidget(new StyledText(
      data.description, LanternwickType::listRow().withColor(LanternwickColors::textBody)));
  header->addLayout(titles, 1);
  header->addSpacing(12);

  // The arc and label take the button's place, so the action cannot be started again from a
  // running card.
  if (state_ == ToolCardState::running) {
    auto* running = new QHBoxLayout;
    running->setSpacing(0);
    running->addWidget(new CircularProgress(14, 2), 0, Qt::AlignVCenter);
    running->addSpacing(8);
    auto* label = new StyledText(data.runningLabel.value_or(data.actionLabel),
                                 LanternwickType::listRow().withColor(LanternwickColors::textBody));
    label->setMaxLines(1);
    // Announced as it changes (a live region).
    label->setAccessibleDescription(label->text());
    running->addWidget(label, 0, Qt::AlignVCenter);
    header->addLayout(running);
    header->setAlignment(running, Qt::AlignTop);
  } else {
    // Only the label differs after an error; the button calls the same action.
    const QString label = state_ == ToolCardState::error ? data.tryAgainLabel : data.actionLabel;
    actionButton_ = new KitButton(KitButton::Kind::outlined, label, QIcon(), data.action, 44);
    header->addWidget(actionButton_, 0, Qt::AlignTop);
  }
  column->addLayout(header);

  // Left unset, it adds neither text nor spacing. An empty string still counts as set, so the
  // empty state gets its message row even without words.
  std::optional<QString> message;
  TextStyle messageStyle = LanternwickType::body().withColor(LanternwickColors::textMuted);
  switch (state_) {
    case ToolCardState::empty:
      message = data.emptyText;
      break;
    case ToolCardState::lowSample:
      message = data.lowSampleText;
      break;
    case ToolCardState::error:
      // A caller that forgets the error text still gets a card, with no message.
      message = data.errorText;
      messageStyle = messageStyle.withColor(LanternwickColors::warning);
      break;
    case ToolCardState::running:
    case ToolCardState::result:
      break;
  }
  if (message) {
    column->addSpacing(14);
    message_ = new StyledText(*message, messageStyle);
    column->addWidget(message_);
  }
  if (state_ == ToolCardState::running && data.progressSteps) {
    column->addSpacing(14);
    column->addWidget(data.progressSteps);
  } else if (data.progressSteps) {
    // The card owns this widget but has not put it in its layout, so it must dispose of it here.
    // deleteLater waits for the event loop; the caller must not keep the pointer beyond that.
    data.progressSteps->deleteLater();
  }
  if (state_ == ToolCardState::result) {
    if (data.result) {
      column->addSpacing(14);
      column->addWidget(data.result);
    }
    if (data.resultDetails) {
      column->addSpacing(12);
      column->addWidget(data.resultDetails);
    }
    if (data.fixLink) {
      column->addSpacing(10);
      fixLink_ =
          new KitButton(KitButton::Kind::text, data.fixLink->label + QStringLiteral(" \u2192"),
                        QIcon(), data.fixLink->callback, 24);
      column->addWidget(fixLink_, 0, Qt::AlignLeft);
    }
  } else {
    // Both are disposed of for the same reason as the progress steps; a fix link given in these
    // states is simply not shown.
    for (QWidget* unused : {data.result, data.resultDetails}) {
      if (unused) unused->deleteLater();
    }
  }
}

void ToolCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                     LanternwickSpacing::radiusToolCard, LanternwickSpacing::radiusToolCard);
  painter.fillPath(box, lwColor(LanternwickColors::surface));
  painter.setPen(QPen(lwColor(LanternwickColors::border), 1));
  painter.drawPath(box);
}

CircularProgress::CircularProgress(int size, double stroke, QWidget* parent)
    : QWidget(parent), size_(size), stroke_(stroke) {
  setFixedSize(size_, size_);
}

void CircularProgress::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(AppTheme::shared().progressIndicator, stroke_, Qt::SolidLine, Qt::RoundCap));
  const double inset = stroke_ / 2;
  // Qt counts angles in sixteenths of a degree, counter-clockwise, so the negated start turns the
  // three-quarter arc clockwise. The inset of half the stroke keeps the line inside the widget.
  painter.drawArc(QRectF(inset, inset, size_ - stroke_, size_ - stroke_), -angle_ * 16, 270 * 16);
}

void CircularProgress::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_) return;
  // Steps of 12 degrees make a turn in 30 ticks, about half a second at 16 ms each.
  angle_ = (angle_ + 12) % 360;
  update();
}

void CircularProgress::showEvent(QShowEvent*) {
  // 0 means no timer. Without this check a repeated show event would start a second timer and lose
  // the first one's id.
  if (!timer_) timer_ = startTimer(16);
}

void CircularProgress::hideEvent(QHideEvent*) {
  if (timer_) killTimer(timer_);
  // Back to 0 so that the next show event starts a timer again; the angle is kept, and the arc
  // resumes where it stopped.
  timer_ = 0;
}

}  // namespace lanternwick

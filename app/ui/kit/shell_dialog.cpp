/*
 * Draws a question card over a darkened window and turns a button press, Escape, a click beside
 * the card or early destruction into one boolean. The constructor builds the card, shows it and
 * takes the focus. Later routes end in answer() or, if that never ran, in the destructor, and the
 * shared answered_ flag lets just one of them emit finished. dialogAnswer() makes that signal
 * awaitable for a coroutine, and askQuestion() builds the common two-button form. A check box with
 * wrapping text, independent of the dialog, is painted here too.
 */
#include "app/ui/kit/shell_dialog.h"

#include "app/core/signal_wait.h"

#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/text_painting.h"

#include <QApplication>
#include <QCoroSignal>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace lanternwick {
namespace {

using C = LanternwickColors;

class DialogCard : public QWidget {
 public:
  DialogCard() { setObjectName(QStringLiteral("dialog-card")); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The half-pixel inset centres the 1-pixel border on whole pixels: on a card 440 wide the path
    // runs from 0.5 to 439.5, so the stroke covers exactly the first and last columns.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(box, lwColor(C::surface));
    painter.setPen(QPen(lwColor(C::borderStrong), 1));
    painter.drawPath(box);
  }
};

class GlyphLabel : public QWidget {
 public:
  GlyphLabel(QIcon icon, QColor color) : icon_(std::move(icon)), color_(color) {
    setFixedSize(28, 28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPixmap pm = icon_.pixmap(28, 28);
    QPixmap tinted(pm.size());
    tinted.fill(Qt::transparent);
    QPainter tint(&tinted);
    tint.drawPixmap(0, 0, pm);
    // SourceIn keeps the alpha of the icon already drawn and replaces its colour, so the fill
    // below shows only where the icon has ink.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(tinted.rect(), color_);
    tint.end();
    painter.drawPixmap(0, 0, tinted);
  }

 private:
  QIcon icon_;
  QColor color_;
};

}  // namespace

ShellDialog::ShellDialog(QWidget* context, const QString& title, QWidget* content,
                         std::vector<Button> buttons, bool dismissible, int width)
    : QWidget(context ? context->window() : nullptr),
      card_(new DialogCard),
      dismissible_(dismissible),
      width_(width) {
  setAttribute(Qt::WA_DeleteOnClose);
  // Taken before the dialog moves the focus to itself, so that answer() can hand it back.
  previousFocus_ = QApplication::focusWidget();
  card_->setParent(this);
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(24, 22, 24, 20);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* titleText =
      styledText(title, LanternwickType::panelTitle(), 3, QStringLiteral("dialog-title"));
  header->addWidget(titleText, 1, Qt::AlignVCenter);
  column->addLayout(header);
  column->addSpacing(14);
  if (content) column->addWidget(content);

  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  row->addStretch(1);
  KitButton* emphasised = nullptr;
  for (Button& entry : buttons) {
    const bool value = entry.answer;
    const bool keepsOpen = entry.keepsOpen;
    auto onPress = entry.onPress;
    // The press comes long after `buttons` is gone, so the lambda holds copies of the entry's
    // fields. The guarded pointer covers an onPress that destroys the dialog; and if onPress
    // answers by itself, the later answer(value) is ignored.
    QPointer<ShellDialog> self(this);
    auto* button = new KitButton(
        entry.emphasised ? KitButton::Kind::filled : KitButton::Kind::text, entry.label, entry.icon,
        [self, value, keepsOpen, onPress] {
          if (onPress) onPress();
          if (self && !keepsOpen) self->answer(value);
        },
        40);
    if (!entry.objectName.isEmpty()) button->setObjectName(entry.objectName);
    row->addWidget(button);
    buttons_.push_back(button);
    if (entry.emphasised) emphasised = button;
  }
  column->addSpacing(20);
  column->addLayout(row);

  // A child widget does not follow its parent's size by itself, so the window's resizes are
  // watched to keep the scrim covering it.
  if (parentWidget()) parentWidget()->installEventFilter(this);
  // A content that changes once the dialog is open (an answer replacing a spinner) resizes the
  // card with it.
  card_->installEventFilter(this);
  place();
  show();
  raise();
  // Escape reaches keyPressEvent() only while the focus is inside the dialog, so something here
  // must take it: the emphasised button, else the first button, else the dialog itself.
  if (emphasised && emphasised->isEnabled()) {
    emphasised->setFocus(Qt::OtherFocusReason);
  } else if (!buttons_.empty()) {
    buttons_.front()->setFocus(Qt::OtherFocusReason);
  } else {
    setFocus(Qt::OtherFocusReason);
  }
  setFocusPolicy(Qt::StrongFocus);
}

// Reached unanswered when, for instance, the parent window is destroyed first. Emitting here
// releases whoever waits for finished, and the flags are set beforehand so that a slot already
// reads wasDismissed() as true.
ShellDialog::~ShellDialog() {
  if (!answered_) {
    answered_ = true;
    dismissed_ = true;
    Q_EMIT finished(false);
  }
}

// Relies on the constructor adding the header row as the card's first layout item. The glyph
// narrows the title, which may then wrap onto more lines, hence the new placement.
void ShellDialog::setHeaderIcon(const QIcon& icon, const QColor& color) {
  auto* layout = card_->layout();
  auto* header = layout ? qobject_cast<QHBoxLayout*>(layout->itemAt(0)->layout()) : nullptr;
  if (header) header->insertWidget(0, new GlyphLabel(icon, color), 0, Qt::AlignVCenter);
  place();
}

KitButton* ShellDialog::button(const QString& objectName) const {
  for (KitButton* button : buttons_) {
    if (button->objectName() == objectName) return button;
  }
  return nullptr;
}

// The flag is set first so that a slot calling back in, or the destructor, cannot emit a second
// time. finished goes out before close(), which deletes the dialog through WA_DeleteOnClose; a
// directly connected slot must therefore leave the dialog alive.
void ShellDialog::answer(bool value) {
  if (answered_) return;
  answered_ = true;
  hide();
  if (previousFocus_) previousFocus_->setFocus(Qt::OtherFocusReason);
  Q_EMIT finished(value);
  close();
}

// Does not look at dismissible_; the key and mouse handlers check it before calling.
void ShellDialog::dismiss() {
  if (answered_) return;
  dismissed_ = true;
  answer(false);
}

void ShellDialog::place() {
  QWidget* window = parentWidget();
  if (!window) return;
  setGeometry(window->rect());
  // Leaves 24 pixels on each side but never goes under 240: with width_ at 440, a window 1000 wide
  // gives 440, one of 400 gives 352 and one of 250 gives 240.
  const int width = std::min(width_, std::max(240, window->width() - 48));
  card_->setFixedWidth(width);
  // A layout without height-for-width reports a height that is not positive, and the size hint is
  // used instead. The cap keeps a tall card within the window: in one 600 high it stops at 552 and
  // starts at 24.
  const int height =
      std::min(card_->layout()->heightForWidth(width) > 0 ? card_->layout()->heightForWidth(width)
                                                          : card_->sizeHint().height(),
               window->height() - 48);
  card_->setGeometry((window->width() - width) / 2, std::max(24, (window->height() - height) / 2),
                     width, height);
}

// Only observes: the base class's result is returned, so both events still reach their widgets.
// The window already has its new size when Resize is delivered, so place() can read it.
bool ShellDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  if (watched == card_ && event->type() == QEvent::LayoutRequest) place();
  return QWidget::eventFilter(watched, event);
}

void ShellDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 150));
}

void ShellDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (dismissible_) dismiss();
    // Accepted even when the dialog cannot be dismissed, so that Escape does not travel on to the
    // window behind.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Presses the card leaves unhandled arrive here as well, hence the geometry test. Accepting each
// press keeps clicks from passing through the scrim to the parent.
void ShellDialog::mousePressEvent(QMouseEvent* event) {
  if (!card_->geometry().contains(event->position().toPoint()) && dismissible_) dismiss();
  event->accept();
}

QCoro::Task<bool> dialogAnswer(QPointer<ShellDialog> dialog) {
  if (!dialog) co_return false;
  // finished is not emitted again after an answer, so waiting now would never end. The result is
  // false here whatever the answer was.
  if (dialog->answered()) co_return false;
  // The answer is taken as it is given: a dialog closed with a tap outside is deleted at once,
  // and a wake queued on the dialog itself would go with it.
  auto answer = std::make_shared<bool>(false);
  // Connected before the wake below: Qt calls slots in connection order, so the value is stored by
  // the time the coroutine is woken.
  QObject::connect(dialog.data(), &ShellDialog::finished, dialog.data(),
                   [answer](bool value) { *answer = value; });
  SignalWait finished(std::chrono::milliseconds(-1));
  finished.wakeOn(dialog.data(), &ShellDialog::finished);
  co_await finished;
  co_return *answer;
}

// Returns at once with the dialog already showing. The dialog deletes itself after its answer, so
// hold the result in a QPointer, as dialogAnswer() does.
ShellDialog* askQuestion(QWidget* context, const QString& title, const QString& body,
                         const QString& noLabel, const QString& yesLabel, const QString& objectName,
                         QWidget* extra) {
  auto content = column();
  content.add(styledText(body, LanternwickType::bodyPanel(), 0, QStringLiteral("dialog-body")));
  if (extra) content.space(12).add(extra);
  auto* dialog = new ShellDialog(
      context, title, content.widget(),
      {ShellDialog::Button{noLabel, false, false, QStringLiteral("dialog-no"), {}, false, {}},
       ShellDialog::Button{yesLabel, true, true, QStringLiteral("dialog-yes"), {}, false, {}}});
  dialog->setObjectName(objectName);
  return dialog;
}

KitCheckBox::KitCheckBox(const QString& title, std::optional<QString> subtitle, double titleSize,
                         QWidget* parent)
    : QAbstractButton(parent),
      title_(title),
      subtitle_(std::move(subtitle)),
      titleSize_(titleSize) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(title);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag layouts would not ask heightForWidth(), and wrapped text would be cut off.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  QObject::connect(this, &QAbstractButton::toggled, this, [this] { update(); });
}

// Must mirror paintEvent(): 28 pixels for the box column, 3 between the texts, 2 above and below.
// A title 18 high with a subtitle of 15 gives 36 + 4 = 40; a lone title of 17.2 is raised to the
// box's 20 and gives 24.
int KitCheckBox::heightForWidth(int width) const {
  const double textWidth = std::max(40, width - 28);
  const TextStyle titleStyle = LanternwickType::listRow().withSize(titleSize_);
  double height = WrappedText(title_, titleStyle, textWidth).height();
  if (subtitle_)
    height += 3 + WrappedText(*subtitle_, LanternwickType::interpretation(), textWidth).height();
  return static_cast<int>(std::ceil(std::max(height, 20.0))) + 4;
}

QSize KitCheckBox::sizeHint() const {
  return {360, heightForWidth(360)};
}

QSize KitCheckBox::minimumSizeHint() const {
  return {120, heightForWidth(std::max(120, width()))};
}

void KitCheckBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(1, 2, 18, 18);
  QPainterPath path;
  path.addRoundedRect(box, 4, 4);
  if (isChecked()) {
    painter.fillPath(path, lwColor(C::accent));
    painter.setPen(QPen(lwColor(C::onAccent), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(5, 11), QPointF(8.5, 14.5), QPointF(15, 7.5)}));
  } else {
    painter.setPen(QPen(hasFocus() ? lwColor(C::accent) : lwColor(C::textFaint), 1.5));
    painter.drawPath(path);
  }
  const double left = 28;
  const double textWidth = std::max(40, width() - 28);
  const TextStyle titleStyle = LanternwickType::listRow().withSize(titleSize_);
  const WrappedText title(title_, titleStyle, textWidth);
  title.draw(painter, QPointF(left, 2));
  if (subtitle_) {
    const WrappedText sub(*subtitle_, LanternwickType::interpretation(), textWidth);
    // Starts below the title's real wrapped height: a title 18 high puts the subtitle at 23.
    sub.draw(painter, QPointF(left, 2 + title.height() + 3));
  }
}

}  // namespace lanternwick

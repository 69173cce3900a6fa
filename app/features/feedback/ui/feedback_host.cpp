/*
 * Puts a floating feedback button over the content widget and runs the dialog behind it, from
 * typing and taking a screenshot to sending the report. The host owns the service, the button and
 * the capture; the form owns the text, the picture and the send state, and calls back into the
 * host for the service and for captures. Each state change in the form ends in one refresh, which
 * also sets the dialog's buttons. Captures and sends are coroutines that can outlive their
 * widgets, so they hold guarded pointers and test them after each wait.
 */
#include "app/features/feedback/ui/feedback_host.h"

#include "app/core/background_work.h"
#include "app/core/signal_wait.h"
#include "app/l10n/app_strings.h"
#include "app/net/backend_address.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/text_painting.h"
#include "lanternwick/build_settings.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// Counted in UTF-16 units, as QString does, so a character outside the basic plane uses two.
constexpr int kMaxFeedbackChars = 2000;

// The wide floating button: the feedback glyph and the label on a pill.
class FeedbackButton : public QAbstractButton {
 public:
  explicit FeedbackButton(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("feedback-button"));
    setText(label);
    setToolTip(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
  }
  QSize sizeHint() const override {
    // Left margin 14, glyph 16, gap 8 and right margin 16 add 54 to the text, so a label 90.3
    // pixels wide gives 91 + 54 = 145. paintEvent uses the same offsets, and the two must change
    // together.
    return {static_cast<int>(std::ceil(textWidth(text(), style()))) + 14 + 16 + 8 + 16, 36};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    // The half-pixel inset centres the one-pixel outline on whole pixels, which keeps it sharp and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    pill.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(pill, lwColor(C::surface));
    if (underMouse() || hasFocus()) painter.fillPath(pill, lwTint(C::textPrimary, 0.05));
    painter.setPen(QPen(lwColor(C::borderStrong), 1));
    painter.drawPath(pill);
    paintShellGlyph(painter, ShellGlyph::feedback, QRectF(14, (height() - 16) / 2.0, 16, 16),
                    lwColor(C::textBody));
    const LineBox line = lineBox(style());
    drawTextLine(painter, text(), style(), QPointF(14 + 16 + 8, (height() - line.height()) / 2));
  }
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    // The hover tint is read from underMouse while painting, so entering and leaving must ask for
    // a repaint.
    update();
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    update();
  }

 private:
  static TextStyle style() { return LanternwickType::listRow().withColor(C::textSecondary); }
};

// The body of the feedback dialog; it changes with its state and keeps nothing after it closes.
class FeedbackForm : public QWidget {
 public:
  // Creates the parts for all states at once, and refresh later shows those that fit. The copy
  // list is read by position and must have the order of feedbackCopy. onEvent is called without a
  // check, so it must not be empty.
  FeedbackForm(const QStringList& copy, QString screen, FeedbackHost* host,
               std::function<void(const std::string&)> onEvent)
      : copy_(copy), screen_(std::move(screen)), host_(host), onEvent_(std::move(onEvent)) {
    setObjectName(QStringLiteral("feedback-form"));
    auto stack = column(this);
    prompt_ = styledText(copy_[1], LanternwickType::bodyPanel());
    stack.add(prompt_).space(12);
    field_ = new QPlainTextEdit;
    field_->setObjectName(QStringLiteral("feedback-text"));
    field_->setPlaceholderText(copy_[2]);
    field_->setTabChangesFocus(true);
    const QFontMetrics metrics(LanternwickType::bodyPanel().font());
    // Room for three to five lines plus 20 pixels for padding and border: a line spacing of 20
    // gives heights from 80 to 120.
    field_->setMinimumHeight(metrics.lineSpacing() * 3 + 20);
    field_->setMaximumHeight(metrics.lineSpacing() * 5 + 20);
    field_->setFont(LanternwickType::bodyPanel().font());
    field_->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background: #060B14; color: #F4F2ED; border: 1px solid #2A2A32;"
        " border-radius: 8px; padding: 6px 8px; }"
        "QPlainTextEdit:focus { border-color: #22D3EE; }"));
    QObject::connect(field_, &QPlainTextEdit::textChanged, this, [this] { onTextChanged(); });
    stack.add(field_).space(10);
    attach_ = new SecondaryAction(
        copy_[3], shellGlyphIcon(ShellGlyph::screenshot),
        [this] { startDetached(takeScreenshot()); }, 38);
    attach_->setObjectName(QStringLiteral("feedback-attach"));
    stack.add(attach_, 0, Qt::AlignLeft);
    preview_ = new QLabel;
    preview_->setObjectName(QStringLiteral("feedback-preview"));
    preview_->setFixedHeight(140);
    preview_->setAccessibleName(copy_[3]);
    stack.add(preview_, 0, Qt::AlignLeft);
    remove_ = new KitButton(
        KitButton::Kind::text, copy_[4], QIcon(),
        [this] {
          // Dropping the picture can also disable sending when the text is blank, so the buttons
          // are refreshed too.
          screenshot_.reset();
          refresh();
        },
        34);
    remove_->setObjectName(QStringLiteral("feedback-remove"));
    stack.add(remove_, 0, Qt::AlignLeft);
    progress_ = new LinearProgress(std::nullopt);
    stack.space(8).add(progress_);
    error_ = styledText(copy_[5], LanternwickType::bodyPanel().withColor(C::bad), 0,
                        QStringLiteral("feedback-error"));
    stack.space(6).add(error_);
    thanks_ =
        styledText(copy_[7], LanternwickType::bodyPanel(), 0, QStringLiteral("feedback-thanks"));
    notAttached_ = styledText(copy_[6], LanternwickType::interpretation(), 0,
                              QStringLiteral("feedback-not-attached"));
    stack.add(thanks_).space(6).add(notAttached_);
    field_->setFocus(Qt::OtherFocusReason);
  }

  // The form is built before its dialog, so this is the first moment its buttons can be set. The
  // refresh also hides the parts that do not belong to the initial state.
  void setDialog(ShellDialog* dialog) {
    dialog_ = dialog;
    refresh();
  }

  // Text of spaces alone does not count, but a screenshot is enough without text. A running
  // capture blocks sending as well, since it shares the busy flag.
  bool canSend() const {
    return !busy_ && !sent_ && (!field_->toPlainText().trimmed().isEmpty() || screenshot_);
  }

  QCoro::Task<void> send() {
    QPointer<FeedbackForm> self(this);
    // Set before the wait, so a second press finds canSend false and the same report is not sent
    // twice.
    busy_ = true;
    hasError_ = false;
    refresh();
    const QString text = field_->toPlainText();
    try {
      FeedbackService* service = host_ ? host_->service() : nullptr;
      // Thrown inside the try block, so a missing host or service ends in the same error display
      // as a failed request.
      if (!service) throw std::runtime_error("The feedback button has no feedback service.");
      auto task = service->send(screen_.toStdString(), screenshot_, text.toStdString());
      const bool accepted = co_await std::move(task);
      // The coroutine goes on after the form is destroyed, so no member may be touched before this
      // test. The failure path needs the same test, because closing the service makes a waiting
      // send throw.
      if (!self) co_return;
      onEvent_("feedback.sent");
      sent_ = true;
      // Without a screenshot the flag keeps its initial true, so the "not attached" note stays
      // hidden.
      if (screenshot_) screenshotAccepted_ = accepted;
    } catch (...) {
      if (!self) co_return;
      onEvent_("feedback.send_failed");
      hasError_ = true;
    }
    busy_ = false;
    refresh();
  }

  // Derives what is visible and enabled from the state flags alone, so it can be called at any
  // time and in any order. After a successful send the input parts and the send button disappear
  // and the thanks remain. While busy, the close button is disabled too.
  void refresh() {
    const bool before = !sent_;
    prompt_->setVisible(before);
    field_->setVisible(before);
    field_->setEnabled(!busy_);
    attach_->setVisible(before && !screenshot_);
    attach_->setEnabled(!busy_);
    preview_->setVisible(before && screenshot_.has_value());
    remove_->setVisible(before && screenshot_.has_value());
    remove_->setEnabled(!busy_);
    progress_->setVisible(busy_);
    error_->setVisible(hasError_);
    if (hasError_) error_->setAccessibleDescription(copy_[5]);
    thanks_->setVisible(sent_);
    notAttached_->setVisible(sent_ && !screenshotAccepted_);
    if (dialog_) {
      if (KitButton* sendButton = dialog_->button(QStringLiteral("feedback-send"))) {
        sendButton->setVisible(before);
        sendButton->setEnabled(canSend());
      }
      if (KitButton* close = dialog_->button(QStringLiteral("feedback-close"))) {
        close->setEnabled(!busy_);
      }
    }
  }

  QPlainTextEdit* field() const { return field_; }

 private:
  // Cuts the text to its first 2000 units: pasting 30 at the end of 1990 makes 2020 and loses the
  // last 20. Typing in the middle of a full field therefore pushes text off the end.
  void onTextChanged() {
    QString text = field_->toPlainText();
    if (text.size() > kMaxFeedbackChars) {
      // The field refuses characters past the limit.
      text.truncate(kMaxFeedbackChars);
      // Setting the text would emit textChanged and enter this method again.
      const QSignalBlocker block(field_);
      field_->setPlainText(text);
      // Replacing the text puts the cursor at the start, so it is moved to the end for typing to
      // go on.
      QTextCursor cursor = field_->textCursor();
      cursor.movePosition(QTextCursor::End);
      field_->setTextCursor(cursor);
    }
    // Reported once for each form, at the first change of the text.
    if (!startedReported_) {
      startedReported_ = true;
      onEvent_("feedback.started");
    }
    refresh();
  }

  // Uses the busy flag during the capture, so the field, the buttons and sending are locked until
  // it ends. A capture without a result shows the same error text as a failed send.
  QCoro::Task<void> takeScreenshot() {
    QPointer<FeedbackForm> self(this);
    busy_ = true;
    hasError_ = false;
    refresh();
    std::optional<QByteArray> png;
    if (host_) {
      auto task = host_->capture();
      png = co_await std::move(task);
    }
    if (!self) co_return;
    if (png) {
      // The full PNG is kept for sending. Only the preview is scaled: a capture of 1400 by 700 is
      // shown as 280 by 140.
      screenshot_ = png;
      QImage image;
      image.loadFromData(*png, "PNG");
      preview_->setPixmap(QPixmap::fromImage(image.scaledToHeight(140, Qt::SmoothTransformation)));
      onEvent_("feedback.screenshot_added");
    } else {
      hasError_ = true;
    }
    busy_ = false;
    refresh();
  }

  QStringList copy_;
  QString screen_;
  QPointer<FeedbackHost> host_;
  std::function<void(const std::string&)> onEvent_;
  QPointer<ShellDialog> dialog_;
  StyledText* prompt_;
  QPlainTextEdit* field_;
  KitButton* attach_;
  QLabel* preview_;
  KitButton* remove_;
  LinearProgress* progress_;
  StyledText* error_;
  StyledText* thanks_;
  StyledText* notAttached_;
  std::optional<QByteArray> screenshot_;
  bool busy_ = false;
  bool sent_ = false;
  bool hasError_ = false;
  bool startedReported_ = false;
  // Starts true so that only a reply that leaves out a sent screenshot brings up the note.
  bool screenshotAccepted_ = true;
};

}  // namespace

// The order is a contract with the form and the host, which read by index: 0 title and button
// label, 1 prompt, 2 placeholder, 3 attach, 4 remove, 5 error, 6 saved without the screenshot, 7
// thanks.
QStringList feedbackCopy(const AppLocalizations& s) {
  return {qs(s.feedbackTitle()),
          qs(s.feedbackIntro()),
          qs(s.feedbackQuestionHint()),
          qs(s.feedbackAttachScreen()),
          qs(s.feedbackRemoveScreenshot()),
          qs(s.feedbackFailed()),
          qs(s.feedbackSavedWithoutScreenshot()),
          qs(s.feedbackSaved())};
}

std::unique_ptr<FeedbackService> makeProgramFeedbackService(
    std::shared_ptr<DesktopBillingIdentityStore> identityStore) {
  return std::make_unique<FeedbackService>(
      usableBackendBaseUrl(build_settings::kBackendBaseUrl,
                           build_settings::kAllowLoopbackHttpBackend),
      std::move(identityStore));
}

// The host is a child of the content widget, so Qt deletes it together with that widget. The
// button must exist before place, which reads its size.
FeedbackHost::FeedbackHost(QWidget* content, std::function<QString()> screenName,
                           std::function<void(const std::string&)> onEvent,
                           FeedbackServiceFactory makeService)
    : QObject(content),
      content_(content),
      screenName_(std::move(screenName)),
      onEvent_(std::move(onEvent)),
      service_(makeService ? makeService() : makeProgramFeedbackService(nullptr)) {
  const auto strings = appStrings(content);
  const QStringList copy = feedbackCopy(*strings);
  button_ = new FeedbackButton(copy[0], content);
  QObject::connect(button_, &QAbstractButton::clicked, this, [this] { open(); });
  button_->show();
  if (onEvent_) onEvent_("feedback.shown");
  place();
}

FeedbackHost::~FeedbackHost() {
  // Closing the service makes a send that is still running fail instead of continuing without its
  // host.
  if (service_) service_->dispose();
}

// Stores the value only; the button moves at the next call of place.
void FeedbackHost::setLift(int lift) {
  lift_ = lift;
}

void FeedbackHost::place() {
  // Inside the strip the shell keeps free below the section.
  const int bottom = (kStripHeight - button_->height()) / 2 + lift_;
  button_->move(content_->width() - 16 - rightInset_ - button_->width(),
                content_->height() - bottom - button_->height());
  // Keeps the button above sibling widgets that were added or raised later.
  button_->raise();
}

void FeedbackHost::open() {
  // One dialog at a time: a click while it is open changes nothing and reports no event.
  if (dialog_) return;
  if (onEvent_) onEvent_("feedback.opened");
  const auto strings = appStrings(content_);
  const QStringList copy = feedbackCopy(*strings);
  // The form calls its event function unchecked, so a missing one is replaced by a function that
  // does nothing.
  auto* form = new FeedbackForm(
      copy, screenName_ ? screenName_() : QString(), this,
      onEvent_ ? onEvent_ : [](const std::string&) {});
  QPointer<FeedbackForm> formGuard(form);
  auto* dialog = new ShellDialog(content_, copy[0], form,
                                 {ShellDialog::Button{qs(strings->feedbackDialogClose()),
                                                      false,
                                                      false,
                                                      QStringLiteral("feedback-close"),
                                                      {},
                                                      false,
                                                      {}},
                                  ShellDialog::Button{qs(strings->deskSend()),
                                                      true,
                                                      true,
                                                      QStringLiteral("feedback-send"),
                                                      [formGuard] {
                                                        // The guard covers a form that is already gone, and
                                                        // canSend is asked again at the press, so the rule
                                                        // does not depend on the button's enabled state
                                                        // alone.
                                                        if (formGuard && formGuard->canSend())
                                                          startDetached(formGuard->send());
                                                      },
                                                      true,
                                                      {}}},
                                 true, 420);
  dialog->setObjectName(QStringLiteral("feedback-dialog"));
  form->setDialog(dialog);
  form->field()->setFocus(Qt::OtherFocusReason);
  dialog_ = dialog;
  // Marked closed when the dialog ends, however it ends.
  QObject::connect(dialog, &QObject::destroyed, this, [this] { dialog_ = nullptr; });
  QObject::connect(dialog, &ShellDialog::finished, this, [this](bool) { dialog_ = nullptr; });
}

// Takes a picture of the content without the feedback button or dialog. Answers none when a widget
// is gone, the grab is empty, or no scaled version fits the size limit.
QCoro::Task<std::optional<QByteArray>> FeedbackHost::capture() {
  QPointer<FeedbackHost> self(this);
  // After the current frame.
  co_await sleepFor(std::chrono::milliseconds(0));
  if (!self || !content_) co_return std::nullopt;
  // The earlier visibility is recorded so that a button or dialog hidden beforehand is not shown
  // by the restore. There is no wait between hiding and restoring, so the coroutine cannot be left
  // suspended with them hidden.
  const bool buttonVisible = button_->isVisible();
  const bool dialogVisible = dialog_ && dialog_->isVisible();
  button_->setVisible(false);
  if (dialogVisible) dialog_->setVisible(false);
  const QImage image = content_->grab().toImage();
  button_->setVisible(buttonVisible);
  if (dialogVisible) dialog_->setVisible(true);
  if (image.isNull()) co_return std::nullopt;
  // Tries the full size first and shrinks only when the PNG is too large. From 1920 by 1080 the
  // next attempts are 1152 by 648 and 768 by 432; each starts from the original image, so scaling
  // losses do not add up.
  for (const double ratio : {1.0, 0.6, 0.4}) {
    const QImage scaled = ratio == 1.0
                              ? image
                              : image.scaled(static_cast<int>(image.width() * ratio),
                                             static_cast<int>(image.height() * ratio),
                                             Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed encoding is treated like an oversized one and moves on to the next ratio.
    if (scaled.save(&buffer, "PNG") && bytes.size() <= kMaxFeedbackScreenshotBytes) {
      co_return bytes;
    }
  }
  co_return std::nullopt;
}

}  // namespace lanternwick

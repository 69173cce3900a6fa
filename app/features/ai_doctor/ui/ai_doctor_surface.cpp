/*
 * Runs the AI Doctor conversation: it gathers evidence, sends questions and shows the answers with
 * their feedback buttons. The state lives in plain fields, and two methods draw it: refresh() for
 * the composer, notices and attachment rows, rebuildMessages() for the message list. Code that
 * changes a field calls the matching one afterwards. Sending and feedback are coroutines on the UI
 * thread that may outlive the widget, so each holds a QPointer to it and checks that after every
 * wait before touching a member. Measures and feedback states are keyed by a message's index in
 * messages_.
 */
#include "app/features/ai_doctor/ui/ai_doctor_surface.h"

#include "app/core/background_work.h"
#include "app/features/ai_doctor/diagnostic_screenshot.h"
#include "app/features/ai_doctor/ui/ai_doctor_chat_widgets.h"
#include "app/features/ai_doctor/ui/ai_doctor_glyphs.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// Counted in QString's UTF-16 units, so a character outside the basic plane, such as most emoji,
// takes two.
constexpr int kChatMaxQuestionChars = 1200;
constexpr int kChatBubbleMaxWidth = 640;
constexpr int kChatBubblePadding = 12;
// What is left for text inside the widest bubble: 640 - 2 * 12 = 616 pixels.
constexpr int kChatTextMaxWidth = kChatBubbleMaxWidth - 2 * kChatBubblePadding;

TextStyle chatMessageStyle() {
  return LanternwickType::body().withColor(LanternwickColors::textPrimary);
}

// Empties a holder but keeps its layout for the next fill. takeAt() hands over the item, which is
// deleted here; deleting it does not delete its widget, so the widget is retired separately.
// Stretches have no widget and only lose their item.
void chatClearLayout(QWidget* holder) {
  QLayout* layout = holder->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) retireWidget(widget, holder);
    delete item;
  }
}

}  // namespace

AiDoctorSurface::AiDoctorSurface(AiDoctorViewModel& model,
                                 std::optional<std::string> incidentContext, AiDoctorTools tools,
                                 QWidget* parent)
    : QWidget(parent),
      model_(&model),
      incidentContext_(std::move(incidentContext)),
      tools_(std::move(tools)) {
  setObjectName(QStringLiteral("ai-doctor-chat"));
  const auto strings = appStrings(parent ? static_cast<QObject*>(parent) : this);
  const auto& s = *strings;

  auto page = column(this);
  page.boxLayout()->setContentsMargins(0, 0, 0, 0);
  auto header = row();
  auto* sparkle = new QLabel;
  sparkle->setObjectName(QStringLiteral("ai-doctor-sparkle"));
  sparkle->setPixmap(glyphPixmap(KitGlyph::sparkle, 20, lwColor(C::accent), devicePixelRatioF()));
  header.add(sparkle, 0, Qt::AlignVCenter).space(8);
  header.add(styledText(qs(s.vizAiDoctorTitle()), LanternwickType::panelTitle(), 1), 1,
             Qt::AlignVCenter);
  page.add(header.widget()).space(6);
  page.add(
      styledText(qs(s.vizAiDoctorDescription()), LanternwickType::body().withColor(C::textMuted)));
  page.space(12);

  auto* box = new FrameBox(lwColor(C::surface), lwColor(C::border), 12);
  box->setObjectName(QStringLiteral("ai-doctor-chat-box"));
  box->setMinimumHeight(320);
  box->setMaximumHeight(520);
  auto inner = column(box);
  inner.boxLayout()->setContentsMargins(16, 16, 16, 16);

  hint_ = styledText(qs(s.vizRunOneTest()), LanternwickType::body().withColor(C::caution), 0,
                     QStringLiteral("ai-doctor-hint"));
  inner.add(hint_).space(6);

  scroll_ = new QScrollArea;
  scroll_->setObjectName(QStringLiteral("ai-doctor-messages"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  messageHolder_ = new QWidget;
  messageHolder_->setAutoFillBackground(false);
  auto* messages = new QVBoxLayout(messageHolder_);
  messages->setContentsMargins(0, 0, 6, 0);
  messages->setSpacing(10);
  scroll_->setWidget(messageHolder_);
  inner.add(scroll_, 1);

  progress_ = new LinearProgress(std::nullopt);
  progress_->setFixedHeight(2);
  inner.add(progress_);
  errorText_ = styledText(QString(), LanternwickType::body().withColor(C::caution), 0,
                          QStringLiteral("ai-doctor-error"));
  inner.add(errorText_);
  attachmentRow_ = new QWidget;
  attachmentRow_->setObjectName(QStringLiteral("ai-doctor-attachment"));
  auto* attachmentLayout = new QHBoxLayout(attachmentRow_);
  attachmentLayout->setContentsMargins(0, 6, 0, 0);
  attachmentLayout->setSpacing(8);
  inner.add(attachmentRow_);
  noticeText_ = styledText(QString(), LanternwickType::monoMeta().withColor(C::caution), 0,
                           QStringLiteral("ai-doctor-notice"));
  inner.add(noticeText_);
  screenshotRow_ = new QWidget;
  screenshotRow_->setObjectName(QStringLiteral("ai-doctor-screenshot"));
  auto* screenshotLayout = new QHBoxLayout(screenshotRow_);
  screenshotLayout->setContentsMargins(0, 6, 0, 0);
  screenshotLayout->setSpacing(8);
  inner.add(screenshotRow_);
  inner.space(8);

  // The tools on a line of their own above the question: in the side panel, beside the
  // question, they left it a few dozen pixels.
  auto composer = row();
  composer.widget()->setObjectName(QStringLiteral("ai-doctor-tools"));
  attachButton_ = chatToolButton(AiDoctorGlyph::paperclip, qs(s.aiDoctorAttachTooltip()),
                                 QStringLiteral("ai-doctor-attach"));
  QObject::connect(attachButton_, &QToolButton::clicked, this, [this] { pickAttachment(); });
  composer.add(attachButton_, 0, Qt::AlignBottom);
  // Where the model cannot collect events the button is never made and eventsButton_ stays null,
  // so other code has to check it before use.
  if (model_->canCollectSystemEventEvidence()) {
    eventsButton_ = chatToolButton(AiDoctorGlyph::events, qs(s.aiDoctorEventsTooltip()),
                                   QStringLiteral("ai-doctor-system-events"));
    QObject::connect(eventsButton_, &QToolButton::clicked, this, [this] { attachSystemEvents(); });
    composer.add(eventsButton_, 0, Qt::AlignBottom);
  }
  dumpButton_ = chatToolButton(AiDoctorGlyph::findDump, qs(s.machineCrashFind()),
                               QStringLiteral("ai-doctor-find-dumps"));
  QObject::connect(dumpButton_, &QToolButton::clicked, this, [this] { findCrashDumps(); });
  composer.add(dumpButton_, 0, Qt::AlignBottom);
  // Unlike the events button, this one exists even without its tool: the tooltip then says it is
  // unavailable, and refresh() keeps it disabled.
  routerButton_ = chatToolButton(
      AiDoctorGlyph::router,
      tools_.routerReview ? qs(s.machineRouterTitle()) : qs(s.aiDoctorRouterUnavailable()),
      QStringLiteral("ai-doctor-router"));
  QObject::connect(routerButton_, &QToolButton::clicked, this,
                   [this] { startDetached(routerReviewNow()); });
  composer.add(routerButton_, 0, Qt::AlignBottom);
  windowsButton_ = chatToolButton(AiDoctorGlyph::desktop, qs(s.machineWindowsTitle()),
                                  QStringLiteral("ai-doctor-windows"));
  windowsButton_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(windowsButton_);
  QAction* reports = menu->addAction(qs(s.machineWindowsTitle()));
  reports->setObjectName(QStringLiteral("ai-doctor-windows-reports"));
  reports->setEnabled(static_cast<bool>(tools_.windowsAssistance));
  QObject::connect(reports, &QAction::triggered, this,
                   [this] { startDetached(windowsAssistanceNow()); });
  QAction* screenshot = menu->addAction(qs(s.machineScreenshotChoose()));
  screenshot->setObjectName(QStringLiteral("ai-doctor-windows-screenshot"));
  QObject::connect(screenshot, &QAction::triggered, this, [this] { pickScreenshot(); });
  // setMenu() does not take ownership; the menu is freed because windowsButton_ is its parent.
  windowsButton_->setMenu(menu);
  composer.add(windowsButton_, 0, Qt::AlignBottom).stretch();
  inner.add(composer.widget()).space(6);
  auto question = row();
  question.widget()->setObjectName(QStringLiteral("ai-doctor-composer"));

  auto* field = new ChatQuestionField(LanternwickType::body(), [this] { send(); });
  input_ = field;
  input_->setObjectName(QStringLiteral("ai-doctor-question"));
  input_->setPlaceholderText(qs(s.vizAskHint()));
  input_->setTabChangesFocus(true);
  field->fitHeight();
  // Holds the question to its limit however the text arrives: a paste of 1,500 units keeps the
  // first 1,200. The blocker stops setPlainText() from entering this handler again, and the cursor
  // is moved because replacing the text puts it at the start. The height is fitted last, to the
  // text that stayed.
  QObject::connect(input_, &QPlainTextEdit::textChanged, this, [this, field] {
    const QString text = input_->toPlainText();
    if (text.size() > kChatMaxQuestionChars) {
      QSignalBlocker block(input_);
      input_->setPlainText(text.left(kChatMaxQuestionChars));
      input_->moveCursor(QTextCursor::End);
    }
    field->fitHeight();
  });
  question.add(input_, 1, Qt::AlignBottom).space(8);
  sendButton_ = chatToolButton(AiDoctorGlyph::send, qs(s.vizSendToAiDoctorTooltip()),
                               QStringLiteral("ai-doctor-send"));
  QObject::connect(sendButton_, &QToolButton::clicked, this, [this] { send(); });
  question.add(sendButton_, 0, Qt::AlignBottom);
  inner.add(question.widget());
  page.add(box, 1);

  listenerId_ = model_->addListener([this](Changes changes) {
    // A running test's progress changes nothing here.
    if (!changes.onlyWithin(Change::testProgress)) refresh();
  });
  rebuildMessages();
  refresh();
}

AiDoctorSurface::~AiDoctorSurface() {
  retire();
}

// Detaches from the model so it cannot call into a dead widget. The zeroed id makes a second call
// harmless, as when the page retires the chat and the destructor follows.
void AiDoctorSurface::retire() {
  if (listenerId_ != 0 && model_) model_->removeListener(listenerId_);
  listenerId_ = 0;
}

// Any one source is enough: a past test, an attachment, a screenshot, or a context of at least 40
// UTF-16 units once trimmed. With nothing else present, a context of 39 units does not allow a
// question and one of 40 does.
bool AiDoctorSurface::hasEvidenceForSend() const {
  const std::size_t contextLength =
      incidentContext_
          ? static_cast<std::size_t>(QString::fromStdString(*incidentContext_).trimmed().size())
          : 0;
  return !model_->connectionHistory().empty() || attachment_ || screenshot_ || contextLength >= 40;
}

std::string AiDoctorSurface::redact(const std::string& text) const {
  return model_->redactMachineEvidence(text);
}

// Brings everything but the message list in line with the fields. It is called after any change to
// the error, the notice, the attachments or the busy flags, and can be repeated freely since it
// reads state and changes none of it.
void AiDoctorSurface::refresh() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  const bool evidence = hasEvidenceForSend();
  hint_->setVisible(!evidence);
  progress_->setVisible(sending_);
  errorText_->setVisible(error_.has_value());
  if (error_) errorText_->setText(qs(*error_));
  noticeText_->setVisible(notice_.has_value());
  if (notice_) noticeText_->setText(*notice_);

  // The row is rebuilt on each refresh, so its chip and buttons live only until the next one;
  // nothing should keep a pointer to them.
  chatClearLayout(attachmentRow_);
  attachmentRow_->setVisible(attachment_.has_value());
  if (attachment_) {
    auto* layout = static_cast<QHBoxLayout*>(attachmentRow_->layout());
    auto* chip = new SecondaryAction(qs(attachment_->name), aiDoctorIcon(AiDoctorGlyph::document),
                                     {}, 32, true, true);
    chip->setObjectName(QStringLiteral("ai-doctor-attachment-chip"));
    layout->addWidget(chip);
    // While a question is on its way the button gets an empty action, so the attachment cannot be
    // removed in the middle of a send. The refresh that ends the send puts the action back.
    auto* remove = new SecondaryAction(
        qs(s.aiDoctorRemove()), QIcon(),
        sending_ ? std::function<void()>() : [this] { clearAttachment(); }, 32, true, true);
    remove->setObjectName(QStringLiteral("ai-doctor-attachment-remove"));
    layout->addWidget(remove);
    auto* review = new KitButton(
        KitButton::Kind::text, qs(s.machineEvidenceReview()), QIcon(),
        sending_ ? std::function<void()>() : [this] { reviewAttachment(); }, 32);
    review->setObjectName(QStringLiteral("ai-doctor-attachment-review"));
    layout->addWidget(review);
    QString note;
    // The order matters: a cut-off attachment says so whatever its kind. The events evidence is
    // recognised by its fixed name, so whatever creates it has to use the same constant.
    if (attachment_->truncated) {
      note = qs(s.aiDoctorNoteTruncated());
    } else if (attachment_->name == kChatSystemEventsName) {
      note = qs(s.aiDoctorNoteEvents());
    } else if (isBinaryAttachment(attachment_->name)) {
      note = qs(s.aiDoctorNoteDump());
    } else {
      note = qs(s.aiDoctorNoteFile());
    }
    layout->addWidget(styledText(note, LanternwickType::monoMeta().withColor(C::textMuted), 2,
                                 QStringLiteral("ai-doctor-attachment-note")),
                      1);
  }
  chatClearLayout(screenshotRow_);
  screenshotRow_->setVisible(screenshot_.has_value());
  if (screenshot_) {
    auto* layout = static_cast<QHBoxLayout*>(screenshotRow_->layout());
    auto* chip = new SecondaryAction(qs(s.machineScreenshotTitle()),
                                     aiDoctorIcon(AiDoctorGlyph::image), {}, 32, true, true);
    layout->addWidget(chip);
    auto* remove = new SecondaryAction(
        qs(s.aiDoctorRemove()), QIcon(),
        sending_ ? std::function<void()>() : [this] { clearScreenshot(); }, 32, true, true);
    remove->setObjectName(QStringLiteral("ai-doctor-screenshot-remove"));
    layout->addWidget(remove);
    layout->addStretch(1);
  }

  // One flag for all the evidence tools: a send, a dump search or an event collection in progress
  // disables every one of them, so two cannot be started side by side from these buttons.
  const bool toolsFree = !sending_ && !searchingDumps_ && !collectingEvents_;
  attachButton_->setEnabled(toolsFree);
  if (eventsButton_) eventsButton_->setEnabled(toolsFree);
  dumpButton_->setEnabled(toolsFree);
  routerButton_->setEnabled(toolsFree && static_cast<bool>(tools_.routerReview));
  windowsButton_->setEnabled(toolsFree);
  // While a question is on its way the field only stops taking input: disabled, it would lose
  // the keyboard focus and the page would scroll to wherever the focus went.
  input_->setEnabled(evidence);
  input_->setReadOnly(sending_);
  sendButton_->setEnabled(!sending_ && evidence);
}

// Draws the whole conversation anew from messages_, measures_ and outcomes_. Buttons and texts of
// the previous drawing are retired, so anything that must survive belongs in those fields and not
// in a widget.
void AiDoctorSurface::rebuildMessages() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  chatClearLayout(messageHolder_);
  auto* layout = static_cast<QVBoxLayout*>(messageHolder_->layout());
  if (messages_.empty()) {
    layout->addStretch(1);
    auto* example =
        styledText(qs(s.vizTryExample()), LanternwickType::body().withColor(C::textMuted), 0,
                   QStringLiteral("ai-doctor-example"));
    example->setAlignment(Qt::AlignHCenter);
    layout->addWidget(example);
    layout->addStretch(1);
    return;
  }
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    const bool user = messages_[i].role == "user";
    auto* bubble = user ? new FrameBox(lwColor(0xFF17171D), std::nullopt, 12)
                        : new FrameBox(lwTint(C::accent, 0.08), lwTint(C::accent, 0.20), 12);
    bubble->setObjectName(user ? QStringLiteral("ai-doctor-user-message")
                               : QStringLiteral("ai-doctor-answer"));
    bubble->setMaximumWidth(kChatBubbleMaxWidth);
    auto content = column(bubble);
    content.boxLayout()->setContentsMargins(kChatBubblePadding, 10, kChatBubblePadding, 10);
    const QString shown = qs(messages_[i].content);
    auto* text = new ChatText(shown, chatMessageStyle());
    // Only answers received by sendNow() have a measure; questions are always laid out by the
    // label itself.
    const auto measure = measures_.find(i);
    if (measure != measures_.end()) text->setMeasure(measure->second);
    // A bubble takes the width its longest line needs, up to the bubble's limit, and wraps
    // narrower where the list is narrower (the side panel).
    int widest = 0;
    // measured() can be true only after setMeasure() above, so the iterator is valid in this
    // branch. Otherwise the widest line is found here by measuring each typed line.
    if (text->measured()) {
      widest = measure->second->widestLine;
    } else {
      const QFontMetrics metrics(text->font());
      for (const QString& line : shown.split(QLatin1Char('\n'))) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
      }
    }
    // Two spare pixels keep the widest line from wrapping on a rounding difference. A widest line
    // of 300 asks for 302; one of 900 is held to 616 and wraps.
    text->setPreferredWidth(std::min(widest + 2, kChatTextMaxWidth));
    content.add(text);
    auto line = row();
    // The stretch takes the free width, so a question sits at the end of its row and an answer at
    // the start.
    if (user) line.stretch(1);
    line.add(bubble, 0);
    if (!user) line.stretch(1);
    layout->addWidget(line.widget());
    if (user) continue;

    // The prompt and its three answers wrap onto a second line where the list is narrow.
    std::vector<QWidget*> items;
    const auto state = outcomes_.find(i);
    const TextStyle small = LanternwickType::monoMeta();
    // An outcome entry holds one of three things: "saved", "saving", or else the failure text
    // itself, which is shown as it stands. No entry means the answer has not been rated.
    if (state != outcomes_.end() && state->second == "saved") {
      items.push_back(styledText(qs(s.aiFeedbackThanks()), small.withColor(C::good)));
    } else if (state != outcomes_.end() && state->second != "saving") {
      items.push_back(styledText(qs(state->second), small.withColor(C::caution), 0,
                                 QStringLiteral("ai-doctor-feedback-failure")));
    } else {
      const bool saving = state != outcomes_.end();
      auto* prompt = styledText(qs(s.aiFeedbackPrompt()), small.withColor(C::textMuted));
      prompt->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      prompt->setMinimumHeight(30);
      items.push_back(prompt);
      const std::pair<std::string, std::string> choices[] = {
          {s.aiFeedbackResolved(), "resolved"},
          {s.aiFeedbackPartly(), "partially_resolved"},
          {s.aiFeedbackNotYet(), "not_resolved"}};
      for (const auto& [label, outcome] : choices) {
        std::function<void()> press;
        // While a rating is being saved the choices stay visible but carry no action. The press
        // captures the message's index and not a reference, since messages_ may reallocate as the
        // conversation grows.
        if (!saving) press = [this, i, outcome = outcome] { reportOutcome(i, outcome); };
        auto* button =
            new KitButton(KitButton::Kind::text, qs(label), QIcon(), std::move(press), 30);
        button->setObjectName(QStringLiteral("ai-doctor-outcome-") + qs(outcome));
        items.push_back(button);
      }
    }
    auto* feedback = new FlowRow(std::move(items), 4, 2);
    feedback->setObjectName(QStringLiteral("ai-doctor-feedback-%1").arg(i));
    layout->addWidget(feedback);
  }
  layout->addStretch(1);
}

void AiDoctorSurface::scrollToEnd() {
  QPointer<AiDoctorSurface> self(this);
  // After the next frame, once the new bubbles are laid out: glide to the end over 250 ms.
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->scroll_) return;
    QScrollBar* bar = self->scroll_->verticalScrollBar();
    // One animation is made on first use and then reused. It is stopped before its range is set,
    // so a second call during a glide continues from where the list is now to the new end.
    if (!self->scrollAnimation_) {
      self->scrollAnimation_ = new QPropertyAnimation(bar, "value", self);
      self->scrollAnimation_->setObjectName(QStringLiteral("ai-doctor-scroll-animation"));
      self->scrollAnimation_->setDuration(250);
      self->scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    }
    self->scrollAnimation_->stop();
    self->scrollAnimation_->setStartValue(bar->value());
    self->scrollAnimation_->setEndValue(bar->maximum());
    self->scrollAnimation_->start();
  });
}

// Clears only the failure text; the conversation and the typed question are left alone.
void AiDoctorSurface::dismissError() {
  if (!error_) return;
  error_.reset();
  refresh();
}

// Shared by the Enter key and the send button. The conditions are checked here as well because
// Enter does not go through the button's enabled state. A question of nothing but spaces is
// ignored.
void AiDoctorSurface::send() {
  const std::string question = input_->toPlainText().trimmed().toStdString();
  if (question.empty() || sending_ || !hasEvidenceForSend()) return;
  startDetached(sendNow(question));
}

// Carries one question from the field to its answer or failure. The question is taken by value
// because the coroutine outlives its caller. Everything before the first wait runs at once, so the
// question appears and sending_ is set before control returns to the event loop, which keeps a
// second send out.
QCoro::Task<void> AiDoctorSurface::sendNow(std::string question) {
  QPointer<AiDoctorSurface> self(this);
  // Added before the request is built, so the history handed to the service ends with this
  // question. A failure takes it out again.
  messages_.push_back(AiChatMessage{"user", question});
  input_->clear();
  sending_ = true;
  error_.reset();
  rebuildMessages();
  refresh();

  // Usage figures carry a count and yes/no values, not the question or the evidence. Here any
  // context that is not blank counts, without the 40-unit minimum asked for sending.
  Json properties = Json::object();
  properties["tests"] = model_->connectionHistory().size();
  properties["attachment"] = attachment_.has_value();
  properties["screenshot"] = screenshot_.has_value();
  properties["context"] = incidentContext_.has_value() &&
                          !QString::fromStdString(*incidentContext_).trimmed().isEmpty();
  model_->trackAiEvent("ai.chat_sent", properties);

  std::vector<std::string> images;
  if (screenshot_) images.push_back(diagnosticScreenshotDataUrl(*screenshot_));
  std::shared_ptr<DiagnosticChatService> chat = model_->diagnosticChatService();
  // Kept as a local because members cannot be reached through this once the view is gone, and the
  // failure report below still needs the model.
  AiDoctorViewModel* model = model_;
  // The model outlives the view as a rule; a failure is reported even after the view has gone,
  // as long as the model is still there.
  const std::weak_ptr<const void> modelAlive = model_->lifetime();
  std::optional<std::string> answer;
  std::optional<std::string> failure;
  std::string code;
  try {
    // Without a service this lands in the catch-all below, so it ends like a lost connection: code
    // "network" and the general unreachable message.
    if (!chat) throw std::runtime_error("no AI doctor in this build");
    auto sending = chat->send(model_->connectionHistory(), messages_,
                              combineEvidence(incidentContext_, attachment_), std::move(images),
                              model_->pathEvidenceForAi());
    answer = co_await std::move(sending);
  } catch (const DiagnosticChatException& e) {
    // The service's own exception brings a message to show. Other exceptions leave `failure`
    // empty, which later selects the general message.
    failure = e.error();
    code = e.code().value_or("error");
  } catch (...) {
    code = "network";
  }
  // A view that is gone changes nothing; of what happened it reports only a failure.
  if (!self) {
    if (!answer && modelAlive.lock()) {
      properties["code"] = code;
      model->trackAiEvent("ai.chat_failed", properties);
    }
    co_return;
  }
  if (answer) {
    // A long answer is measured on a worker before it joins the conversation: laid out in its
    // bubble on this thread it held the window for tens of milliseconds. The chat stays as it
    // was (sending) until then.
    // Also measured at the width the list gives a bubble's text now, where that is narrower.
    const int listTextWidth = scroll_->viewport()->width() - 6 - 2 * kChatBubblePadding;
    auto measuring = measureChatTextOnWorker(qs(*answer), chatMessageStyle().font(),
                                             kChatTextMaxWidth, listTextWidth);
    auto measure = co_await std::move(measuring);
    // Measuring was a second wait, so the view may have gone in the meantime and is checked again
    // before any member is used.
    if (!self) co_return;
    // Has to come before the push: the size now is the index the answer is about to get. With the
    // first question at 0 the size is 1, and the answer lands at 1.
    measures_[messages_.size()] = std::move(measure);
    model->trackAiEvent("ai.chat_answered", properties);
    messages_.push_back(AiChatMessage{"assistant", *answer});
    // Evidence goes with one answered question. After a failure it stays in place, so the same
    // question can be sent again with it.
    attachment_.reset();
    screenshot_.reset();
  } else {
    properties["code"] = code;
    model->trackAiEvent("ai.chat_failed", properties);
    // sending_ has kept other sends out, so the last message is still this question. Left in, it
    // would go out twice when the user tries again.
    if (!messages_.empty()) messages_.pop_back();
    const auto strings = appStrings(this);
    error_ = failure ? *failure : strings->vizAiDoctorUnreachable();
    // The question goes back where it was typed, unless a new one was started meanwhile.
    if (input_->toPlainText().trimmed().isEmpty()) {
      input_->setPlainText(QString::fromStdString(question));
      // setPlainText() marks the document as unmodified, although this is text the user typed, so
      // the flag is set again.
      input_->document()->setModified(true);
      input_->moveCursor(QTextCursor::End);
    }
  }
  // Cleared before the redraw, because refresh() reads it to unlock the field and the tools.
  // Scrolling comes last, once the new bubbles exist.
  sending_ = false;
  rebuildMessages();
  refresh();
  scrollToEnd();
}

// Lets through one rating per answer. Any entry in outcomes_ blocks another, be it saving, saved
// or a failure text, so a failed rating is not offered again.
void AiDoctorSurface::reportOutcome(std::size_t index, std::string outcome) {
  if (outcomes_.count(index) || index >= messages_.size() || messages_[index].role != "assistant")
    return;
  startDetached(reportOutcomeNow(index, std::move(outcome)));
}

QCoro::Task<void> AiDoctorSurface::reportOutcomeNow(std::size_t index, std::string outcome) {
  QPointer<AiDoctorSurface> self(this);
  // Set before the first wait, so a second click finds the entry and is turned away by
  // reportOutcome().
  outcomes_[index] = "saving";
  rebuildMessages();
  std::shared_ptr<DiagnosticChatService> chat = model_->diagnosticChatService();
  std::string state = "saved";
  try {
    if (!chat) throw std::runtime_error("no AI doctor in this build");
    auto reporting = chat->reportOutcome(messages_[index].content, std::move(outcome));
    co_await std::move(reporting);
  } catch (const DiagnosticChatException& e) {
    // The message becomes the state, and rebuildMessages() shows it in place of the buttons.
    state = e.error();
  } catch (...) {
    state = "Feedback could not be saved.";
  }
  // The state was collected in a local, so nothing of the view has been touched since the wait
  // when this check runs.
  if (!self) co_return;
  outcomes_[index] = state;
  rebuildMessages();
}

}  // namespace lanternwick

#include "app/features/ai_doctor/ui/ai_doctor_surface.h"

#include "app/core/background_work.h"
#include "app/features/ai_doctor/diagnostic_screenshot.h"
#include "app/features/ai_doctor/windows_crash_discovery.h"
#include "app/features/ai_doctor/ui/ai_doctor_glyphs.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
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

constexpr int kChatMaxQuestionChars = 1200;
// A picked file is read whole only up to this size: the crash-dump limit, far above any text
// the chat can send.
constexpr qint64 kChatMaxPickedFileBytes = 64LL * 1024 * 1024;
constexpr const char* kChatSystemEventsName = "Recent Windows system events";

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

void chatClearLayout(QWidget* holder) {
  QLayout* layout = holder->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) retireWidget(widget, holder);
    delete item;
  }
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

// Enter sends; Shift+Enter starts a new line.
class ChatQuestionField : public QPlainTextEdit {
 public:
  explicit ChatQuestionField(std::function<void()> submit) : submit_(std::move(submit)) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & Qt::ShiftModifier)) {
      submit_();
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }

 private:
  std::function<void()> submit_;
};

ShellDialog::Button chatDialogButton(const QString& label, bool answer, const QString& key) {
  return ShellDialog::Button::answering(label, answer, answer, key);
}

QString chatDefaultPick(QWidget* parent, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

std::optional<QByteArray> chatReadPicked(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  if (file.size() > kChatMaxPickedFileBytes) return std::nullopt;
  QByteArray bytes = file.read(kChatMaxPickedFileBytes + 1);
  if (bytes.size() > kChatMaxPickedFileBytes) return std::nullopt;
  return bytes;
}

}  // namespace

AiDoctorSurface::AiDoctorSurface(AiDoctorViewModel& model, std::optional<std::string> incidentContext,
                                 AiDoctorTools tools, QWidget* parent)
    : QWidget(parent), model_(&model), incidentContext_(std::move(incidentContext)), tools_(std::move(tools)) {
  setObjectName(QStringLiteral("ai-doctor-chat"));
  const auto strings = appStrings(parent ? static_cast<QObject*>(parent) : this);
  const auto& s = *strings;

  auto page = column(this);
  page.boxLayout()->setContentsMargins(0, 0, 0, 0);
  auto header = row();
  auto* sparkle = new QLabel;
  sparkle->setPixmap(glyphIcon(KitGlyph::sparkle).pixmap(20, 20));
  header.add(sparkle, 0, Qt::AlignVCenter).space(8);
  header.add(styledText(qs(s.vizAiDoctorTitle()), LanternwickType::panelTitle(), 1), 1, Qt::AlignVCenter);
  page.add(header.widget()).space(6);
  page.add(styledText(qs(s.vizAiDoctorDescription()), LanternwickType::body().withColor(C::textMuted)));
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

  auto composer = row();
  attachButton_ = chatToolButton(AiDoctorGlyph::paperclip, qs(s.aiDoctorAttachTooltip()),
                                 QStringLiteral("ai-doctor-attach"));
  QObject::connect(attachButton_, &QToolButton::clicked, this, [this] { pickAttachment(); });
  composer.add(attachButton_, 0, Qt::AlignBottom);
  dumpButton_ = chatToolButton(AiDoctorGlyph::findDump, qs(s.machineCrashFind()),
                               QStringLiteral("ai-doctor-find-dumps"));
  QObject::connect(dumpButton_, &QToolButton::clicked, this, [this] { findCrashDumps(); });
  composer.add(dumpButton_, 0, Qt::AlignBottom);
  routerButton_ = chatToolButton(
      AiDoctorGlyph::router,
      tools_.routerReview ? qs(s.machineRouterTitle()) : qs(s.aiDoctorRouterUnavailable()),
      QStringLiteral("ai-doctor-router"));
  QObject::connect(routerButton_, &QToolButton::clicked, this, [this] {
    startDetached(routerReviewNow());
  });
  composer.add(routerButton_, 0, Qt::AlignBottom);
  windowsButton_ = chatToolButton(AiDoctorGlyph::desktop, qs(s.machineWindowsTitle()),
                                  QStringLiteral("ai-doctor-windows"));
  windowsButton_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(windowsButton_);
  QAction* reports = menu->addAction(qs(s.machineWindowsTitle()));
  reports->setObjectName(QStringLiteral("ai-doctor-windows-reports"));
  reports->setEnabled(static_cast<bool>(tools_.windowsAssistance));
  QObject::connect(reports, &QAction::triggered, this, [this] {
    startDetached(windowsAssistanceNow());
  });
  QAction* screenshot = menu->addAction(qs(s.machineScreenshotChoose()));
  screenshot->setObjectName(QStringLiteral("ai-doctor-windows-screenshot"));
  QObject::connect(screenshot, &QAction::triggered, this, [this] { pickScreenshot(); });
  windowsButton_->setMenu(menu);
  composer.add(windowsButton_, 0, Qt::AlignBottom).space(6);

  input_ = new ChatQuestionField([this] { send(); });
  input_->setObjectName(QStringLiteral("ai-doctor-question"));
  input_->setPlaceholderText(qs(s.vizAskHint()));
  input_->setFont(LanternwickType::body().font());
  input_->setTabChangesFocus(true);
  const int line = QFontMetrics(input_->font()).lineSpacing();
  input_->setFixedHeight(line + 18);
  QObject::connect(input_, &QPlainTextEdit::textChanged, this, [this, line] {
    const QString text = input_->toPlainText();
    if (text.size() > kChatMaxQuestionChars) {
      QSignalBlocker block(input_);
      input_->setPlainText(text.left(kChatMaxQuestionChars));
      input_->moveCursor(QTextCursor::End);
    }
    const int lines = std::clamp(static_cast<int>(input_->document()->size().height()), 1, 4);
    input_->setFixedHeight(line * lines + 18);
  });
  composer.add(input_, 1, Qt::AlignBottom).space(8);
  sendButton_ = chatToolButton(AiDoctorGlyph::send, qs(s.vizSendToAiDoctorTooltip()),
                               QStringLiteral("ai-doctor-send"));
  QObject::connect(sendButton_, &QToolButton::clicked, this, [this] { send(); });
  composer.add(sendButton_, 0, Qt::AlignBottom);
  inner.add(composer.widget());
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

void AiDoctorSurface::retire() {
  if (listenerId_ != 0 && model_) model_->removeListener(listenerId_);
  listenerId_ = 0;
}

bool AiDoctorSurface::hasEvidenceForSend() const {
  const std::size_t contextLength =
      incidentContext_ ? static_cast<std::size_t>(QString::fromStdString(*incidentContext_).trimmed().size()) : 0;
  return !model_->connectionHistory().empty() || attachment_ || screenshot_ || contextLength >= 40;
}

std::string AiDoctorSurface::redact(const std::string& text) const {
  return model_->redactMachineEvidence(text);
}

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

  chatClearLayout(attachmentRow_);
  attachmentRow_->setVisible(attachment_.has_value());
  if (attachment_) {
    auto* layout = static_cast<QHBoxLayout*>(attachmentRow_->layout());
    auto* chip = new SecondaryAction(qs(attachment_->name), aiDoctorIcon(AiDoctorGlyph::document),
                                     {}, 32, true, true);
    chip->setObjectName(QStringLiteral("ai-doctor-attachment-chip"));
    layout->addWidget(chip);
    auto* remove = new SecondaryAction(qs(s.aiDoctorRemove()), QIcon(),
                                       sending_ ? std::function<void()>() : [this] { clearAttachment(); },
                                       32, true, true);
    remove->setObjectName(QStringLiteral("ai-doctor-attachment-remove"));
    layout->addWidget(remove);
    auto* review = new KitButton(KitButton::Kind::text, qs(s.machineEvidenceReview()), QIcon(),
                                 sending_ ? std::function<void()>() : [this] { reviewAttachment(); }, 32);
    review->setObjectName(QStringLiteral("ai-doctor-attachment-review"));
    layout->addWidget(review);
    QString note;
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
    auto* chip = new SecondaryAction(qs(s.machineScreenshotTitle()), aiDoctorIcon(AiDoctorGlyph::image),
                                     {}, 32, true, true);
    layout->addWidget(chip);
    auto* remove = new SecondaryAction(qs(s.aiDoctorRemove()), QIcon(),
                                       sending_ ? std::function<void()>() : [this] { clearScreenshot(); },
                                       32, true, true);
    remove->setObjectName(QStringLiteral("ai-doctor-screenshot-remove"));
    layout->addWidget(remove);
    layout->addStretch(1);
  }

  const bool toolsFree = !sending_ && !searchingDumps_;
  attachButton_->setEnabled(toolsFree);
  dumpButton_->setEnabled(toolsFree);
  routerButton_->setEnabled(toolsFree && static_cast<bool>(tools_.routerReview));
  windowsButton_->setEnabled(toolsFree);
  input_->setEnabled(!sending_ && evidence);
  sendButton_->setEnabled(!sending_ && evidence);
}

void AiDoctorSurface::rebuildMessages() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  chatClearLayout(messageHolder_);
  auto* layout = static_cast<QVBoxLayout*>(messageHolder_->layout());
  if (messages_.empty()) {
    layout->addStretch(1);
    auto* example = styledText(qs(s.vizTryExample()), LanternwickType::body().withColor(C::textMuted), 0,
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
    bubble->setMaximumWidth(640);
    auto content = column(bubble);
    content.boxLayout()->setContentsMargins(12, 10, 12, 10);
    auto* text = chatSelectableText(qs(messages_[i].content), LanternwickType::body().withColor(C::textPrimary));
    // A wrapping label asks for its narrowest width; a bubble takes the width its longest line
    // needs, up to the bubble's limit.
    int widest = 0;
    const QFontMetrics metrics(text->font());
    for (const QString& line : qs(messages_[i].content).split(QLatin1Char('\n'))) {
      widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    text->setMinimumWidth(std::min(widest + 2, 640 - 24));
    content.add(text);
    auto line = row();
    if (user) line.stretch(1);
    line.add(bubble, 0);
    if (!user) line.stretch(1);
    layout->addWidget(line.widget());
    if (user) continue;

    auto feedback = row();
    feedback.widget()->setObjectName(QStringLiteral("ai-doctor-feedback-%1").arg(i));
    const auto state = outcomes_.find(i);
    const TextStyle small = LanternwickType::monoMeta();
    if (state != outcomes_.end() && state->second == "saved") {
      feedback.add(styledText(qs(s.aiFeedbackThanks()), small.withColor(C::good)));
    } else if (state != outcomes_.end() && state->second != "saving") {
      feedback.add(styledText(qs(state->second), small.withColor(C::caution), 0,
                              QStringLiteral("ai-doctor-feedback-failure")));
    } else {
      const bool saving = state != outcomes_.end();
      feedback.add(styledText(qs(s.aiFeedbackPrompt()), small.withColor(C::textMuted)), 0, Qt::AlignVCenter);
      const std::pair<std::string, std::string> choices[] = {
          {s.aiFeedbackResolved(), "resolved"},
          {s.aiFeedbackPartly(), "partially_resolved"},
          {s.aiFeedbackNotYet(), "not_resolved"}};
      for (const auto& [label, outcome] : choices) {
        std::function<void()> press;
        if (!saving) press = [this, i, outcome = outcome] { reportOutcome(i, outcome); };
        auto* button = new KitButton(KitButton::Kind::text, qs(label), QIcon(), std::move(press), 30);
        button->setObjectName(QStringLiteral("ai-doctor-outcome-") + qs(outcome));
        feedback.space(4).add(button, 0, Qt::AlignVCenter);
      }
    }
    feedback.stretch(1);
    layout->addWidget(feedback.widget());
  }
  layout->addStretch(1);
}

void AiDoctorSurface::scrollToEnd() {
  QPointer<AiDoctorSurface> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    QScrollBar* bar = self->scroll_->verticalScrollBar();
    bar->setValue(bar->maximum());
  });
}

void AiDoctorSurface::send() {
  const std::string question = input_->toPlainText().trimmed().toStdString();
  if (question.empty() || sending_ || !hasEvidenceForSend()) return;
  startDetached(sendNow(question));
}

QCoro::Task<void> AiDoctorSurface::sendNow(std::string question) {
  QPointer<AiDoctorSurface> self(this);
  messages_.push_back(AiChatMessage{"user", question});
  input_->clear();
  sending_ = true;
  error_.reset();
  rebuildMessages();
  refresh();

  Json properties = Json::object();
  properties["tests"] = model_->connectionHistory().size();
  properties["attachment"] = attachment_.has_value();
  properties["screenshot"] = screenshot_.has_value();
  properties["context"] =
      incidentContext_.has_value() && !QString::fromStdString(*incidentContext_).trimmed().isEmpty();
  model_->trackAiEvent("ai.chat_sent", properties);

  std::vector<std::string> images;
  if (screenshot_) images.push_back(diagnosticScreenshotDataUrl(*screenshot_));
  std::shared_ptr<DiagnosticChatService> chat = model_->diagnosticChatService();
  AiDoctorViewModel* model = model_;
  std::optional<std::string> answer;
  std::optional<std::string> failure;
  std::string code;
  try {
    if (!chat) throw std::runtime_error("no AI doctor in this build");
    auto sending = chat->send(model_->connectionHistory(), messages_,
                              combineEvidence(incidentContext_, attachment_), std::move(images),
                              model_->pathEvidenceForAi());
    answer = co_await std::move(sending);
  } catch (const DiagnosticChatException& e) {
    failure = e.error();
    code = e.code().value_or("error");
  } catch (...) {
    code = "network";
  }
  // A view that is gone changes nothing and reports nothing: its model may be gone as well.
  if (!self) co_return;
  if (answer) {
    model->trackAiEvent("ai.chat_answered", properties);
    messages_.push_back(AiChatMessage{"assistant", *answer});
    attachment_.reset();
    screenshot_.reset();
  } else {
    properties["code"] = code;
    model->trackAiEvent("ai.chat_failed", properties);
    if (!messages_.empty()) messages_.pop_back();
    const auto strings = appStrings(this);
    error_ = failure ? *failure : strings->vizAiDoctorUnreachable();
  }
  sending_ = false;
  rebuildMessages();
  refresh();
  scrollToEnd();
}

void AiDoctorSurface::reportOutcome(std::size_t index, std::string outcome) {
  if (outcomes_.count(index) || index >= messages_.size() || messages_[index].role != "assistant") return;
  startDetached(reportOutcomeNow(index, std::move(outcome)));
}

QCoro::Task<void> AiDoctorSurface::reportOutcomeNow(std::size_t index, std::string outcome) {
  QPointer<AiDoctorSurface> self(this);
  outcomes_[index] = "saving";
  rebuildMessages();
  std::shared_ptr<DiagnosticChatService> chat = model_->diagnosticChatService();
  std::string state = "saved";
  try {
    if (!chat) throw std::runtime_error("no AI doctor in this build");
    auto reporting = chat->reportOutcome(messages_[index].content, std::move(outcome));
    co_await std::move(reporting);
  } catch (const DiagnosticChatException& e) {
    state = e.error();
  } catch (...) {
    state = "Feedback could not be saved.";
  }
  if (!self) co_return;
  outcomes_[index] = state;
  rebuildMessages();
}

void AiDoctorSurface::clearAttachment() {
  attachment_.reset();
  notice_.reset();
  refresh();
}

void AiDoctorSurface::clearScreenshot() {
  screenshot_.reset();
  refresh();
}

void AiDoctorSurface::attachText(const std::string& name, const std::string& text) {
  attachment_ = attachedEvidenceFromText(redact(name), redact(text));
  notice_.reset();
  refresh();
  reviewAttachment();
}

void AiDoctorSurface::pickAttachment() {
  if (sending_) return;
  const auto strings = appStrings(this);
  notice_.reset();
  std::optional<QString> path;
  try {
    const QString filter = QStringLiteral("AI Doctor (*.txt *.log *.md *.csv *.json *.html *.dmp *.mdmp)");
    path = tools_.pickFile ? tools_.pickFile(this, filter) : std::optional<QString>(chatDefaultPick(this, filter));
  } catch (...) {
    notice_ = qs(strings->aiDoctorPickerFailed());
    refresh();
    return;
  }
  if (!path || path->isEmpty()) {
    refresh();
    return;
  }
  const std::string name = QFileInfo(*path).fileName().toStdString();
  const std::optional<QByteArray> bytes = chatReadPicked(*path);
  if (!bytes) {
    notice_ = qs(strings->aiDoctorReadFailed("\"" + name + "\""));
    refresh();
    return;
  }
  try {
    const AttachedEvidence read = readAttachment(*bytes, name);
    // Attached text leaves the machine only redacted, and the user reviews it first.
    attachText(read.name, read.text);
  } catch (const UnsupportedAttachmentException& e) {
    notice_ = qs(std::string(e.what()));
    refresh();
  }
}

void AiDoctorSurface::reviewAttachment() {
  if (!attachment_ || sending_) return;
  startDetached(reviewAttachmentNow());
}

QCoro::Task<void> AiDoctorSurface::reviewAttachmentNow() {
  QPointer<AiDoctorSurface> self(this);
  const auto strings = appStrings(this);
  auto* editor = new QPlainTextEdit;
  editor->setObjectName(QStringLiteral("ai-doctor-review-editor"));
  editor->setPlainText(qs(attachment_->text));
  editor->setFixedSize(700, 400);
  QObject::connect(editor, &QPlainTextEdit::textChanged, editor, [editor] {
    const QString text = editor->toPlainText();
    if (text.size() > static_cast<qsizetype>(AttachedEvidence::kMaxChars)) {
      QSignalBlocker block(editor);
      editor->setPlainText(text.left(static_cast<qsizetype>(AttachedEvidence::kMaxChars)));
    }
  });
  std::vector<ShellDialog::Button> buttons = {
      chatDialogButton(qs(strings->deskCancel()), false, QStringLiteral("ai-doctor-review-cancel")),
      chatDialogButton(qs(strings->machineAttachSummary()), true, QStringLiteral("ai-doctor-review-attach"))};
  QPointer<ShellDialog> dialog =
      new ShellDialog(this, qs(strings->machineEvidenceReview()), editor, std::move(buttons), true, 740);
  dialog->setObjectName(QStringLiteral("ai-doctor-review-dialog"));
  QPointer<QPlainTextEdit> edited(editor);
  const bool attach = co_await dialogAnswer(dialog);
  if (!self || !attach || !attachment_) co_return;
  const std::string text = edited ? edited->toPlainText().toStdString() : attachment_->text;
  // A cut attachment saved unchanged is still the first part of a longer text.
  const bool stillCut = attachment_->truncated && text == attachment_->text;
  attachment_ = attachedEvidenceFromText(attachment_->name, redact(text));
  attachment_->truncated = attachment_->truncated || stillCut;
  refresh();
}

void AiDoctorSurface::pickScreenshot() {
  if (sending_) return;
  startDetached(pickScreenshotNow());
}

QCoro::Task<void> AiDoctorSurface::pickScreenshotNow() {
  QPointer<AiDoctorSurface> self(this);
  const auto strings = appStrings(this);
  const QString failed = qs(strings->aiDoctorScreenshotFailed());
  std::vector<ShellDialog::Button> ask = {
      chatDialogButton(qs(strings->deskCancel()), false, QStringLiteral("ai-doctor-screenshot-cancel")),
      chatDialogButton(qs(strings->machineScreenshotChoose()), true, QStringLiteral("ai-doctor-screenshot-choose"))};
  auto* consent = styledText(qs(strings->machineScreenshotConsent()), LanternwickType::body());
  QPointer<ShellDialog> question =
      new ShellDialog(this, qs(strings->machineScreenshotTitle()), consent, std::move(ask), true, 520);
  question->setObjectName(QStringLiteral("ai-doctor-screenshot-consent"));
  const bool choose = co_await dialogAnswer(question);
  if (!self || !choose) co_return;

  std::optional<QString> path;
  try {
    const QString filter = QStringLiteral("PNG/JPEG (*.png *.jpg *.jpeg)");
    path = tools_.pickFile ? tools_.pickFile(this, filter) : std::optional<QString>(chatDefaultPick(this, filter));
  } catch (...) {
    notice_ = failed;
    refresh();
    co_return;
  }
  if (!path || path->isEmpty()) co_return;
  if (QFileInfo(*path).size() > DiagnosticScreenshotLimits::kMaxFileBytes) {
    notice_ = failed;
    refresh();
    co_return;
  }
  QByteArray png;
  try {
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) throw DiagnosticScreenshotError("unreadable");
    QByteArray bytes = file.read(DiagnosticScreenshotLimits::kMaxFileBytes + 1);
    auto preparing = prepareDiagnosticScreenshot(std::move(bytes));
    png = co_await std::move(preparing);
  } catch (...) {
    if (!self) co_return;
    notice_ = failed;
    refresh();
    co_return;
  }
  if (!self) co_return;

  auto preview = column();
  preview.add(styledText(qs(strings->machineScreenshotConsent()), LanternwickType::monoMeta().withColor(C::textBody)));
  preview.space(10);
  auto* image = new QLabel;
  image->setObjectName(QStringLiteral("ai-doctor-screenshot-preview"));
  QPixmap pixmap;
  pixmap.loadFromData(png, "PNG");
  image->setPixmap(pixmap.scaled(800, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  image->setAlignment(Qt::AlignCenter);
  preview.add(image, 1);
  preview.widget()->setFixedSize(800, 450);
  std::vector<ShellDialog::Button> attach = {
      chatDialogButton(qs(strings->deskCancel()), false, QStringLiteral("ai-doctor-screenshot-preview-cancel")),
      chatDialogButton(qs(strings->machineScreenshotAttach()), true, QStringLiteral("ai-doctor-screenshot-attach"))};
  QPointer<ShellDialog> shown = new ShellDialog(this, qs(strings->machineScreenshotTitle()), preview.widget(),
                                                std::move(attach), true, 840);
  shown->setObjectName(QStringLiteral("ai-doctor-screenshot-preview-dialog"));
  const bool attached = co_await dialogAnswer(shown);
  if (!self || !attached) co_return;
  screenshot_ = png;
  notice_.reset();
  refresh();
}

QCoro::Task<void> AiDoctorSurface::windowsAssistanceNow() {
  if (!tools_.windowsAssistance || sending_) co_return;
  QPointer<AiDoctorSurface> self(this);
  auto opening = tools_.windowsAssistance(this);
  const std::optional<std::string> text = co_await std::move(opening);
  if (!self || !text || QString::fromStdString(*text).trimmed().isEmpty()) co_return;
  const auto strings = appStrings(this);
  attachment_ = attachedEvidenceFromText(strings->machineWindowsTitle(), *text);
  refresh();
}

QCoro::Task<void> AiDoctorSurface::routerReviewNow() {
  if (!tools_.routerReview || sending_) co_return;
  QPointer<AiDoctorSurface> self(this);
  auto opening = tools_.routerReview(this);
  const std::optional<std::string> text = co_await std::move(opening);
  if (!self || !text) co_return;
  const auto strings = appStrings(this);
  attachment_ = attachedEvidenceFromText(strings->machineRouterReview(), *text);
  notice_.reset();
  refresh();
}

void AiDoctorSurface::findCrashDumps() {
  if (sending_ || searchingDumps_) return;
  startDetached(findCrashDumpsNow());
}

QCoro::Task<void> AiDoctorSurface::findCrashDumpsNow() {
  QPointer<AiDoctorSurface> self(this);
  const auto strings = appStrings(this);
  std::vector<ShellDialog::Button> ask = {
      chatDialogButton(qs(strings->deskCancel()), false, QStringLiteral("ai-doctor-dumps-cancel")),
      chatDialogButton(qs(strings->machineCrashSearch()), true, QStringLiteral("ai-doctor-dumps-search"))};
  QPointer<ShellDialog> consent = new ShellDialog(
      this, qs(strings->machineCrashFind()), styledText(qs(strings->machineCrashConsent()), LanternwickType::body()),
      std::move(ask), true, 520);
  consent->setObjectName(QStringLiteral("ai-doctor-dumps-consent"));
  const bool search = co_await dialogAnswer(consent);
  if (!self || !search) co_return;

  searchingDumps_ = true;
  notice_.reset();
  refresh();
  std::optional<CrashDiscoveryResult> found;
  try {
    auto discovering = tools_.discoverDumps ? tools_.discoverDumps() : WindowsCrashDiscovery::discover();
    found = co_await std::move(discovering);
  } catch (...) {
  }
  if (!self) co_return;
  searchingDumps_ = false;
  if (!found) {
    notice_ = qs(strings->machineCrashFailed());
    refresh();
    co_return;
  }
  refresh();

  // The list: what the search could not do, then one row per dump; a row can be chosen only when
  // the dump can be summarised here.
  auto list = column();
  const TextStyle small = LanternwickType::monoMeta().withColor(C::textBody);
  if (found->dumps.empty()) list.add(styledText(qs(strings->machineCrashEmpty()), LanternwickType::body())).space(8);
  if (found->truncated) list.add(styledText(qs(strings->machineCrashIncomplete()), small)).space(8);
  if (!found->unreadableLocations.empty()) {
    QStringList labels;
    for (const auto& label : found->unreadableLocations) labels << qs(label);
    list.add(styledText(qs(strings->machineCrashUnreadable()) + QStringLiteral("\n") + labels.join(QStringLiteral(", ")), small))
        .space(8);
  }
  auto chosen = std::make_shared<std::optional<DiscoveredCrashDump>>();
  auto dialogHandle = std::make_shared<QPointer<ShellDialog>>();
  for (const auto& dump : found->dumps) {
    auto line = row();
    auto* folder = chatToolButton(AiDoctorGlyph::findDump, qs(strings->machineCrashOpenFolder()),
                                  QStringLiteral("ai-doctor-dump-folder"));
    const QString folderPath = QFileInfo(QString::fromStdString(dump.path)).absolutePath();
    QObject::connect(folder, &QToolButton::clicked, folder,
                     [folderPath] { QDesktopServices::openUrl(QUrl::fromLocalFile(folderPath)); });
    line.add(folder, 0, Qt::AlignVCenter).space(6);
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(dump.modified.time_since_epoch()).count());
    QString detail = qs(dump.location) + QStringLiteral(" \u00B7 ") +
                     modified.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral("\n") +
                     QString::number(static_cast<double>(dump.size) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    std::function<void()> choose;
    if (!dump.canSummarize) {
      detail += QStringLiteral(" \u00B7 ") + qs(strings->machineCrashDebugger());
    } else if (dump.size > WindowsCrashDiscovery::kMaxReadableBytes) {
      detail += QStringLiteral(" \u00B7 ") + qs(strings->machineCrashOversize());
    } else {
      choose = [chosen, dialogHandle, dump] {
        *chosen = dump;
        if (*dialogHandle) (*dialogHandle)->answer(true);
      };
    }
    auto* entry = new InlineRowAction(qs(dump.name()), QIcon(), QIcon(), detail, choose);
    entry->setObjectName(QStringLiteral("ai-doctor-dump-") + qs(dump.name()));
    entry->setEnabled(static_cast<bool>(choose));
    line.add(entry, 1);
    list.add(line.widget()).space(6);
  }
  list.stretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(list.widget());
  scroll->setFixedSize(560, 360);
  std::vector<ShellDialog::Button> close = {
      chatDialogButton(qs(strings->aiDoctorClose()), false, QStringLiteral("ai-doctor-dumps-close"))};
  QPointer<ShellDialog> listDialog =
      new ShellDialog(this, qs(strings->machineCrashResults()), scroll, std::move(close), true, 600);
  listDialog->setObjectName(QStringLiteral("ai-doctor-dumps-dialog"));
  *dialogHandle = listDialog;
  co_await dialogAnswer(listDialog);
  if (!self || !*chosen) co_return;

  searchingDumps_ = true;
  refresh();
  std::optional<AttachedEvidence> summary;
  try {
    const DiscoveredCrashDump dump = **chosen;
    auto reading = tools_.readDump ? tools_.readDump(dump) : WindowsCrashDiscovery::readSelected(dump);
    const QByteArray bytes = co_await std::move(reading);
    if (!self) co_return;
    const AttachedEvidence read = readAttachment(bytes, dump.name());
    summary = attachedEvidenceFromText(redact(read.name), redact(read.text));
  } catch (const UnsupportedAttachmentException& e) {
    if (!self) co_return;
    notice_ = qs(std::string(e.what()));
  } catch (...) {
    if (!self) co_return;
    notice_ = qs(strings->machineCrashFailed());
  }
  searchingDumps_ = false;
  refresh();
  if (!summary) co_return;

  auto* text = chatSelectableText(qs(summary->text), LanternwickType::monoMeta().withColor(C::textBody));
  auto* box = new QScrollArea;
  box->setWidgetResizable(true);
  box->setFrameShape(QFrame::NoFrame);
  box->setWidget(text);
  box->setFixedSize(560, 360);
  std::vector<ShellDialog::Button> attach = {
      chatDialogButton(qs(strings->deskCancel()), false, QStringLiteral("ai-doctor-dump-review-cancel")),
      chatDialogButton(qs(strings->machineAttachSummary()), true, QStringLiteral("ai-doctor-dump-review-attach"))};
  QPointer<ShellDialog> review = new ShellDialog(this, qs(summary->name), box, std::move(attach), true, 600);
  review->setObjectName(QStringLiteral("ai-doctor-dump-review-dialog"));
  const bool attached = co_await dialogAnswer(review);
  if (!self || !attached) co_return;
  attachment_ = *summary;
  refresh();
}

}  // namespace lanternwick

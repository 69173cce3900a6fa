// The chat's attachment flows: files, crash dumps, screenshots, the review of an attachment and
// the evidence other screens hand over.
#include "app/features/ai_doctor/ui/ai_doctor_surface.h"
#include "app/l10n/number_text.h"

#include "app/core/background_work.h"
#include "app/features/ai_doctor/diagnostic_screenshot.h"
#include "app/features/ai_doctor/ui/ai_doctor_chat_widgets.h"
#include "app/features/ai_doctor/ui/ai_doctor_glyphs.h"
#include "app/features/ai_doctor/windows_crash_discovery.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// A picked file is read whole only up to this size: the crash-dump limit, far above any text
// the chat can send.
constexpr qint64 kChatMaxPickedFileBytes = 64LL * 1024 * 1024;

// A cancelled dialog returns an empty string, which the callers treat like the nullopt an injected
// picker may return.
QString chatDefaultPick(QWidget* parent, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

// Returns nullopt for a file that cannot be opened or is over the limit; an empty file gives an
// empty array, which is not a failure.
std::optional<QByteArray> chatReadPicked(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  if (file.size() > kChatMaxPickedFileBytes) return std::nullopt;
  // Asking for one byte more than the limit exposes a file that grew after the size check, or
  // whose reported size was too small, without reading all of it.
  QByteArray bytes = file.read(kChatMaxPickedFileBytes + 1);
  if (bytes.size() > kChatMaxPickedFileBytes) return std::nullopt;
  return bytes;
}

}  // namespace

void AiDoctorSurface::clearAttachment() {
  attachment_.reset();
  notice_.reset();
  refresh();
}

void AiDoctorSurface::clearScreenshot() {
  screenshot_.reset();
  refresh();
}

// Name and text are redacted before the review opens, so the dialog already shows the redacted
// form. `cut` says that the caller's reader dropped the end of the text.
void AiDoctorSurface::attachText(const std::string& name, const std::string& text, bool cut) {
  if (sending_) return;
  AttachedEvidence candidate = attachedEvidenceFromText(redact(name), redact(text));
  // The limit was applied before: the text at hand is whole at 12,000 characters, but it is the
  // start of a longer file, and the chat says so.
  candidate.truncated = candidate.truncated || cut;
  notice_.reset();
  refresh();
  // It becomes the attachment only once the user has reviewed it and said so: Cancel leaves
  // the chat as it was.
  startDetached(reviewAttachmentNow(std::move(candidate)));
}

// Runs on the UI thread up to the review: pick a path, read the bytes, extract the text, then hand
// over to attachText. Each early exit refreshes, because the old notice has been cleared by then
// and a new one may have been set.
void AiDoctorSurface::pickAttachment() {
  if (sending_) return;
  const auto strings = appStrings(this);
  notice_.reset();
  std::optional<QString> path;
  try {
    const QString filter =
        QStringLiteral("AI Doctor (*.txt *.log *.md *.csv *.json *.html *.dmp *.mdmp)");
    // An injected picker takes precedence over the file dialog.
    path = tools_.pickFile ? tools_.pickFile(this, filter)
                           : std::optional<QString>(chatDefaultPick(this, filter));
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
  // The exception's message is shown to the user as it is. Only UnsupportedAttachmentException is
  // handled here; another type would leave the method.
  try {
    const AttachedEvidence read = readAttachment(*bytes, name);
    // Attached text leaves the machine only redacted, and the user reviews it first.
    attachText(read.name, read.text, read.truncated);
  } catch (const UnsupportedAttachmentException& e) {
    notice_ = qs(std::string(e.what()));
    refresh();
  }
}

// Works on a copy: the stored attachment stays in place until the dialog is confirmed.
void AiDoctorSurface::reviewAttachment() {
  if (!attachment_ || sending_) return;
  startDetached(reviewAttachmentNow(*attachment_));
}

// Takes the evidence by value, so that it lives in the coroutine while the dialog is open. The
// surface may be destroyed during that wait, which is why `self` is checked before a member is
// touched again.
QCoro::Task<void> AiDoctorSurface::reviewAttachmentNow(AttachedEvidence reviewed) {
  QPointer<AiDoctorSurface> self(this);
  const auto strings = appStrings(this);
  auto* editor = new QPlainTextEdit;
  editor->setObjectName(QStringLiteral("ai-doctor-review-editor"));
  editor->setPlainText(qs(reviewed.text));
  editor->setFixedSize(700, 400);
  // Keeps typed or pasted text within the limit by cutting its end. The blocker stops setPlainText
  // from emitting textChanged and entering this handler again.
  QObject::connect(editor, &QPlainTextEdit::textChanged, editor, [editor] {
    const QString text = editor->toPlainText();
    if (text.size() > static_cast<qsizetype>(AttachedEvidence::kMaxChars)) {
      QSignalBlocker block(editor);
      editor->setPlainText(text.left(static_cast<qsizetype>(AttachedEvidence::kMaxChars)));
    }
  });
  std::vector<ShellDialog::Button> buttons = {
      chatDialogButton(qs(strings->deskCancel()), false, QStringLiteral("ai-doctor-review-cancel")),
      chatDialogButton(qs(strings->machineAttachSummary()), true,
                       QStringLiteral("ai-doctor-review-attach"))};
  QPointer<ShellDialog> dialog = new ShellDialog(this, qs(strings->machineEvidenceReview()), editor,
                                                 std::move(buttons), true, 740);
  dialog->setObjectName(QStringLiteral("ai-doctor-review-dialog"));
  QPointer<QPlainTextEdit> edited(editor);
  const bool attach = co_await dialogAnswer(dialog);
  // `sending_` is tested again because a message may have gone out while the dialog was open; the
  // attachment must not change under it.
  if (!self || !attach || sending_) co_return;
  // If the editor is already gone, the text falls back to the one the review started with.
  const std::string text = edited ? edited->toPlainText().toStdString() : reviewed.text;
  // A cut attachment saved unchanged is still the first part of a longer text.
  const bool stillCut = reviewed.truncated && text == reviewed.text;
  // Redacted a second time, because the user may have typed or pasted new details into the editor.
  attachment_ = attachedEvidenceFromText(reviewed.name, redact(text));
  attachment_->truncated = attachment_->truncated || stillCut;
  refresh();
}

void AiDoctorSurface::pickScreenshot() {
  if (sending_) return;
  startDetached(pickScreenshotNow());
}

// Goes through consent, file choice, preparation and preview in that order. `screenshot_` is
// assigned at the very end, so an exit on the way keeps the screenshot attached earlier.
QCoro::Task<void> AiDoctorSurface::pickScreenshotNow() {
  QPointer<AiDoctorSurface> self(this);
  const auto strings = appStrings(this);
  // One sentence serves each failure in this flow; the texts of the exceptions caught below are
  // not shown.
  const QString failed = qs(strings->aiDoctorScreenshotFailed());
  std::vector<ShellDialog::Button> ask = {
      chatDialogButton(qs(strings->deskCancel()), false,
                       QStringLiteral("ai-doctor-screenshot-cancel")),
      chatDialogButton(qs(strings->machineScreenshotChoose()), true,
                       QStringLiteral("ai-doctor-screenshot-choose"))};
  auto* consent = styledText(qs(strings->machineScreenshotConsent()), LanternwickType::body());
  QPointer<ShellDialog> question = new ShellDialog(this, qs(strings->machineScreenshotTitle()),
                                                   consent, std::move(ask), true, 520);
  question->setObjectName(QStringLiteral("ai-doctor-screenshot-consent"));
  const bool choose = co_await dialogAnswer(question);
  if (!self || !choose) co_return;

  std::optional<QString> path;
  try {
    const QString filter = QStringLiteral("PNG/JPEG (*.png *.jpg *.jpeg)");
    path = tools_.pickFile ? tools_.pickFile(this, filter)
                           : std::optional<QString>(chatDefaultPick(this, filter));
  } catch (...) {
    notice_ = failed;
    refresh();
    co_return;
  }
  if (!path || path->isEmpty()) co_return;
  // Turns away an oversized file before a byte of it is read. A file that has vanished reports
  // size 0, passes here and fails at open() instead.
  if (QFileInfo(*path).size() > DiagnosticScreenshotLimits::kMaxFileBytes) {
    notice_ = failed;
    refresh();
    co_return;
  }
  QByteArray png;
  try {
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) throw DiagnosticScreenshotError("unreadable");
    // The extra byte keeps a file that grew meanwhile from passing as a shortened one: 16,777,217
    // bytes exceed kMaxFileBytes, so prepareDiagnosticScreenshotNow rejects them.
    QByteArray bytes = file.read(DiagnosticScreenshotLimits::kMaxFileBytes + 1);
    auto preparing = prepareDiagnosticScreenshot(std::move(bytes));
    png = co_await std::move(preparing);
  } catch (...) {
    // The surface may have gone while the worker ran, so the handler checks it before setting the
    // notice.
    if (!self) co_return;
    notice_ = failed;
    refresh();
    co_return;
  }
  if (!self) co_return;

  auto preview = column();
  preview.add(styledText(qs(strings->machineScreenshotConsent()),
                         LanternwickType::monoMeta().withColor(C::textBody)));
  preview.space(10);
  auto* image = new QLabel;
  image->setObjectName(QStringLiteral("ai-doctor-screenshot-preview"));
  QPixmap pixmap;
  // The preview is loaded from the prepared PNG, so the user judges the very image that would be
  // attached, not the picked file.
  pixmap.loadFromData(png, "PNG");
  // Scales for display only: a 1600x900 image is shown at 533x300, while `screenshot_` receives
  // the full PNG.
  image->setPixmap(pixmap.scaled(800, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  image->setAlignment(Qt::AlignCenter);
  preview.add(image, 1);
  preview.widget()->setFixedSize(800, 450);
  std::vector<ShellDialog::Button> attach = {
      chatDialogButton(qs(strings->deskCancel()), false,
                       QStringLiteral("ai-doctor-screenshot-preview-cancel")),
      chatDialogButton(qs(strings->machineScreenshotAttach()), true,
                       QStringLiteral("ai-doctor-screenshot-attach"))};
  QPointer<ShellDialog> shown = new ShellDialog(this, qs(strings->machineScreenshotTitle()),
                                                preview.widget(), std::move(attach), true, 840);
  shown->setObjectName(QStringLiteral("ai-doctor-screenshot-preview-dialog"));
  const bool attached = co_await dialogAnswer(shown);
  if (!self || !attached) co_return;
  screenshot_ = png;
  notice_.reset();
  refresh();
}

// Does nothing without the tool or during a send. A missing or blank result leaves the current
// attachment alone; other text replaces it.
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

// Without a result the current attachment and notice stay; otherwise the review's text takes the
// attachment's place and the notice is cleared.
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

// A dump search and an event collection exclude each other: attachSystemEvents tests the same
// three flags.
void AiDoctorSurface::findCrashDumps() {
  if (sending_ || searchingDumps_ || collectingEvents_) return;
  startDetached(findCrashDumpsNow());
}

// Asks for consent, searches, lists the dumps, reads the chosen one and shows its summary for
// approval. Each of these steps suspends, and `self` is checked after each wait before members are
// used. `attachment_` changes only after the last approval.
QCoro::Task<void> AiDoctorSurface::findCrashDumpsNow() {
  QPointer<AiDoctorSurface> self(this);
  const auto strings = appStrings(this);
  std::vector<ShellDialog::Button> ask = {
      chatDialogButton(qs(strings->deskCancel()), false, QStringLiteral("ai-doctor-dumps-cancel")),
      chatDialogButton(qs(strings->machineCrashSearch()), true,
                       QStringLiteral("ai-doctor-dumps-search"))};
  QPointer<ShellDialog> consent =
      new ShellDialog(this, qs(strings->machineCrashFind()),
                      styledText(qs(strings->machineCrashConsent()), LanternwickType::body()),
                      std::move(ask), true, 520);
  consent->setObjectName(QStringLiteral("ai-doctor-dumps-consent"));
  const bool search = co_await dialogAnswer(consent);
  if (!self || !search) co_return;

  // Set only after consent, so cancelling leaves no trace. It has to be cleared on each path where
  // the surface survives, or findCrashDumps and attachSystemEvents would refuse from then on.
  searchingDumps_ = true;
  notice_.reset();
  refresh();
  // Stays empty when the discovery throws. That keeps a failed search apart from one that
  // succeeded and found no dumps, which gets its own line in the list.
  std::optional<CrashDiscoveryResult> found;
  try {
    auto discovering =
        tools_.discoverDumps ? tools_.discoverDumps() : WindowsCrashDiscovery::discover();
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
  if (found->dumps.empty())
    list.add(styledText(qs(strings->machineCrashEmpty()), LanternwickType::body())).space(8);
  if (found->truncated) list.add(styledText(qs(strings->machineCrashIncomplete()), small)).space(8);
  if (!found->unreadableLocations.empty()) {
    QStringList labels;
    for (const auto& label : found->unreadableLocations) labels << qs(label);
    list.add(styledText(qs(strings->machineCrashUnreadable()) + QStringLiteral("\n") +
                            labels.join(QStringLiteral(", ")),
                        small))
        .space(8);
  }
  // The row callbacks are built before the dialog exists, so both values are shared: the handle is
  // filled in once the dialog is made, and the choice is read back after it closes.
  auto chosen = std::make_shared<std::optional<DiscoveredCrashDump>>();
  auto dialogHandle = std::make_shared<QPointer<ShellDialog>>();
  for (const auto& dump : found->dumps) {
    auto line = row();
    auto* folder = chatToolButton(AiDoctorGlyph::findDump, qs(strings->machineCrashOpenFolder()),
                                  QStringLiteral("ai-doctor-dump-folder"));
    const QString folderPath = QFileInfo(QString::fromStdString(dump.path)).absolutePath();
    // Separate from choosing the row, so the folder can be opened even for a dump that cannot be
    // summarised here.
    QObject::connect(folder, &QToolButton::clicked, folder,
                     [folderPath] { QDesktopServices::openUrl(QUrl::fromLocalFile(folderPath)); });
    line.add(folder, 0, Qt::AlignVCenter).space(6);
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(dump.modified.time_since_epoch())
            .count());
    // The size is divided by 1024 * 1024: 1,572,864 bytes read as 1.5.
    QString detail =
        qs(dump.location) + QStringLiteral(" \u00B7 ") +
        modified.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral("\n") +
        localeDecimal(static_cast<double>(dump.size) / 1048576.0, 1) + QStringLiteral(" MB");
    std::function<void()> choose;
    // One reason is shown per row: a dump that cannot be summarised says so even if it is also too
    // large. In both cases `choose` stays empty, which disables the row below.
    if (!dump.canSummarize) {
      detail += QStringLiteral(" \u00B7 ") + qs(strings->machineCrashDebugger());
    } else if (dump.size > WindowsCrashDiscovery::kMaxReadableBytes) {
      detail += QStringLiteral(" \u00B7 ") + qs(strings->machineCrashOversize());
    } else {
      // The choice is stored before the dialog is answered, because the answer lets the waiting
      // coroutine go on and read it. The dump is captured by copy, since the callback belongs to a
      // widget and not to this loop.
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
  std::vector<ShellDialog::Button> close = {chatDialogButton(
      qs(strings->aiDoctorClose()), false, QStringLiteral("ai-doctor-dumps-close"))};
  QPointer<ShellDialog> listDialog = new ShellDialog(this, qs(strings->machineCrashResults()),
                                                     scroll, std::move(close), true, 600);
  listDialog->setObjectName(QStringLiteral("ai-doctor-dumps-dialog"));
  *dialogHandle = listDialog;
  // The answer itself is ignored: an empty `*chosen` already means that the list was closed
  // without a choice.
  co_await dialogAnswer(listDialog);
  if (!self || !*chosen) co_return;

  // Raised again for the reading; it was down while the list was open.
  searchingDumps_ = true;
  refresh();
  // Still empty after the block if reading or extraction failed; the handler has then set the
  // notice, and no review opens.
  std::optional<AttachedEvidence> summary;
  try {
    // A copy held by the coroutine, so the dump stays valid while the reading is suspended.
    const DiscoveredCrashDump dump = **chosen;
    auto reading =
        tools_.readDump ? tools_.readDump(dump) : WindowsCrashDiscovery::readSelected(dump);
    const QByteArray bytes = co_await std::move(reading);
    if (!self) co_return;
    const AttachedEvidence read = readAttachment(bytes, dump.name());
    // Redacted before it is shown, so the review displays the same text that will be attached.
    summary = attachedEvidenceFromText(redact(read.name), redact(read.text));
  } catch (const UnsupportedAttachmentException& e) {
    if (!self) co_return;
    notice_ = qs(std::string(e.what()));
  } catch (...) {
    if (!self) co_return;
    notice_ = qs(strings->machineCrashFailed());
  }
  // Reached after success and after either handler while the surface exists, so the flag is
  // dropped in one place.
  searchingDumps_ = false;
  refresh();
  if (!summary) co_return;

  // Selectable but not editable, unlike the editor in reviewAttachmentNow, so the summary needs no
  // second redaction or length check afterwards.
  auto* text =
      chatSelectableText(qs(summary->text), LanternwickType::monoMeta().withColor(C::textBody));
  auto* box = new QScrollArea;
  box->setWidgetResizable(true);
  box->setFrameShape(QFrame::NoFrame);
  box->setWidget(text);
  box->setFixedSize(560, 360);
  std::vector<ShellDialog::Button> attach = {
      chatDialogButton(qs(strings->deskCancel()), false,
                       QStringLiteral("ai-doctor-dump-review-cancel")),
      chatDialogButton(qs(strings->machineAttachSummary()), true,
                       QStringLiteral("ai-doctor-dump-review-attach"))};
  QPointer<ShellDialog> review =
      new ShellDialog(this, qs(summary->name), box, std::move(attach), true, 600);
  review->setObjectName(QStringLiteral("ai-doctor-dump-review-dialog"));
  const bool attached = co_await dialogAnswer(review);
  if (!self || !attached) co_return;
  attachment_ = *summary;
  refresh();
}

// Besides the busy flags, the model must be able to collect events; otherwise the call does
// nothing, not even ask for permission.
void AiDoctorSurface::attachSystemEvents() {
  if (collectingEvents_ || searchingDumps_ || sending_ || !model_->canCollectSystemEventEvidence())
    return;
  startDetached(attachSystemEventsNow());
}

// Has three results: true for allow, false for deny, nullopt when the dialog was closed without
// either button.
QCoro::Task<std::optional<bool>> AiDoctorSurface::askSystemEventsPermission() {
  const auto strings = appStrings(this);
  // Closing the dialog without a button is no answer at all: nothing is stored then.
  auto pressed = std::make_shared<bool>(false);
  auto deny = chatDialogButton(qs(strings->aiDoctorEventsDeny()), false,
                               QStringLiteral("ai-doctor-events-deny"));
  auto allow = chatDialogButton(qs(strings->aiDoctorEventsAllow()), true,
                                QStringLiteral("ai-doctor-events-allow"));
  // dialogAnswer yields only a bool, so this shared flag is what tells a pressed deny from a
  // closed dialog.
  deny.onPress = [pressed] { *pressed = true; };
  allow.onPress = [pressed] { *pressed = true; };
  std::vector<ShellDialog::Button> buttons = {std::move(deny), std::move(allow)};
  auto* body = styledText(qs(strings->aiDoctorEventsConsentBody()), LanternwickType::body());
  QPointer<ShellDialog> dialog = new ShellDialog(this, qs(strings->aiDoctorEventsConsentTitle()),
                                                 body, std::move(buttons), true, 560);
  dialog->setObjectName(QStringLiteral("ai-doctor-events-consent"));
  const bool answer = co_await dialogAnswer(dialog);
  if (!*pressed) co_return std::nullopt;
  co_return answer;
}

// Asks for permission only while none is stored, collects the events, attaches them and opens the
// review. A stored consent skips the question.
QCoro::Task<void> AiDoctorSurface::attachSystemEventsNow() {
  QPointer<AiDoctorSurface> self(this);
  AiDoctorViewModel* model = model_;
  if (!model->systemLogConsentGranted()) {
    auto asking = askSystemEventsPermission();
    const std::optional<bool> allowed = co_await std::move(asking);
    if (!self || !allowed) co_return;
    // The answer is kept at once, a refusal too; the events are read only after an allow.
    try {
      // A failure to store the answer is ignored: an allow still covers this one collection, and a
      // refusal still ends it below.
      auto storing = model->setSystemLogConsent(*allowed);
      co_await std::move(storing);
    } catch (...) {
    }
    if (!self || !*allowed) co_return;
  }
  collectingEvents_ = true;
  notice_.reset();
  refresh();
  std::optional<std::string> text;
  try {
    auto collecting = model->collectSystemEventEvidence();
    text = co_await std::move(collecting);
  } catch (...) {
    // Puts an exception on the same path as a missing or blank result, so the three share one
    // notice.
    text.reset();
  }
  if (!self) co_return;
  // Cleared before the result is examined, so the failure exit below does not leave the surface
  // busy.
  collectingEvents_ = false;
  if (!text || QString::fromStdString(*text).trimmed().isEmpty()) {
    const auto strings = appStrings(this);
    notice_ = qs(strings->aiDoctorEventsFailed());
    refresh();
    co_return;
  }
  // The controller has redacted the events; the user reads them before anything is sent.
  attachment_ = attachedEvidenceFromText(kChatSystemEventsName, *text);
  refresh();
  // Has to follow the assignment, since reviewAttachment returns at once without an attachment.
  // The events are attached already: Cancel keeps them as collected, while confirming stores the
  // edited text.
  reviewAttachment();
}

}  // namespace lanternwick

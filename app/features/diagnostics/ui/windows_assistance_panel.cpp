/*
 * Lets the user run one of several Windows evidence tools, look over and edit the result, and hand
 * it back as an attachment. A tool button checks its typed input first, then asks for consent, and
 * only then awaits the evidence service or the UDP tool and fills the report field. busy_ and
 * attachable_ are the shared state, and refresh() turns them into what is enabled and shown.
 * showWindowsAssistance() puts the panel in a dialog and returns the attached text, or nothing
 * when the user cancels.
 */
#include "app/features/diagnostics/ui/windows_assistance_panel.h"

#include "app/core/background_work.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QIntValidator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <limits>

namespace lanternwick {
namespace {

constexpr int kAttachmentLimit = 12000;
// Leaves room for the notice that fitReportToAttachment() adds: 11920 plus its 48 characters is
// 11968, within the limit of 12000. A longer notice needs a smaller value here.
constexpr int kAttachmentKept = 11920;

QString assistanceFieldStyle() {
  using C = LanternwickColors;
  return QStringLiteral(
             "QLineEdit, QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
             " border-radius: 6px; padding: 6px; selection-background-color: %4; }"
             " QLineEdit:disabled, QPlainTextEdit:disabled { color: %5; }")
      .arg(lwColor(C::inset).name(), lwColor(C::textPrimary).name(), lwColor(C::border).name(),
           lwColor(C::accent).darker(160).name(), lwColor(C::textDisabled).name());
}

}  // namespace

// Empty input means now, and input of another form gives nothing. The pattern checks only the
// count and place of digits, so a month of 13 passes it and is left to parseIso8601().
std::optional<DateTime> parseCrashMoment(const std::string& text, DateTime now) {
  const QString trimmed = QString::fromStdString(text).trimmed();
  if (trimmed.isEmpty()) return now;
  // ISO-8601 date first; one blank may stand for the "T" between date and time.
  static const QRegularExpression form(
      QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(?:[T ](\\d{2}:\\d{2}(?::\\d{2}(?:\\.\\d{1,9})?)?)"
                     "(Z|[+-]\\d{2}:?\\d{2})?)?$"));
  const auto match = form.match(trimmed);
  if (!match.hasMatch()) return std::nullopt;
  // A date alone gets 00:00 here and its seconds on the next line, ending in T00:00:00. A typed
  // 14:30 becomes 14:30:00, while a time with seconds stays as typed.
  QString time = match.captured(2).isEmpty() ? QStringLiteral("00:00") : match.captured(2);
  if (time.size() == 5) time += QStringLiteral(":00");
  const QString normalized = match.captured(1) + QLatin1Char('T') + time + match.captured(3);
  return parseIso8601(normalized.toStdString());
}

// Accepts 1 to 4294967295. Ten digits also admit 9999999999, which fits the 64-bit value and is
// then refused by the range test, so nothing is cut off in the cast.
std::optional<std::uint32_t> parseProcessId(const std::string& text) {
  const QString trimmed = QString::fromStdString(text).trimmed();
  static const QRegularExpression digits(QStringLiteral("^\\d{1,10}$"));
  if (!digits.match(trimmed).hasMatch()) return std::nullopt;
  bool ok = false;
  const qulonglong value = trimmed.toULongLong(&ok);
  if (!ok || value < 1 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Length is counted in QString characters, not in bytes of the UTF-8 text, to match the limit the
// report field applies. Text of exactly 12000 characters is returned unchanged.
std::string fitReportToAttachment(std::string text) {
  const QString q = QString::fromStdString(text);
  if (q.size() <= kAttachmentLimit) return text;
  const QString cut =
      q.left(kAttachmentKept) + QStringLiteral("\n[Report truncated to fit the attachment limit.]");
  return cut.toStdString();
}

WindowsAssistancePanel::WindowsAssistancePanel(
    WindowsAssistanceEnvironment environment, std::function<void(std::optional<std::string>)> close,
    QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)), close_(std::move(close)) {
  setObjectName(QStringLiteral("windows-assistance-panel"));
  setMinimumSize(820, 520);
  setStyleSheet(assistanceFieldStyle());
  const auto s = appStrings(parent ? parent : this);
  using C = LanternwickColors;
  auto content = column(this);
  content.add(styledText(qs(s->machineWindowsIntro()), LanternwickType::bodyPanel())).space(12);

  auto tools = row();
  const auto addTool = [&](const std::string& label, KitGlyph glyph, const char* key,
                           std::function<void()> action) {
    auto* button = new KitButton(KitButton::Kind::outlined, qs(label), glyphIcon(glyph),
                                 std::move(action), 40);
    // refresh() recognises the UDP tool by this name, so a change to that key has to be made there
    // as well.
    button->setObjectName(QString::fromLatin1(key));
    tools_.push_back(button);
    tools.add(button).space(10);
  };
  addTool(s->machineWindowsSettings(), KitGlyph::autoFix, "windows-settings-report",
          [this] { collectSettings(); });
  addTool(s->machineWindowsNetwork(), KitGlyph::refresh, "windows-network-check",
          [this] { collectNetwork(); });
  addTool(s->machineWindowsTimeline(), KitGlyph::touchHint, "windows-crash-timeline",
          [this] { collectTimeline(); });
  // Without a UDP tool in the environment the button gets an empty action, and refresh() keeps it
  // disabled.
  addTool(s->machineWindowsUdp(), KitGlyph::sparkle, "windows-udp-peers",
          environment_.udpPeers ? std::function<void()>([this] { findUdpPeers(); })
                                : std::function<void()>());
  tools.stretch();
  content.add(tools.widget()).space(12);

  auto fields = row();
  time_ = new QLineEdit;
  time_->setObjectName(QStringLiteral("windows-crash-time"));
  time_->setPlaceholderText(qs(s->machineWindowsTime()));
  time_->setToolTip(qs(s->machineWindowsTime()));
  pid_ = new QLineEdit;
  pid_->setObjectName(QStringLiteral("windows-process-id"));
  pid_->setPlaceholderText(qs(s->machineWindowsPid()));
  pid_->setToolTip(qs(s->machineWindowsPid()));
  pid_->setFixedWidth(200);
  pid_->setInputMethodHints(Qt::ImhDigitsOnly);
  fields.add(time_, 1).space(12).add(pid_);
  content.add(fields.widget()).space(10);

  progress_ = new LinearProgress(std::nullopt);
  progress_->setObjectName(QStringLiteral("windows-progress"));
  content.add(progress_).space(6);
  error_ = styledText({}, LanternwickType::bodyPanel().withColor(C::bad), 0,
                      QStringLiteral("windows-error"));
  content.add(error_).space(6);

  report_ = new QPlainTextEdit;
  report_->setObjectName(QStringLiteral("windows-report"));
  report_->setPlaceholderText(qs(s->machineWindowsPreview()));
  // The report is plain text: nothing in it is read as markup.
  report_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  connect(report_, &QPlainTextEdit::textChanged, this, [this] {
    // The field holds at most the attachment limit, edits included.
    const QString text = report_->toPlainText();
    // setPlainText() fires textChanged again, but the second pass finds exactly 12000 characters
    // and stops. It replaces the whole document, so the undo history goes too.
    if (text.size() > kAttachmentLimit) report_->setPlainText(text.left(kAttachmentLimit));
  });
  content.add(report_, 1).space(12);

  auto actions = row();
  actions.stretch();
  cancel_ = new KitButton(
      KitButton::Kind::text, qs(s->deskCancel()), QIcon(), [this] { close_(std::nullopt); }, 40);
  cancel_->setObjectName(QStringLiteral("windows-cancel"));
  // Takes the field as it stands now, with the user's edits, not the text that was collected.
  attach_ = new KitButton(
      KitButton::Kind::filled, qs(s->machineAttachSummary()), QIcon(),
      [this] { close_(report_->toPlainText().toStdString()); }, 40);
  attach_->setObjectName(QStringLiteral("windows-attach"));
  actions.add(cancel_).space(10).add(attach_);
  content.add(actions.widget());
  refresh();
}

QString WindowsAssistancePanel::errorText() const {
  return error_->isVisible() || !error_->text().isEmpty() ? error_->text() : QString();
}

// Brings every control in line with busy_, attachable_ and the error text. Code that changes one
// of these directly must see to it that this runs afterwards, or the buttons show the old state.
void WindowsAssistancePanel::refresh() {
  for (auto* tool : tools_) {
    const bool available = tool->objectName() != QStringLiteral("windows-udp-peers") ||
                           static_cast<bool>(environment_.udpPeers);
    tool->setEnabled(!busy_ && available);
  }
  time_->setEnabled(!busy_);
  pid_->setEnabled(!busy_);
  // Read-only rather than disabled, so the report can still be scrolled and selected during a
  // read.
  report_->setReadOnly(busy_);
  progress_->setVisible(busy_);
  error_->setVisible(!error_->text().isEmpty());
  cancel_->setEnabled(!busy_);
  attach_->setEnabled(!busy_ && attachable_);
}

void WindowsAssistancePanel::setBusy(bool busy) {
  busy_ = busy;
  refresh();
}

// No value clears the message, and refresh() then hides the empty label.
void WindowsAssistancePanel::setError(std::optional<QString> text) {
  error_->setText(text.value_or(QString()));
  refresh();
}

// Made on first use and kept for later reads. collect() calls this only after consent, so a user
// who declines never causes a service to be made.
std::shared_ptr<WindowsEvidenceService> WindowsAssistancePanel::service() {
  if (!service_) service_ = environment_.makeService();
  return service_;
}

// Title and body are taken by value because the coroutine suspends and references could dangle by
// then. The answer is also false when the panel went while the question was open, but callers
// still have to test their own pointer to it before using a member.
QCoro::Task<bool> WindowsAssistancePanel::askConsent(QString title, QString body) {
  QPointer<WindowsAssistancePanel> self(this);
  const auto s = appStrings(this);
  std::vector<ShellDialog::Button> buttons{
      {qs(s->deskCancel()), false, false, QStringLiteral("windows-consent-cancel"), {}, false, {}},
      {qs(s->machineWindowsCollect()),
       true,
       true,
       QStringLiteral("windows-consent-collect"),
       {},
       false,
       {}}};
  auto* text = styledText(body, LanternwickType::bodyPanel());
  QPointer<ShellDialog> dialog = new ShellDialog(window(), title, text, std::move(buttons));
  dialog->setObjectName(QStringLiteral("windows-consent"));
  dialog->show();
  const bool answer = co_await dialogAnswer(dialog);
  co_return answer&& self;
}

void WindowsAssistancePanel::collectSettings() {
  const auto s = appStrings(this);
  // Only describes the read; collect() calls it once the user has agreed.
  Read read = [](WindowsEvidenceService& service) { return service.settings(); };
  startDetached(collect(qs(s->machineWindowsSettings()), std::move(read)));
}

void WindowsAssistancePanel::collectNetwork() {
  const auto s = appStrings(this);
  Read read = [](WindowsEvidenceService& service) { return service.network(); };
  startDetached(collect(qs(s->machineWindowsNetwork()), std::move(read)));
}

void WindowsAssistancePanel::collectTimeline() {
  const auto s = appStrings(this);
  const DateTime now =
      environment_.now ? environment_.now() : DateTime::local(std::chrono::system_clock::now());
  // Checked before the consent question, so a mistyped time shows its error at once and no dialog
  // opens.
  const auto moment = parseCrashMoment(time_->text().toStdString(), now);
  if (!moment) {
    setError(qs(s->machineWindowsTimeInvalid()));
    return;
  }
  // Only the parsed moment goes on: the typed text never reaches the report's script.
  const DateTime at = *moment;
  // Captured by value, since the read runs after this method has returned. Editing the time field
  // while the consent question is open does not change the moment.
  Read read = [at](WindowsEvidenceService& service) { return service.timeline(at); };
  startDetached(collect(qs(s->machineWindowsTimeline()), std::move(read)));
}

void WindowsAssistancePanel::findUdpPeers() {
  const auto s = appStrings(this);
  const auto pid = parseProcessId(pid_->text().toStdString());
  if (!pid) {
    setError(qs(s->machineWindowsPidInvalid()));
    return;
  }
  startDetached(udp(*pid));
}

// Shared path of the reads whose result may be attached. The read object is a by-value parameter,
// so its captures live in this frame until the awaited task ends.
QCoro::Task<void> WindowsAssistancePanel::collect(QString title, Read read) {
  QPointer<WindowsAssistancePanel> self(this);
  const auto s = appStrings(this);
  const bool agreed = co_await askConsent(title, qs(s->machineWindowsConsent()));
  if (!self || !agreed) co_return;
  // Cleared before the calls below, which both refresh the buttons. The earlier report stays in
  // view during the read and after a failure, but can no longer be attached.
  attachable_ = false;
  setError(std::nullopt);
  setBusy(true);
  // This frame owns the service until the read ends, whatever happens to the panel.
  const std::shared_ptr<WindowsEvidenceService> evidence = service();
  std::optional<std::string> text;
  try {
    std::string collected = co_await read(*evidence);
    text = std::move(collected);
  } catch (const std::exception&) {
    text.reset();
  }
  // Results that arrive after the dialog closed are dropped.
  if (!self) co_return;
  if (text) {
    // Redaction comes before the cut, because a cut could leave half of a value that the redactor
    // recognises only whole, and because the redacted length is the one that has to fit.
    std::string shown = environment_.redact ? environment_.redact(*text) : *text;
    report_->setPlainText(qs(fitReportToAttachment(std::move(shown))));
    attachable_ = true;
  } else {
    error_->setText(qs(s->machineWindowsFailed()));
  }
  // Its refresh() also makes the new attachable_ value and any error text set above take effect.
  setBusy(false);
}

// Unlike collect(), this goes straight to the environment's tool and needs no service.
QCoro::Task<void> WindowsAssistancePanel::udp(std::uint32_t pid) {
  QPointer<WindowsAssistancePanel> self(this);
  const auto s = appStrings(this);
  const bool agreed =
      co_await askConsent(qs(s->machineWindowsUdp()), qs(s->machineWindowsUdpConsent()));
  if (!self || !agreed) co_return;
  attachable_ = false;
  setError(std::nullopt);
  // The old report goes at once, so that a failure leaves an empty field rather than text of
  // another tool.
  report_->clear();
  setBusy(true);
  // A copy: the tool's state stays alive with this frame if the panel goes first.
  const auto tool = environment_.udpPeers;
  std::optional<std::string> text;
  try {
    std::string peers = co_await tool(pid);
    text = std::move(peers);
  } catch (const std::exception&) {
    text.reset();
  }
  if (!self) co_return;
  // Local-only: shown, never attachable, not passed to the redactor.
  if (text) {
    // attachable_ stays false here, and editing the field does not set it. The text is not passed
    // through fitReportToAttachment(), so the field's own handler cuts a long list at 12000
    // characters without a notice.
    report_->setPlainText(qs(*text));
  } else {
    error_->setText(qs(s->machineWindowsFailed()));
  }
  setBusy(false);
}

QCoro::Task<std::optional<std::string>> showWindowsAssistance(
    QPointer<QWidget> context, WindowsAssistanceEnvironment environment) {
  if (!context) co_return std::nullopt;
  const auto s = appStrings(context);
  // Shared between this frame and the panel's close callback, so the callback never writes to a
  // frame that has ended.
  auto result = std::make_shared<std::optional<std::string>>();
  // The panel is built before the dialog that holds it, so its callback reaches the dialog through
  // this holder, filled in below.
  auto dialogHolder = std::make_shared<QPointer<ShellDialog>>();
  auto* panel = new WindowsAssistancePanel(
      std::move(environment),
      [result, dialogHolder](std::optional<std::string> text) {
        *result = std::move(text);
        // The result is stored first, because the answer ends the wait below and the result is
        // read right after it. Attaching answers true, cancelling false.
        if (*dialogHolder) (*dialogHolder)->answer(result->has_value());
      },
      context);
  QPointer<ShellDialog> dialog =
      new ShellDialog(context, qs(s->machineWindowsTitle()), panel, {}, true, 880);
  *dialogHolder = dialog;
  dialog->setObjectName(QStringLiteral("windows-assistance"));
  dialog->show();
  co_await dialogAnswer(dialog);
  // Still empty if the dialog ended without the panel's callback, which callers see the same way
  // as a cancel.
  co_return *result;
}

}  // namespace lanternwick

/*
 * Lets the user open a router's pages in a browser engine and turns the page in view into redacted
 * text. showRouterReviewBrowser puts the widget in a dialog and waits for its answer. openRouter
 * checks the typed address, starts the engine on first use and loads the page; from then on engine
 * events update current_ and loading_. reviewPage reads the page, redacts it, has the user edit
 * it, redacts it again and passes it to close_, which answers the dialog. Both member coroutines
 * check after each wait that the widget still exists, since the dialog can go away meanwhile.
 */
#include "app/features/diagnostics/ui/router_review_browser.h"

#include "app/features/telemetry/telemetry_redactor.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QDebug>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace lanternwick {
namespace {

QString reviewFieldStyle() {
  using C = LanternwickColors;
  return QStringLiteral(
             "QLineEdit, QPlainTextEdit, QListWidget { background: %1; color: %2;"
             " border: 1px solid %3; border-radius: 6px; padding: 6px;"
             " selection-background-color: %4; }"
             " QLineEdit:disabled { color: %5; }")
      .arg(lwColor(C::inset).name(), lwColor(C::textPrimary).name(), lwColor(C::border).name(),
           lwColor(C::accent).darker(160).name(), lwColor(C::textDisabled).name());
}

// The kit's editing dialog: the evidence in an editable field of at most 12000 characters.
QCoro::Task<std::optional<std::string>> reviewConfirm(QPointer<QWidget> context, std::string text) {
  // The context is a guarded pointer because its widget may be gone by the time this runs; that
  // counts as cancelled.
  if (!context) co_return std::nullopt;
  const auto s = appStrings(context);
  auto* field = new QPlainTextEdit;
  field->setObjectName(QStringLiteral("router-review-evidence"));
  field->setStyleSheet(reviewFieldStyle());
  field->setFixedSize(600, 360);
  field->setPlainText(QString::fromStdString(text));
  // Connected after the first text is set, so only later changes are cut. Setting the shortened
  // text fires this signal again, but the text is then exactly at the limit and the nested call
  // does nothing. The cursor is moved because replacing the text puts it back at the start.
  QObject::connect(field, &QPlainTextEdit::textChanged, field, [field] {
    const QString current = field->toPlainText();
    if (current.size() > static_cast<qsizetype>(kRouterPageEvidenceMaxChars)) {
      field->setPlainText(current.left(static_cast<qsizetype>(kRouterPageEvidenceMaxChars)));
      field->moveCursor(QTextCursor::End);
    }
  });
  QPointer<QPlainTextEdit> kept(field);
  QPointer<ShellDialog> dialog = new ShellDialog(
      context, qs(s->machineRouterReview()), field,
      {{qs(s->deskCancel()), false, false, QStringLiteral("router-review-cancel"), {}, false, {}},
       {qs(s->machineAttachSummary()),
        true,
        true,
        QStringLiteral("router-review-attach"),
        {},
        false,
        {}}},
      true, 660);
  dialog->setObjectName(QStringLiteral("router-review-edit"));
  dialog->show();
  // The field's text is read when Attach is pressed, before the dialog goes.
  auto* attach = dialog->button(QStringLiteral("router-review-attach"));
  // Shared by the press handler and this coroutine, because the field may already be deleted when
  // the answer arrives.
  auto editedText = std::make_shared<std::optional<std::string>>();
  if (attach) {
    QObject::connect(attach, &QAbstractButton::pressed, field, [kept, editedText] {
      if (kept) *editedText = kept->toPlainText().toStdString();
    });
  }
  const bool answer = co_await dialogAnswer(dialog);
  // The answer decides, not the stored text: a press that is dragged off the button before release
  // stores text without confirming anything.
  if (!answer) co_return std::nullopt;
  co_return *editedText;
}

}  // namespace

RouterReviewBrowser::RouterReviewBrowser(RouterReviewEnvironment environment,
                                         std::function<void(std::optional<std::string>)> close,
                                         QWidget* parent)
    : QWidget(parent), env_(std::move(environment)), close_(std::move(close)) {
  setObjectName(QStringLiteral("router-review-browser"));
  // The dialog is 1100 wide where the window allows; narrower windows get a narrower browser.
  setMinimumSize(600, 600);
  setStyleSheet(reviewFieldStyle());
  if (!env_.confirm) env_.confirm = reviewConfirm;
  // Made with the dialog, started on the first open.
  engine_ = env_.makeEngine ? env_.makeEngine() : makeRouterBrowserEngine(env_.http);
  const auto s = appStrings(parent ? parent : this);
  using C = LanternwickColors;
  const TextStyle body = LanternwickType::bodyPanel();

  auto content = column(this);
  content.add(styledText(qs(s->machineRouterConsent()), body.withColor(C::textBody))).space(12);
  if (!engine_->embedded()) {
    content
        .add(styledText(qs(s->machineRouterTextOnly()), body.withColor(C::caution), 0,
                        QStringLiteral("router-review-text-only")))
        .space(12);
  }

  content
      .add(styledText(qs(s->machineRouterAddress()),
                      LanternwickType::body().withColor(C::textMuted).withSize(12)))
      .space(4);
  auto bar = row();
  // The detected gateway; without one the field starts empty with a typical address as a hint,
  // never a guess that reads as found.
  address_ = new QLineEdit(QString::fromStdString(env_.initialAddress.value_or("")));
  address_->setPlaceholderText(QStringLiteral("192.168.1.1"));
  address_->setObjectName(QStringLiteral("router-review-address"));
  // Enter and the button start the same coroutine. A second trigger while one is under way is
  // dropped by the busy check in openRouter.
  connect(address_, &QLineEdit::returnPressed, this, [this] { startDetached(openRouter()); });
  open_ = new KitButton(
      KitButton::Kind::filled, qs(s->machineRouterOpen()), QIcon(),
      [this] { startDetached(openRouter()); }, 40);
  open_->setObjectName(QStringLiteral("router-review-open"));
  bar.add(address_, 1).space(10).add(open_);
  content.add(bar.widget()).space(8);

  // Created without a value because the browser reports only whether a load runs, not how far it
  // has come.
  progress_ = new LinearProgress(std::nullopt);
  content.add(progress_).space(6);
  pageAddress_ = styledText(QString(), LanternwickType::monoMeta().withColor(C::textMuted), 1,
                            QStringLiteral("router-review-current"));
  content.add(pageAddress_).space(4);
  error_ = styledText(QString(), body.withColor(C::bad), 0, QStringLiteral("router-review-error"));
  content.add(error_).space(6);

  hint_ = styledText(qs(s->machineRouterStart()), body.withColor(C::textMuted), 0,
                     QStringLiteral("router-review-start"));
  hint_->setAlignment(Qt::AlignCenter);
  // The hint and the view host have the same stretch, and refresh shows just one of them at a
  // time, so the view takes the hint's place once the browser is ready.
  content.add(hint_, 1);
  viewHost_ = new QWidget;
  viewHost_->setObjectName(QStringLiteral("router-review-view-host"));
  auto* hostLayout = new QVBoxLayout(viewHost_);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  content.add(viewHost_, 1).space(12);

  auto actions = row();
  actions.stretch();
  auto* closeButton = new KitButton(
      KitButton::Kind::text, qs(s->feedbackDialogClose()), QIcon(),
      [this] { close_(std::nullopt); }, 40);
  closeButton->setObjectName(QStringLiteral("router-review-close"));
  review_ = new KitButton(
      KitButton::Kind::filled, qs(s->machineRouterReview()), glyphIcon(KitGlyph::check),
      [this] { startDetached(reviewPage()); }, 40);
  review_->setObjectName(QStringLiteral("router-review-page-button"));
  actions.add(closeButton).space(10).add(review_);
  content.add(actions.widget());
  // Sets the starting state: the hint is visible, the view host hidden and the review button
  // disabled, as nothing is ready yet.
  refresh();
}

RouterReviewBrowser::~RouterReviewBrowser() {
  release();
}

void RouterReviewBrowser::release() {
  if (released_) return;
  // Set before the engine is called, so a cleanup that throws is not tried a second time.
  released_ = true;
  // An engine whose initialisation never completed is not asked to release; it is simply destroyed
  // with this object.
  if (!engine_ || !ready_) return;
  // This runs from the destructor, where an escaping exception would end the program, so failures
  // are only logged.
  try {
    engine_->release();
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("Router browser cleanup failed: ") +
                              QString::fromUtf8(e.what());
  } catch (...) {
    qDebug().noquote() << QStringLiteral("Router browser cleanup failed: unknown error");
  }
}

QString RouterReviewBrowser::errorText() const {
  return error_->isVisible() || !error_->text().isEmpty() ? error_->text() : QString();
}

// Following a link from the router to another origin makes this false, and returning makes it true
// again. It also stays false during a load, when the page in view may be about to change.
bool RouterReviewBrowser::canReview() const {
  return ready_ && !loading_ && !busy_ && router_ && current_ &&
         sameRouterOrigin(*router_, *current_);
}

void RouterReviewBrowser::setError(std::optional<std::string> text) {
  error_->setText(text ? qs(*text) : QString());
  error_->setVisible(text.has_value());
}

// Derives what is shown and enabled from the state fields. Those fields notify nobody, so call
// this after changing any of them.
void RouterReviewBrowser::refresh() {
  progress_->setVisible(busy_ || loading_);
  address_->setEnabled(!busy_);
  open_->setEnabled(!busy_);
  review_->setEnabled(canReview());
  pageAddress_->setText(current_ ? qs(*current_) : QString());
  pageAddress_->setVisible(current_.has_value());
  if (error_->text().isEmpty()) error_->setVisible(false);
  hint_->setVisible(!ready_);
  viewHost_->setVisible(ready_);
}

QCoro::Task<void> RouterReviewBrowser::openRouter() {
  // Drops a second request while an open or a review is under way; busy_ stays set across their
  // waits.
  if (busy_) co_return;
  QPointer<RouterReviewBrowser> self(this);
  const auto s = appStrings(this);
  // Copied into a string of its own because the failure event below captures it and can fire long
  // after this coroutine has ended.
  const std::string failed = s->machineRouterLoadFailed();
  const auto address = localRouterUri(address_->text().toStdString());
  // An address that is not accepted leaves router_ and the loaded page as they were, so an earlier
  // page can still be reviewed.
  if (!address) {
    setError(s->machineRouterInvalid());
    refresh();
    co_return;
  }
  busy_ = true;
  setError(std::nullopt);
  refresh();
  bool ok = true;
  try {
    // Initialisation happens once. If it throws, ready_ stays false and the next open tries again;
    // later opens go straight to the load.
    if (!ready_) {
      RouterBrowserEngine::Events events;
      // Browser events update the dialog only while it is shown.
      events.address = [self](std::string page) {
        if (!self) return;
        self->current_ = std::move(page);
        self->refresh();
      };
      events.loading = [self](bool loading) {
        if (!self) return;
        self->loading_ = loading;
        // A new load starts afresh: the failure of the one before is no longer the page's.
        if (loading) self->setError(std::nullopt);
        self->refresh();
      };
      events.loadFailed = [self, failed] {
        if (!self) return;
        self->setError(failed);
        self->refresh();
      };
      auto initialising = engine_->initialise(std::move(events));
      co_await std::move(initialising);
      // The widget may have been destroyed during the wait, and engine_ and every other member
      // with it, so this check must come before any of them is used.
      if (!self) co_return;
      if (QWidget* view = engine_->view()) viewHost_->layout()->addWidget(view);
      // Set only after the view is in its place, because refresh shows the host and release cleans
      // up the engine on the strength of this flag.
      ready_ = true;
    }
    // Assigned before the load starts, so the addresses the browser reports for it are compared
    // with the new router and not the previous one.
    router_ = address;
    engine_->load(*address);
  } catch (...) {
    ok = false;
  }
  // Needed in addition to the check inside the block: a wait that ends with an exception skips
  // that one, and the widget may be gone then too.
  if (!self) co_return;
  if (!ok) setError(failed);
  busy_ = false;
  refresh();
}

QCoro::Task<void> RouterReviewBrowser::reviewPage() {
  // Checked here as well as through the button's state, since this method is public and can be
  // called directly.
  if (!canReview()) co_return;
  QPointer<RouterReviewBrowser> self(this);
  const auto s = appStrings(this);
  const std::string reviewFailed = s->machineRouterReviewFailed();
  // A copy taken at the start, so the page is checked against the router chosen when the review
  // was asked for.
  const std::string router = *router_;
  busy_ = true;
  setError(std::nullopt);
  refresh();
  // Lives in the coroutine's frame, so the reference held by the lambda below stays valid across
  // the waits.
  const TelemetryRedactor machine = TelemetryRedactor::forThisMachine();
  const EvidenceRedaction machineRedact = [&machine](const std::string& text) {
    return machine.redact(text);
  };
  std::optional<std::string> evidence;
  try {
    auto reading = engine_->readPage();
    const std::string record = co_await std::move(reading);
    if (!self) co_return;
    // Refuses a page that left the chosen router's origin meanwhile.
    std::string text = routerPageEvidence(record, router, machineRedact);
    // The opener's redaction runs on top of the machine redaction already applied, before the user
    // sees the text.
    if (env_.redact) text = env_.redact(text);
    evidence = std::move(text);
  } catch (...) {
    evidence.reset();
  }
  if (!self) co_return;
  // Any failure while reading or checking the page ends here: the dialog stays open with the error
  // shown, and the user can try again.
  if (!evidence) {
    busy_ = false;
    setError(reviewFailed);
    refresh();
    co_return;
  }
  // busy_ is still set while the user edits, so the address field and both page buttons stay
  // disabled underneath.
  auto confirming = env_.confirm(QPointer<QWidget>(window()), *evidence);
  const std::optional<std::string> edited = co_await std::move(confirming);
  if (!self) co_return;
  busy_ = false;
  refresh();
  // Cancelling, or leaving only white space, attaches nothing and returns the user to the browser,
  // which stays open.
  if (!edited || QString::fromStdString(*edited).trimmed().isEmpty()) co_return;
  // Redacted again because the user may have typed private details back in while editing.
  const std::string attached = env_.redact ? env_.redact(*edited) : machine.redact(*edited);
  // Comes last because answering the dialog can lead to this widget's destruction; no member may
  // be used after it.
  close_(attached);
}

QCoro::Task<std::optional<std::string>> showRouterReviewBrowser(
    QPointer<QWidget> context, RouterReviewEnvironment environment) {
  if (!context) co_return std::nullopt;
  const auto s = appStrings(context);
  auto result = std::make_shared<std::optional<std::string>>();
  // The browser needs its callback before the dialog exists, so the callback reaches the dialog
  // through this holder, which is filled in once the dialog is made.
  auto dialogHolder = std::make_shared<QPointer<ShellDialog>>();
  auto* browser = new RouterReviewBrowser(
      std::move(environment),
      [result, dialogHolder](std::optional<std::string> text) {
        *result = std::move(text);
        // The text is stored before the dialog is answered, so it is in place when the waiting
        // coroutine resumes.
        if (*dialogHolder) (*dialogHolder)->answer(result->has_value());
      },
      context);
  QPointer<ShellDialog> dialog =
      new ShellDialog(context, qs(s->machineRouterTitle()), browser, {}, true, 1100);
  *dialogHolder = dialog;
  dialog->setObjectName(QStringLiteral("router-review"));
  dialog->show();
  co_await dialogAnswer(dialog);
  // Stays none when the dialog is dismissed without going through the callback.
  co_return *result;
}

}  // namespace lanternwick

/*
 * Shows the recorded system changes as one card per ledger entry, with buttons to undo, retry,
 * keep or forget, and runs the dialog that undoes everything at once. The list keeps no entries of
 * its own: each notification of the model calls rebuild(), which builds a new widget tree from the
 * ledger and swaps it in for the old one. The buttons act on the model's changes and leave the
 * display to the next rebuild. Undo work runs in detached coroutines that can outlive the list, so
 * they hold the widget through a QPointer, while the model has to outlive them.
 */
#include "app/features/system_settings/ui/changes_list.h"

#include <QLocale>

#include "app/core/background_work.h"
#include "app/core/path_text.h"
#include "app/core/rounding.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/content_swap.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace lanternwick {
namespace {

using C = LanternwickColors;
// Used both for states that need attention and for the frame of the entry the list was opened for.
constexpr QRgb kChangesOrange = 0xFFFB923C;

// The switch has no default, so a compiler can warn when a new source is added without a name.
// Until it gets one, such a source reads as the earlier version's, through the return after the
// switch.
QString changesSourceName(const AppLocalizations& s, ChangeEntrySource source) {
  switch (source) {
    case ChangeEntrySource::boost:
      return qs(s.changesSourceBoost());
    case ChangeEntrySource::autoBoost:
      return QStringLiteral("Auto-Boost");
    case ChangeEntrySource::optimizer:
      return qs(s.changesSourceOptimizer());
    case ChangeEntrySource::aiDoctor:
      return QStringLiteral("AI Doctor");
    case ChangeEntrySource::shaper:
      return QStringLiteral("Shaper");
    case ChangeEntrySource::appPriorities:
      return qs(s.changesNameAppPriorities());
    case ChangeEntrySource::betterConnection:
      return qs(s.changesSourceBetterConnection());
    case ChangeEntrySource::gameSession:
      return qs(s.changesSourceGameSession());
    case ChangeEntrySource::earlierVersion:
      break;
  }
  return qs(s.changesSourceEarlierVersion());
}

// The upload limiter's megabit form in the catalogue's number format ("7,4" in German).
QString changesMbps(const AppLocalizations& s, double bps) {
  // The locale follows the chosen catalogue rather than the system. Without the option below, 1500
  // would read "1.500" in German, easily taken for one and a half.
  QLocale locale(qs(s.localeName()));
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  const double mbps = bps / 1e6;
  // One decimal below 10, whole numbers from there on: 7,400,000 bps gives 7.4 and 12,600,000
  // gives 13. The choice is made before rounding, so 9.96 still takes the first form and reads
  // 10.0.
  return mbps < 10 ? locale.toString(mbps, 'f', 1)
                   : locale.toString(static_cast<qlonglong>(roundHalfAwayFromZero(mbps)));
}

// The rank of a status in the list, lowest first: entries that need a decision, then active ones,
// then undone ones.
int changesGroup(ChangeStatus status) {
  switch (status) {
    case ChangeStatus::couldNotUndo:
    case ChangeStatus::changedSince:
      return 0;
    case ChangeStatus::active:
      return 1;
    case ChangeStatus::undone:
      break;
  }
  return 2;
}

// A missing reading is put into words, so it can't be mistaken for a latency of 0.
QString changesLatency(const AppLocalizations& s, std::optional<double> ms) {
  if (!ms) return qs(s.macFixNoMeasurement());
  return QString::number(roundHalfAwayFromZero(*ms)) + QStringLiteral(" ") +
         qs(s.unitMilliseconds());
}

StyledText* changesText(const QString& text, const TextStyle& style, const QString& name = {}) {
  auto* label = styledText(text, style);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// An undo of one entry; the permission step first when the last try was refused.
QCoro::Task<void> changesUndoOne(QPointer<QWidget> context, FixViewModel* model,
                                 FixPermission permission, ChangeEntry entry) {
  // The entry is a copy held by the coroutine, since the row it came from may be rebuilt during
  // the wait. A denied permission ends the attempt before the ledger is touched; with no
  // permission callback the undo is simply tried again.
  if (entry.failure == std::string("admin_refused") && permission) {
    const bool allowed = co_await permission(context.data(), "changes_undo");
    if (!allowed) co_return;
  }
  co_await model->optimization().changes().undo(entry.key);
}

ShellDialog::Button changesButton(const QString& label, bool answer, const QString& name) {
  return ShellDialog::Button::answering(label, answer, answer, name);
}

}  // namespace

// Tests run from key prefixes through exact keys to a lookup among the recommendations. A key that
// nothing matches is shown by its own id, so an entry isn't dropped for lack of a name. Calling
// rfind with position 0 is a "starts with" test.
QString changeEntryName(const AppLocalizations& s, FixViewModel& model, const ChangeEntry& entry) {
  const std::string& key = entry.key;
  if (key.rfind("mac-fix:connection:", 0) == 0) return qs(s.changesNameConnection());
  if (key.rfind("mac-fix:dns:", 0) == 0) {
    // The text after the last colon is percent-decoded: "mac-fix:dns:USB%20LAN" ends in "USB LAN".
    // A colon inside that text has to arrive encoded as %3A, or the cut would fall in the middle
    // of it.
    const auto last = key.rfind(':');
    return qs(s.macFixDnsTitle()) + QStringLiteral(" · ") +
           QUrl::fromPercentEncoding(QByteArray::fromStdString(key.substr(last + 1)));
  }
  if (key == "shaper") {
    QString name = qs(s.changesNameShaper());
    // The limit is read from the model at this moment, not from the entry, so the name shows the
    // current one, or none when no limit is set.
    if (const auto limit = model.shaperLimitBps()) {
      name +=
          QStringLiteral(" · ") + qs(s.shaperLimitingPill(changesMbps(s, *limit).toStdString()));
    }
    return name;
  }
  if (key == "uploadHogs") return QStringLiteral("Upload Hogs");
  if (key == "appPriorities") return qs(s.changesNameAppPriorities());
  if (key == "connectionPriority") return qs(s.changesNameConnection());
  if (key == "win:win-loopback-large-mtu") return qs(s.changesNameLoopbackMtu());
  if (key == "mac:macos-flush-dns") return qs(s.aiFixFlushDns());
  if (key == "mac:macos-renew-dhcp") return qs(s.aiFixRenewDhcp());
  if (key == "mac:macos-dns-servers") return qs(s.aiFixDnsServers());
  // Only the part up to the first colon is dropped: "win:a:b" is looked up as "a:b", and a key
  // without a colon is looked up whole.
  const auto colon = key.find(':');
  const std::string id = colon == std::string::npos ? key : key.substr(colon + 1);
  for (const auto& row : model.optimization().recommendations()) {
    if (row.id == id) return qs(row.setting);
  }
  return qs(id);
}

ChangesList::ChangesList(FixViewModel& model, std::optional<std::string> focusKey,
                         std::function<void()> openAppPriorities, FixPermission permission,
                         QWidget* parent)
    : QWidget(parent),
      model_(model),
      focusKey_(std::move(focusKey)),
      openAppPriorities_(std::move(openAppPriorities)),
      permission_(std::move(permission)) {
  setObjectName(QStringLiteral("changes-list"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The callback holds a bare this, which is why the destructor has to remove it. The first
  // content is built directly below instead of waiting for a notification.
  listener_ = model_.fixChanges().addListener([this] { rebuild(); });
  rebuild();
}

// Without this, the next notification would call rebuild() on a destroyed list.
ChangesList::~ChangesList() {
  model_.fixChanges().removeListener(listener_);
}

void ChangesList::rebuild() {
  swapContent(*layout(), content_, build(), this);
  // Focus is given once, at the first build, so later rebuilds don't pull the keyboard away from
  // where the user is. The flag is set even when no button is found, as for an entry already
  // undone, and the search isn't repeated.
  if (focusKey_ && !focused_) {
    focused_ = true;
    QPointer<QWidget> target = content_->findChild<QWidget*>(QStringLiteral("change-focus"));
    // Focus waits for the next pass of the event loop. If another rebuild has deleted the button
    // by then, the pointer is null and nothing happens; if the list itself is gone, the timer
    // doesn't fire.
    QTimer::singleShot(0, this, [target] {
      if (target) target->setFocus(Qt::OtherFocusReason);
    });
  }
}

QWidget* ChangesList::build() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  auto list = column(new QWidget);
  list.add(changesText(qs(s.changesIntro()), LanternwickType::bodyPanel().withColor(C::textMuted)))
      .space(14);
  const auto& changes = model_.optimization().changes();
  // This card comes from the model's traffic state, not from the ledger, so it can appear while
  // the ledger is empty. It is held back while a traffic session is active.
  const bool recovery = model_.platform() == TargetPlatform::windows &&
                        model_.trafficRecoveryPending() && !model_.trafficSessionActive();
  if (recovery) {
    auto* open = new KitButton(KitButton::Kind::text, qs(s.changesOpenAppPriorities()), QIcon(),
                               openAppPriorities_, 32);
    open->setObjectName(QStringLiteral("changes-open-app-priorities"));
    auto* box = new FrameBox(
        lwColor(C::surface),
        lwColor(focusKey_ == std::string("appPriorities") ? kChangesOrange : C::border),
        LanternwickSpacing::radiusSmall);
    box->setObjectName(QStringLiteral("change-recovery"));
    auto inner = column(box);
    inner.boxLayout()->setContentsMargins(14, 10, 14, 10);
    inner.add(changesText(qs(s.changesNameAppPriorities()), LanternwickType::cardTitle()))
        .add(changesText(qs(s.changesRecoveryPending()),
                         LanternwickType::bodyPanel().withColor(kChangesOrange)))
        .add(open, 0, Qt::AlignLeft);
    list.add(box).space(8);
  }
  // A record that could not be read is said to be so, never shown as "nothing changed": the
  // computer may still hold changes it listed.
  const LedgerFileState fileState = changes.fileState();
  const bool recordLost = fileState == LedgerFileState::salvaged ||
                          fileState == LedgerFileState::unreadable ||
                          fileState == LedgerFileState::stuck;
  if (recordLost) {
    // Names the copy that was set aside if there is one, otherwise the record's own path.
    const auto shown =
        changes.keptAsideCopy().empty() ? changes.filePath() : changes.keptAsideCopy();
    list.add(changesText(qs(s.changesRecordUnreadable(pathToUtf8(shown))),
                         LanternwickType::bodyPanel().withColor(kChangesOrange),
                         QStringLiteral("changes-record-unreadable")))
        .space(8);
  } else if (fileState == LedgerFileState::newer) {
    list.add(changesText(qs(s.changesRecordNewer()),
                         LanternwickType::bodyPanel().withColor(kChangesOrange),
                         QStringLiteral("changes-record-newer")))
        .space(8);
  }
  // A local copy, so sorting for display leaves the ledger's order alone.
  std::vector<ChangeEntry> entries = changes.ledger().entries();
  if (entries.empty() && !recovery && !recordLost) {
    list.add(changesText(qs(s.changesEmpty()), LanternwickType::bodyPanel().withColor(C::textMuted),
                         QStringLiteral("changes-empty")));
  }
  // Groups first, then newest first within a group: an entry undone today stands below one still
  // active from last week. Entries with equal times keep their ledger order because the sort is
  // stable.
  std::stable_sort(entries.begin(), entries.end(), [](const ChangeEntry& a, const ChangeEntry& b) {
    const int ga = changesGroup(a.status);
    const int gb = changesGroup(b.status);
    if (ga != gb) return ga < gb;
    return b.lastAt.instant < a.lastAt.instant;
  });
  for (const auto& entry : entries) list.add(entryRow(s, entry)).space(8);
  const UndoAllPlan plan = changes.ledger().undoAllPlan();
  if (!plan.isEmpty()) {
    std::function<void()> undoAll;
    // While any undo is running the callback stays empty, so this button can't start a second run
    // on top of it.
    if (changes.undoing().empty()) {
      QPointer<QWidget> self(this);
      undoAll = [self, this] {
        if (self) startDetached(confirmUndoAll(self.data(), model_, permission_));
      };
    }
    auto* button = new KitButton(KitButton::Kind::filled,
                                 qs(s.changesUndoAll(static_cast<int>(plan.entries.size()))),
                                 QIcon(), undoAll, 40);
    button->setObjectName(QStringLiteral("changes-undo-all"));
    list.space(6).add(button, 0, Qt::AlignRight);
  }
  return list.widget();
}

// The first switch picks the wording, the second the buttons; between them a busy entry leaves
// early without buttons.
QWidget* ChangesList::entryRow(const AppLocalizations& s, const ChangeEntry& entry) {
  QString state;
  QRgb stateColor = C::accent;
  std::optional<QString> note;
  switch (entry.status) {
    case ChangeStatus::active:
      state = qs(s.changesStateActive());
      if (entry.kept) note = qs(s.changesKeptNote());
      break;
    case ChangeStatus::changedSince:
      state = qs(s.changesStateChangedSince());
      stateColor = kChangesOrange;
      note = qs(s.changesChangedSinceNote());
      break;
    case ChangeStatus::couldNotUndo:
      state = qs(s.changesStateCouldNotUndo());
      stateColor = kChangesOrange;
      // The same code makes changesUndoOne() ask for permission first and the button below offer
      // the administrator retry, so the three tests have to stay in step.
      note = entry.failure == std::string("admin_refused")
                 ? qs(s.changesFailureAdmin())
                 : qs(s.changesFailureOther(entry.failure.value_or("")));
      break;
    case ChangeStatus::undone:
      state = qs(s.changesStateUndone());
      stateColor = C::textMuted;
      break;
  }
  const bool highlighted = focusKey_ && *focusKey_ == entry.key;
  auto* box = new FrameBox(lwColor(C::surface), lwColor(highlighted ? kChangesOrange : C::border),
                           LanternwickSpacing::radiusSmall);
  box->setObjectName(QString::fromStdString("change-" + entry.key));
  auto line = row(box);
  line.boxLayout()->setContentsMargins(14, 10, 14, 10);
  auto text = column(new QWidget);
  text.add(changesText(changeEntryName(s, model_, entry), LanternwickType::cardTitle()));
  QStringList sources;
  for (auto source : entry.sources) sources << changesSourceName(s, source);
  QString detail = qs(s.changesBy(sources.join(QStringLiteral(", ")).toStdString()));
  // Appears only for entries with a latency record. Either side of it may still be missing and is
  // then put into words by changesLatency().
  if (entry.latency) {
    detail += QStringLiteral("\n") + qs(s.macFixBefore()) + QStringLiteral(": ") +
              changesLatency(s, entry.latency->before) + QStringLiteral(" · ") +
              qs(s.macFixAfter()) + QStringLiteral(": ") + changesLatency(s, entry.latency->after);
  }
  text.add(changesText(detail, LanternwickType::bodyPanel().withColor(C::textMuted)));
  text.add(changesText(state, LanternwickType::monoLabel().withColor(stateColor),
                       QString::fromStdString("change-state-" + entry.key)));
  if (note) text.add(changesText(*note, LanternwickType::bodyPanel().withColor(C::textBody)));
  line.add(text.widget(), 1);
  // Only this entry's row loses its buttons while its undo runs, which keeps it from being started
  // twice; the other rows stay usable.
  const bool busy = model_.optimization().changes().undoing().count(entry.key) > 0;
  if (busy) {
    line.add(changesText(QStringLiteral("…"), LanternwickType::cardTitle()), 0, Qt::AlignVCenter);
    return box;
  }
  QPointer<QWidget> self(this);
  // The entry is copied because the reference points into a vector local to build(), long gone by
  // the time of a click.
  auto undo = [self, this, entry] {
    if (self) startDetached(changesUndoOne(self, &model_, permission_, entry));
  };
  auto actions = column(new QWidget);
  KitButton* first = nullptr;
  switch (entry.status) {
    case ChangeStatus::active:
      first = new KitButton(KitButton::Kind::outlined, qs(s.changesUndo()), QIcon(), undo, 34);
      break;
    case ChangeStatus::changedSince:
      first = new KitButton(KitButton::Kind::outlined, qs(s.changesSetBack()), QIcon(), undo, 34);
      actions.add(first);
      // Forgetting takes effect directly in the click, with no permission step or coroutine.
      actions.add(new KitButton(
          KitButton::Kind::text, qs(s.changesForget()), QIcon(),
          [this, key = entry.key] { model_.optimization().changes().forget(key); }, 30));
      first->setObjectName(QStringLiteral("change-focus-candidate"));
      break;
    case ChangeStatus::couldNotUndo:
      first =
          new KitButton(KitButton::Kind::outlined,
                        entry.failure == std::string("admin_refused") ? qs(s.changesRetryAdmin())
                                                                      : qs(s.changesRetry()),
                        QIcon(), undo, 34);
      actions.add(first);
      actions.add(new KitButton(
          KitButton::Kind::text, qs(s.changesKeepOn()), QIcon(),
          [this, key = entry.key] { model_.optimization().changes().keep(key); }, 30));
      break;
    case ChangeStatus::undone:
      break;
  }
  if (!first) {
    // An undone entry offers nothing: its empty column never joins the row, so it goes now
    // (a parentless widget is never freed with the list).
    delete actions.widget();
    return box;
  }
  // The two cases with a second button add their first one themselves to keep it on top; an active
  // entry has a single button, added here.
  if (entry.status == ChangeStatus::active) actions.add(first);
  // "change-focus" is the name rebuild() searches for, so the entry the list was opened for gets
  // keyboard focus on its first button.
  first->setObjectName(highlighted ? QStringLiteral("change-focus")
                                   : QString::fromStdString("change-undo-" + entry.key));
  line.add(actions.widget(), 0, Qt::AlignVCenter);
  return box;
}

// Asks, gets permission where needed, then undoes and reports. The context may be destroyed during
// any of the waits, so it is checked through the guard after each one that leads on to more work;
// the model is used after them too and has to stay alive throughout.
QCoro::Task<void> confirmUndoAll(QWidget* context, FixViewModel& model, FixPermission permission) {
  QPointer<QWidget> guard(context);
  const auto strings = appStrings(context);
  const auto& s = *strings;
  // Taken afresh when the dialog opens, because the ledger may have changed since the button was
  // drawn; an empty plan gets a plain notice. The plan supplies the dialog's text and the
  // administrator check, and isn't handed to undoAll().
  const UndoAllPlan plan = model.optimization().changes().ledger().undoAllPlan();
  if (plan.isEmpty()) {
    auto* body = changesText(qs(s.changesNothingToUndo()), LanternwickType::bodyPanel());
    QPointer<ShellDialog> dialog = new ShellDialog(
        context, qs(s.changesUndoAllTitle()), body,
        {changesButton(QStringLiteral("OK"), true, QStringLiteral("changes-undo-all-ok"))});
    dialog->show();
    co_await dialogAnswer(dialog);
    co_return;
  }
  auto content = column(new QWidget);
  content.add(changesText(qs(s.changesUndoAllWillChange()), LanternwickType::bodyPanel()));
  for (const auto& entry : plan.entries) {
    content.add(changesText(QStringLiteral("•  ") + changeEntryName(s, model, entry),
                            LanternwickType::bodyPanel()));
  }
  // Entries the run will leave alone are listed by name as well, so the user knows before
  // confirming what will remain.
  if (!plan.skipped.empty()) {
    content.space(12).add(changesText(qs(s.changesUndoAllSkipped()), LanternwickType::bodyPanel()));
    for (const auto& entry : plan.skipped) {
      content.add(changesText(QStringLiteral("•  ") + changeEntryName(s, model, entry),
                              LanternwickType::bodyPanel()));
    }
  }
  // Decides both the notice in the dialog and the permission step after it, so the user isn't
  // asked for rights without having been told.
  const bool needsAdmin = model.platform() == TargetPlatform::windows && plan.needsAdmin();
  if (needsAdmin) {
    content.space(12).add(changesText(qs(s.changesUndoAllAdmin()),
                                      LanternwickType::bodyPanel().withColor(C::textMuted)));
  }
  QPointer<ShellDialog> dialog = new ShellDialog(
      context, qs(s.changesUndoAllTitle()), content.widget(),
      {changesButton(qs(s.deskCancel()), false, QStringLiteral("changes-undo-all-cancel")),
       changesButton(qs(s.changesUndoAllConfirm()), true,
                     QStringLiteral("changes-undo-all-confirm"))},
      true, 460);
  dialog->show();
  const bool yes = co_await dialogAnswer(dialog);
  // If the context went away while the dialog was open, nothing is undone, even after a yes.
  if (!yes || !guard) co_return;
  if (needsAdmin && permission) {
    // The answer does not stop the run: entries that need the rights fail as refused.
    co_await permission(guard.data(), "changes_undo_all");
    // The permission step is a wait of its own, so the context is checked again before the first
    // change is made.
    if (!guard) co_return;
  }
  // From here the run isn't cut short when the context disappears; only the message is left out.
  const UndoResult result = co_await model.optimization().changes().undoAll();
  if (guard) {
    // Counts what actually happened, which can differ from the number on the button: of six
    // planned entries, five may be undone and one fail.
    showSnackBar(guard.data(), qs(s.changesUndoAllResult(static_cast<int>(result.undone.size()),
                                                         static_cast<int>(result.failed.size()))));
  }
}

}  // namespace lanternwick

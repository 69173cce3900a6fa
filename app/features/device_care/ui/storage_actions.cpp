/*
 * Builds the clear and move buttons under one storage finding and runs both flows as coroutines.
 * The constructor asks the model whether the finding may be cleared and whether storage work is
 * running, and the answers decide which buttons exist and whether they do anything. A clear goes
 * from preview to dialog to deletion of that same plan; a move goes from volume list to dialog to
 * relocation; both end in a snack bar. The widget may vanish during a wait, so each flow copies
 * what it needs first and checks a QPointer before touching the widget again.
 */
#include "app/features/device_care/ui/storage_actions.h"

#include "app/core/background_work.h"
#include "app/features/device_care/device_care_view_model.h"
#include "app/features/device_care/storage_models.h"
#include "app/features/device_care/ui/device_care_ui_support.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QPointer>

namespace lanternwick {

namespace {

using AC = LanternwickColors;

// The entries a clear will delete, at most this many by name; the rest are counted.
constexpr std::size_t kListedEntries = 12;

// One row of the move dialog. Three cases differ: a read-only volume is disabled, one that is
// known to be too small stays enabled but gets an empty callback, and the rest run `choose` when
// picked.
QWidget* volumeRow(const AppLocalizations& s, const ExternalVolume& volume,
                   const StorageFinding& finding, std::function<void()> choose) {
  // Free space equal to the finding's size counts as enough: a 5 GB folder fits a volume with
  // exactly 5 GB free. Unknown free space is not treated as too small, so such a volume can still
  // be picked.
  const bool tooSmall = volume.writable && volume.freeBytes && *volume.freeBytes < finding.bytes;
  QString subtitle =
      !volume.writable ? qs(s.careReadOnly())
      : volume.freeBytes
          ? qs(s.careFreeSpaceAvailable(formatBytes(*volume.freeBytes, s).toStdString()))
          : qs(s.careFreeSpaceUnknown());
  std::function<void()> tap;
  if (volume.writable && !tooSmall) tap = std::move(choose);
  auto* action = new InlineRowAction(
      qs(volume.name), QIcon(), QIcon(),
      tooSmall ? subtitle + QStringLiteral(" · ") + qs(s.careNotEnoughRoom()) : subtitle, tap);
  action->setEnabled(volume.writable);
  action->setObjectName(QStringLiteral("care-volume-") + qs(volume.name));
  return action;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new refusal has no text. `unreadable`
// breaks out to the last return, which also gives the function a result on every path.
QString reclaimRefusalText(const AppLocalizations& s, ReclaimRefusal refusal) {
  switch (refusal) {
    case ReclaimRefusal::notReclaimable:
      return qs(s.careRefusalNotReclaimable());
    case ReclaimRefusal::userData:
      return qs(s.careRefusalUserData());
    case ReclaimRefusal::systemManaged:
      return qs(s.careRefusalSystemManaged());
    case ReclaimRefusal::moveInstead:
      return qs(s.careRefusalMoveInstead());
    case ReclaimRefusal::missing:
      return qs(s.careRefusalMissing());
    case ReclaimRefusal::notTheFolderShown:
      return qs(s.careRefusalNotTheFolderShown());
    case ReclaimRefusal::tooDeep:
      return qs(s.careRefusalTooDeep());
    case ReclaimRefusal::unreadable:
      break;
  }
  return qs(s.careRefusalUnreadable());
}

namespace {

// A clear or move that happened stays reported as done; a failed save is said beside it.
QString withSaveFailure(const AppLocalizations& s, QString done,
                        const std::optional<UserFailure>& saveFailure) {
  if (!saveFailure) return done;
  return done + QStringLiteral(" ") + qs(userFailureText(s, *saveFailure));
}

}  // namespace

// Refusals are tested before the size, because a refused clear has no freed amount worth
// reporting. Two refusals keep their own text, and the others share the plain message that nothing
// was cleared.
QString reclaimMessage(const AppLocalizations& s, const ReclaimOutcome& outcome) {
  if (outcome.refusal == ReclaimRefusal::notTheFolderShown) {
    return qs(s.careRefusalNotTheFolderShown());
  }
  if (outcome.refusal == ReclaimRefusal::tooDeep) return qs(s.careRefusalTooDeep());
  if (outcome.refusal) return qs(s.careReclaimNothingCleared());
  const std::string size = formatBytes(outcome.freedBytes, s).toStdString();
  if (outcome.skippedRecent == 0 && outcome.failedCount == 0) {
    return withSaveFailure(s, qs(s.careReclaimCleared(size)), outcome.saveFailure);
  }
  std::vector<std::string> parts;
  // Builds the list of what stayed. With 2 entries in use and 1 denied, both parts are joined by
  // the connector; with 0 in use and 3 denied, there is one part and no connector.
  if (outcome.skippedRecent > 0) parts.push_back(s.careSkippedInUse(outcome.skippedRecent));
  if (outcome.failedCount > 0) parts.push_back(s.careSkippedDenied(outcome.failedCount));
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += s.careAndConnector();
    joined += parts[i];
  }
  return withSaveFailure(s, qs(s.careReclaimClearedWithSkipped(size, joined)), outcome.saveFailure);
}

// Expects an outcome without a refusal: it words the move as done whatever the outcome holds.
// `chooseVolume` tests the refusal first and uses `relocationMessage` for that case.
QString relocationDoneMessage(const AppLocalizations& s, const RelocationOutcome& outcome,
                              const std::string& volumeName) {
  return withSaveFailure(
      s, qs(s.careMovedMessage(formatBytes(outcome.movedBytes, s).toStdString(), volumeName)),
      outcome.saveFailure);
}

// Same shape as `reclaimRefusalText`: no default, and `linkFailed` supplies the final return.
QString relocationMessage(const AppLocalizations& s, RelocationRefusal refusal) {
  switch (refusal) {
    case RelocationRefusal::notEligible:
      return qs(s.careRelocationNotEligible());
    case RelocationRefusal::sourceMissing:
      return qs(s.careRelocationSourceMissing());
    case RelocationRefusal::targetMissing:
      return qs(s.careRelocationTargetMissing());
    case RelocationRefusal::targetOccupied:
      return qs(s.careRelocationTargetOccupied());
    case RelocationRefusal::sameVolume:
      return qs(s.careRelocationSameVolume());
    case RelocationRefusal::alreadyLinked:
      return qs(s.careRelocationAlreadyLinked());
    case RelocationRefusal::copyFailed:
      return qs(s.careRelocationCopyFailed());
    case RelocationRefusal::verifyFailed:
      return qs(s.careRelocationVerifyFailed());
    case RelocationRefusal::linkFailed:
      break;
  }
  return qs(s.careRelocationLinkFailed());
}

// Refusal and busy state are read once, here. The widget does not listen to the model, so a change
// in either shows only when a new instance is built.
StorageActions::StorageActions(DeviceCareViewModel& model, StorageFinding finding, QWidget* parent)
    : QWidget(parent), model_(model), finding_(std::move(finding)) {
  const auto strings = appStrings(parent ? static_cast<QObject*>(parent) : this);
  const auto& s = *strings;
  const auto refusal = model_.reclaimRefusalFor(finding_);
  const bool busy = model_.isStorageBusy();
  auto box = column(this);
  auto buttons = row();
  QPointer<StorageActions> self(this);
  if (!refusal) {
    std::function<void()> clear;
    // While storage work runs the button is still drawn, but its callback stays empty, so this row
    // cannot start a second job.
    if (!busy)
      clear = [self] {
        // The button's callback holds a QPointer instead of `this`, so it does nothing once the
        // widget has been destroyed.
        if (self) startDetached(self->confirmClear());
      };
    auto* button =
        new KitButton(KitButton::Kind::filled, qs(s.careClearButton()), QIcon(), clear, 32);
    button->setObjectName(QStringLiteral("care-clear"));
    buttons.add(button);
    buttons.space(8);
  }
  // Moving is decided apart from clearing: a finding that may not be cleared can still offer a
  // move, and one that may be cleared can offer both.
  if (relocationPolicyFor(finding_) == RelocationPolicy::symlinkSafe) {
    std::function<void()> move;
    if (!busy)
      move = [self] {
        if (self) startDetached(self->chooseVolume());
      };
    auto* button =
        new KitButton(KitButton::Kind::outlined, qs(s.careMoveToAnotherDrive()), QIcon(), move, 32);
    button->setObjectName(QStringLiteral("care-move"));
    buttons.add(button);
  }
  buttons.stretch();
  box.add(buttons.widget());
  // The reason appears whenever the clear button is absent, so the user is not left with a missing
  // action and no explanation.
  if (refusal) {
    box.add(careText(reclaimRefusalText(s, *refusal),
                     LanternwickType::interpretation().withColor(AC::textMuted),
                     QStringLiteral("care-refusal")));
  }
}

// Asks for confirmation and then clears. It runs detached from the click, so nothing waits for its
// result and the user learns the outcome from the snack bar.
QCoro::Task<void> StorageActions::confirmClear() {
  QPointer<StorageActions> self(this);
  DeviceCareViewModel* model = &model_;
  // The finding is copied into the coroutine and the model is held by pointer, so later steps do
  // not read members of a widget that may be gone. The model itself has to outlive the coroutine.
  const StorageFinding finding = finding_;
  // What will go, read now, shown before anything is deleted.
  auto previewing = model->previewReclaim(finding);
  const ReclaimPlan plan = co_await std::move(previewing);
  if (!self) co_return;
  const auto strings = appStrings(self);
  const auto& s = *strings;
  auto content = column();
  content.add(careText(qs(finding.explanation), LanternwickType::body()));
  content.space(8);
  auto* path = careText(qs(finding.path), LanternwickType::monoLabel().withColor(AC::textMuted),
                        QStringLiteral("care-clear-path"));
  path->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  content.add(path);
  content.space(8);
  QStringList listed;
  // Names stop at `kListedEntries`. A plan of 15 entries lists 12 and then "+ 3"; a plan of
  // exactly 12 lists all of them and adds no count line.
  for (std::size_t i = 0; i < plan.toDelete.size() && i < kListedEntries; ++i) {
    listed << qs(plan.toDelete[i].name) + QStringLiteral("  ") +
                  formatBytes(plan.toDelete[i].bytes, s);
  }
  if (plan.toDelete.size() > kListedEntries) {
    listed << QStringLiteral("+ %1").arg(plan.toDelete.size() - kListedEntries);
  }
  // What stays because it is in use is said here, before the clear, not only after it.
  if (!plan.keptRecent.empty())
    listed << qs(s.careSkippedInUse(static_cast<int>(plan.keptRecent.size())));
  // The total covers the whole plan, including entries that were only counted above, so it can
  // exceed the sum of the sizes listed.
  content.add(careText(
      formatBytes(plan.plannedBytes(), s) + QStringLiteral("\n") + listed.join(QLatin1Char('\n')),
      LanternwickType::monoValue(), QStringLiteral("care-clear-plan")));
  content.space(8);
  content.add(careText(qs(s.careClearConfirmFooter()), LanternwickType::interpretation()));
  QString title = qs(finding.title).toLower();
  std::vector<ShellDialog::Button> buttons = {
      careDialogButton(qs(s.deskCancelScan()), false, false, QStringLiteral("care-clear-cancel")),
      careDialogButton(qs(s.careClearButton()), true, true, QStringLiteral("care-clear-confirm")),
  };
  QPointer<ShellDialog> dialog = new ShellDialog(
      self, qs(s.careClearConfirmTitle(title.toStdString())), content.widget(), std::move(buttons));
  dialog->setObjectName(QStringLiteral("care-clear-dialog"));
  // Nothing that can go now: the dialog says what stays, and there is nothing to confirm.
  if (plan.toDelete.empty()) {
    // The button is found by the object name given to it in the list above; the two strings have
    // to stay the same or the confirm button would remain enabled for an empty plan.
    if (auto* confirm = dialog->button(QStringLiteral("care-clear-confirm")))
      confirm->setEnabled(false);
  }
  const bool yes = co_await dialogAnswer(dialog);
  // The widget can be destroyed while the dialog is open. In that case nothing is cleared, even if
  // the answer was yes.
  if (!yes || !self) co_return;
  // The section rebuilds while the clear runs and takes this row with it: the outcome is told
  // in the window, which stays.
  QPointer<QWidget> window = self->window();
  // Exactly what the dialog listed goes; anything added since stays.
  auto clearing = model->reclaimPlannedStorage(plan);
  const ReclaimOutcome outcome = co_await std::move(clearing);
  // Prefers this widget and falls back to the window. If both are gone, the clear has still
  // happened but there is nowhere left to report it.
  QWidget* context = self ? static_cast<QWidget*>(self) : window.data();
  if (!context) co_return;
  const auto after = appStrings(context);
  // Green only for a clear that freed something; one that freed nothing is said plainly.
  const SnackBarTone tone = outcome.refusal || outcome.failedCount > 0 || outcome.saveFailure
                                ? SnackBarTone::failure
                            : outcome.freedBytes > 0 ? SnackBarTone::success
                                                     : SnackBarTone::standard;
  // Tone and text are chosen separately: a clear that freed 40 MB but was denied 2 entries shows
  // the failure tone, while its text still gives the 40 MB.
  showSnackBar(context, reclaimMessage(*after, outcome), tone);
}

// Lets the user pick an external volume and moves the finding there. Like `confirmClear`, it works
// on copies and checks `self` after waiting.
QCoro::Task<void> StorageActions::chooseVolume() {
  QPointer<StorageActions> self(this);
  DeviceCareViewModel* model = &model_;
  const StorageFinding finding = finding_;
  auto listing = model->externalVolumes();
  const std::vector<ExternalVolume> volumes = co_await std::move(listing);
  if (!self) co_return;
  const auto strings = appStrings(self);
  const auto& s = *strings;
  // Without any volume there is nothing to choose, so the dialog only informs. Its answer is
  // awaited but ignored, and the flow ends there.
  if (volumes.empty()) {
    std::vector<ShellDialog::Button> ok = {
        careDialogButton(qs(s.careOkButton()), true, true, QStringLiteral("care-no-drive-ok"))};
    auto* body = careText(qs(s.careNoOtherDriveBody()), LanternwickType::body());
    QPointer<ShellDialog> dialog =
        new ShellDialog(self, qs(s.careNoOtherDriveTitle()), body, std::move(ok));
    dialog->setObjectName(QStringLiteral("care-no-drive-dialog"));
    co_await dialogAnswer(dialog);
    co_return;
  }
  // The row callbacks write the choice and the coroutine reads it. Shared ownership keeps the slot
  // alive for whichever of them lasts longer.
  auto chosen = std::make_shared<std::optional<ExternalVolume>>();
  auto content = column();
  content.add(
      careText(qs(s.careVolumeSummary(finding.title, formatBytes(finding.bytes, s).toStdString())),
               LanternwickType::body()));
  content.space(8);
  auto warning = column(new FrameBox(lwColor(AC::bad).darker(300), std::nullopt, 8));
  warning.boxLayout()->setContentsMargins(12, 10, 12, 10);
  warning.add(
      careText(qs(s.careDriveMustStayConnected()), LanternwickType::body().withWeight(600)));
  warning.add(careText(qs(s.careDriveConnectedExplanation()), LanternwickType::interpretation()));
  content.add(warning.widget());
  content.space(8);
  QPointer<ShellDialog> dialog;
  // The rows are built before the dialog that will contain them, so their callbacks cannot capture
  // it yet. They share this handle, which is filled once the dialog exists; until then a tap would
  // record a volume but answer nothing.
  auto dialogHandle = std::make_shared<QPointer<ShellDialog>>();
  for (const auto& volume : volumes) {
    // The choice is stored before the dialog is answered, because the answer lets the coroutine go
    // on and it then reads `chosen`.
    content.add(volumeRow(s, volume, finding, [chosen, volume, dialogHandle] {
      *chosen = volume;
      if (*dialogHandle) (*dialogHandle)->answer(true);
    }));
    content.space(4);
  }
  // Cancel is the dialog's one button; accepting is done by tapping a volume row, which answers
  // true.
  std::vector<ShellDialog::Button> cancel = {
      careDialogButton(qs(s.deskCancelScan()), false, false, QStringLiteral("care-volume-cancel"))};
  dialog =
      new ShellDialog(self, qs(s.careMoveToAnotherDrive()), content.widget(), std::move(cancel));
  dialog->setObjectName(QStringLiteral("care-volume-dialog"));
  *dialogHandle = dialog;
  const bool picked = co_await dialogAnswer(dialog);
  // Going on takes a positive answer, a recorded volume and a live widget. An answer of true
  // without a volume would otherwise dereference an empty optional below.
  if (!picked || !*chosen || !self) co_return;
  const ExternalVolume volume = **chosen;
  // As with a clear: the window tells the outcome when the rebuilt section took this row.
  QPointer<QWidget> window = self->window();
  // Evaluated afresh at each use, since the widget can disappear during the move. It captures
  // locals by reference, which holds because it is called only inside this coroutine.
  auto context = [&]() -> QWidget* { return self ? static_cast<QWidget*>(self) : window.data(); };
  try {
    auto moving = model->relocateStorage(finding, volume.path);
    const RelocationOutcome outcome = co_await std::move(moving);
    if (!context()) co_return;
    const auto after = appStrings(context());
    // A refusal has its own text and always the failure tone. Without one the move is reported as
    // done, and a failed save changes the tone and adds its text to that message.
    if (outcome.refusal) {
      showSnackBar(context(), relocationMessage(*after, *outcome.refusal), SnackBarTone::failure);
    } else {
      showSnackBar(context(), relocationDoneMessage(*after, outcome, volume.name),
                   outcome.saveFailure ? SnackBarTone::failure : SnackBarTone::success);
    }
  } catch (...) {
    // A move that failed unexpectedly still tells the user: nothing was deleted before every
    // file was copied and checked.
    if (!context()) co_return;
    // Any exception is shown with the same text as the `copyFailed` refusal, since no outcome
    // exists to tell more.
    const auto after = appStrings(context());
    showSnackBar(context(), qs(after->careRelocationCopyFailed()), SnackBarTone::failure);
  }
}

}  // namespace lanternwick

/*
 * Draws the account section as one data block and replaces it when the model changes. The
 * constructor registers a listener and builds the first content; a later change, unless it lies
 * wholly within test progress, goes through rebuild, which swaps in a fresh widget tree from
 * build. Built widgets are not updated in place, so state that must survive a change belongs in
 * the model. The two buttons start detached coroutines that can outlast the surface, so both hold
 * it through a QPointer.
 */
#include "app/features/account/ui/account_surface.h"

#include "app/core/background_work.h"
#include "app/features/account/ui/delete_account_dialog.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/content_swap.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/kit/surfaces/surface_format.h"

#include <QVBoxLayout>

namespace lanternwick {

AccountSurface::AccountSurface(AccountViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model), layout_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("account-surface"));
  layout_->setContentsMargins(0, 0, 0, 0);
  // A running test's progress changes nothing shown here.
  ChangeSource::Listener onChange = [this](Changes changes) {
    if (!changes.onlyWithin(Change::testProgress)) rebuild();
  };
  listener_ = model_.addListener(std::move(onChange));
  rebuild();
}

AccountSurface::~AccountSurface() {
  retire();
}

// May be called twice, since a zero listener_ means none is registered. After the owner's call,
// the destructor's own call no longer touches model_, which is what lets the model go first.
void AccountSurface::retire() {
  if (listener_ != 0) model_.removeListener(listener_);
  listener_ = 0;
}

void AccountSurface::rebuild() {
  swapContent(*layout_, content_, build(), this);
}

// Unavailable syncing is tested before the stored time, so an earlier time is not shown while the
// model cannot sync.
QString AccountSurface::syncLine(const AppLocalizations& s, const AccountViewModel& model) {
  if (!model.canSyncPreferences()) return qs(s.acctSyncUnavailable());
  const auto& synced = model.preferencesSyncedAt();
  if (!synced) return qs(s.acctSyncNeverYet());
  return qs(s.acctSyncedAt(formatClock(*synced).toStdString()));
}

QWidget* AccountSurface::build() {
  const auto strings = appStrings(this);
  const AppLocalizations& s = *strings;
  const bool compact = model_.compactLayout();

  auto body = column();
  body.add(styledText(qs(s.accountLinkedDetail()), LanternwickType::body()));
  body.space(10);
  body.add(styledText(syncLine(s, model_), LanternwickType::interpretation(), 0,
                      QStringLiteral("account-sync-line")));

  auto footer = column();
  QPointer<AccountSurface> self(this);
  auto* exportButton = new SecondaryAction(qs(s.deskExportSupportBundle()), QIcon(), [self] {
    if (self) startDetached(self->exportSupportBundle());
  });
  exportButton->setObjectName(QStringLiteral("account-export-bundle"));
  footer.add(exportButton);
  footer.space(8);
  AccountViewModel* vm = &model_;
  auto* deleteAction =
      new InlineRowAction(qs(s.accountDeleteAccount()), QIcon(), QIcon(), std::nullopt, [self, vm] {
        if (!self) return;
        std::function<QCoro::Task<AccountDeletionResult>()> act = [vm] {
          return vm->deleteAccount();
        };
        // The dialogs get the surface as their context, not the button: a rebuild during the flow
        // replaces the button but keeps the surface.
        startDetached(showDeleteAccountFlow(self, std::move(act)));
      });
  deleteAction->setObjectName(QStringLiteral("account-delete"));
  footer.add(deleteAction);

  auto* block = new DetailBlock(qs(s.acctDataTitle()), body.widget(), std::nullopt, std::nullopt,
                                footer.widget());
  block->setObjectName(QStringLiteral("account-data"));
  auto* detail = new DetailRow({block}, {1.0}, compact);
  std::vector<SurfaceRow> rows;
  rows.push_back({detail, true, 210});
  return new SurfaceBody(std::move(rows), compact);
}

QCoro::Task<void> AccountSurface::exportSupportBundle() {
  QPointer<AccountSurface> self(this);
  auto exporting = model_.exportSupportBundle();
  const auto path = co_await std::move(exporting);
  // The surface may have been destroyed during the wait, so this check must come before model_ is
  // read again.
  if (!self) co_return;
  const auto s = appStrings(self);
  showSupportBundleOutcome(self, *s, path, model_.lastError());
}

}  // namespace lanternwick

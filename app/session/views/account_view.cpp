/*
 * Gives the Account section its data and actions by handing each call straight to the application
 * controller, whose tasks are returned as they are.
 */
#include "app/session/views/account_view.h"

#include "app/session/app_controller.h"

namespace lanternwick {

AccountView::AccountView(AppController& app) : ForwardedChanges(app), app_(app) {}

bool AccountView::compactLayout() const {
  return app_.compactLayout();
}

bool AccountView::canSyncPreferences() const {
  return app_.canSyncPreferences();
}

const std::optional<DateTime>& AccountView::preferencesSyncedAt() const {
  return app_.preferencesSyncedAt();
}

QCoro::Task<std::optional<std::string>> AccountView::exportSupportBundle() {
  return app_.exportSupportBundle();
}

// This is the controller's latest failure, which the device care view shows too, so it need not
// come from an account action.
std::optional<UserFailure> AccountView::lastError() const {
  return app_.lastFailure();
}

QCoro::Task<AccountDeletionResult> AccountView::deleteAccount() {
  return app_.deleteAccount();
}

}  // namespace lanternwick

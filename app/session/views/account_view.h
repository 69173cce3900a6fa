#pragma once

#include "app/features/account/account_view_model.h"
#include "app/session/views/forwarded_changes.h"

namespace lanternwick {

class AppController;

// The Account section's view of the application: the preference sync, the support bundle and
// the account's deletion, all kept by the controller.
class AccountView final : public ForwardedChanges<AccountViewModel> {
 public:
  explicit AccountView(AppController& app);

  bool compactLayout() const override;
  bool canSyncPreferences() const override;
  const std::optional<DateTime>& preferencesSyncedAt() const override;
  QCoro::Task<std::optional<std::string>> exportSupportBundle() override;
  std::optional<UserFailure> lastError() const override;
  QCoro::Task<AccountDeletionResult> deleteAccount() override;

 private:
  AppController& app_;
};

}  // namespace lanternwick

#pragma once

#include "app/core/change_notifier.h"
#include "app/core/date_time.h"
#include "app/features/account/account_deletion_service.h"
#include "app/l10n/user_failure.h"

#include <QCoroTask>

#include <optional>
#include <string>

namespace lanternwick {

// What the Account section reads and starts.
class AccountViewModel : public ChangeSource {
 public:
  virtual bool compactLayout() const = 0;
  virtual bool canSyncPreferences() const = 0;
  virtual const std::optional<DateTime>& preferencesSyncedAt() const = 0;
  // The bundle's path, or none when it could not be written.
  virtual QCoro::Task<std::optional<std::string>> exportSupportBundle() = 0;
  // The failure the application recorded last (why an export could not be written).
  virtual std::optional<UserFailure> lastError() const = 0;
  // Deletes the account's server-side data; on success the local history is cleared before the
  // result comes back.
  virtual QCoro::Task<AccountDeletionResult> deleteAccount() = 0;

 protected:
  ~AccountViewModel() = default;
};

}  // namespace lanternwick

#include "app/features/elevation/admin_launch_preference_store.h"

#include "app/core/atomic_file_writer.h"
#include "app/platform/enabled_flag_file.h"

#include <system_error>

namespace lanternwick {
FileAdminLaunchPreferenceStore::FileAdminLaunchPreferenceStore(
    std::filesystem::path appSupportDirectory, const Clock& clock)
    : directory_(std::move(appSupportDirectory)), clock_(clock) {}

bool FileAdminLaunchPreferenceStore::readNow() const {
  std::error_code ignored;
  std::filesystem::create_directories(directory_, ignored);
  return readEnabledFlagFile(filePath());
}

QCoro::Task<bool> FileAdminLaunchPreferenceStore::isEnabled() {
  if (!cached_) cached_ = readNow();
  co_return *cached_;
}

QCoro::Task<void> FileAdminLaunchPreferenceStore::setEnabled(bool enabled) {
  cached_ = enabled;
  writeFileDirectly(filePath(), enabledFlagFileText(enabled, clock_));
  co_return;
}

}  // namespace lanternwick

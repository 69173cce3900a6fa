#pragma once

#include "app/core/store_file.h"
#include "app/platform/launch_at_login_preference.h"

#include <QCoroTask>

#include <filesystem>
#include <optional>

namespace lanternwick {

// "launch-at-login.json" in the application-support folder. Whether launch at login is on is
// decided by the Run value alone; this file only remembers the user's last choice.
class FileLaunchAtLoginPreferenceStore {
 public:
  static constexpr const char* kFileName = "launch-at-login.json";

  explicit FileLaunchAtLoginPreferenceStore(std::filesystem::path appSupportDirectory);

  // Never fails: a missing, unreadable or malformed file gives the empty preference (a
  // malformed one is kept aside at the next save).
  QCoro::Task<LaunchAtLoginPreference> load();
  // Replaces the file atomically; a failure is logged and leaves the old file as it was.
  QCoro::Task<void> save(LaunchAtLoginPreference preference);

  const std::filesystem::path& filePath() const { return file_.path(); }
  // Why the last load gave the empty preference (none when the file was read).
  std::optional<ReadFailure> lastReadFailure() const { return lastReadFailure_; }

 private:
  StoreFile file_;
  std::optional<ReadFailure> lastReadFailure_;
};

}  // namespace lanternwick

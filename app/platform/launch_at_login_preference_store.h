#pragma once

#include "app/core/chained_file_writer.h"
#include "app/platform/launch_at_login_preference.h"

#include <QCoroTask>

#include <filesystem>

namespace lanternwick {

// "launch-at-login.json" in the application-support folder. Whether launch at login is on is
// decided by the Run value alone; this file only remembers the user's last choice.
class FileLaunchAtLoginPreferenceStore {
 public:
  static constexpr const char* kFileName = "launch-at-login.json";

  explicit FileLaunchAtLoginPreferenceStore(std::filesystem::path appSupportDirectory);

  // Never fails: a missing, unreadable or malformed file gives the empty preference.
  QCoro::Task<LaunchAtLoginPreference> load();
  // Replaces the file atomically; a failure is ignored and leaves the old file as it was.
  QCoro::Task<void> save(LaunchAtLoginPreference preference);

  std::filesystem::path filePath() const { return writer_.target(); }

 private:
  ChainedFileWriter writer_;
};

}  // namespace lanternwick

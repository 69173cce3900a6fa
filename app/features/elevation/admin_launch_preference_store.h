#pragma once

#include "app/core/clock.h"
#include "app/platform/enabled_flag_file.h"

#include <QCoroTask>

#include <filesystem>
#include <optional>

namespace lanternwick {

// The always-run-as-administrator choice in "run-as-admin.json" ({"enabled": <bool>,
// "updatedAt": <UTC ISO-8601>}, replaced atomically). Read once, then cached. On only when the
// file holds the boolean true; anything else, or any failure, is off.
class FileAdminLaunchPreferenceStore {
 public:
  static constexpr const char* kFileName = "run-as-admin.json";

  explicit FileAdminLaunchPreferenceStore(std::filesystem::path appSupportDirectory,
                                          const Clock& clock = SystemClock::instance());

  QCoro::Task<bool> isEnabled();
  // Caches the value first; a failed write is logged and the cached value stays.
  QCoro::Task<void> setEnabled(bool enabled);

  const std::filesystem::path& filePath() const { return file_.path(); }
  // Why the file gave no choice when it was read (none when it held one).
  std::optional<ReadFailure> readFailure() const { return readFailure_; }

 private:
  bool readNow();

  EnabledFlagFile file_;
  std::optional<bool> cached_;
  std::optional<ReadFailure> readFailure_;
};

}  // namespace lanternwick

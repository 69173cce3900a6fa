#pragma once

#include "app/core/clock.h"

#include <QCoroTask>

#include <filesystem>
#include <optional>

namespace lanternwick {

// The always-run-as-administrator choice in "run-as-admin.json" ({"enabled": <bool>,
// "updatedAt": <UTC ISO-8601>}, written in place). Read once, then cached. On only when the file
// holds the boolean true; anything else, or any failure, is off.
class FileAdminLaunchPreferenceStore {
 public:
  static constexpr const char* kFileName = "run-as-admin.json";

  explicit FileAdminLaunchPreferenceStore(std::filesystem::path appSupportDirectory,
                                          const Clock& clock = SystemClock::instance());

  QCoro::Task<bool> isEnabled();
  // Caches the value first; a failed write is ignored and the cached value stays.
  QCoro::Task<void> setEnabled(bool enabled);

  std::filesystem::path filePath() const { return directory_ / kFileName; }

 private:
  bool readNow() const;

  std::filesystem::path directory_;
  const Clock& clock_;
  std::optional<bool> cached_;
};

}  // namespace lanternwick

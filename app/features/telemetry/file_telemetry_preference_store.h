#pragma once

#include "app/core/clock.h"
#include "app/features/telemetry/telemetry_preference_store.h"
#include "app/platform/enabled_flag_file.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lanternwick {

// A sharing preference in its own small file of the application-support folder:
// {"enabled": <bool>, "updatedAt": <UTC ISO-8601>}, replaced atomically. The file is read once
// per process; afterwards the cached value answers and every change is written through.
// A missing file gives the default; a file that exists but is unreadable or malformed reads as
// off, so a damaged file never turns sharing on (and is kept aside at the next change).
class FileTelemetryPreferenceStore final : public TelemetryPreferenceStore {
 public:
  static constexpr const char* kTelemetryFile = "telemetry-preference.json";
  static constexpr const char* kPerformanceSharingFile = "performance-sharing.json";
  static constexpr const char* kGamePortSharingFile = "game-port-sharing.json";

  FileTelemetryPreferenceStore(std::filesystem::path appSupportDirectory, std::string fileName,
                               bool defaultValue, const Clock& clock = SystemClock::instance());

  // The three preferences of the application: telemetry (default on), performance sharing
  // (default off) and game port sharing (default on).
  static std::unique_ptr<FileTelemetryPreferenceStore> telemetry(
      std::filesystem::path appSupportDirectory, const Clock& clock = SystemClock::instance());
  static std::unique_ptr<FileTelemetryPreferenceStore> performanceSharing(
      std::filesystem::path appSupportDirectory, const Clock& clock = SystemClock::instance());
  static std::unique_ptr<FileTelemetryPreferenceStore> gamePortSharing(
      std::filesystem::path appSupportDirectory, const Clock& clock = SystemClock::instance());

  QCoro::Task<bool> isEnabled() override;
  // Caches the value at once; a failed write is logged and the cached value still holds.
  QCoro::Task<void> setEnabled(bool enabled) override;

  const std::filesystem::path& filePath() const { return file_.path(); }
  bool defaultValue() const { return defaultValue_; }
  // Why the file gave no choice when it was read (none when it held one).
  std::optional<ReadFailure> readFailure() const { return readFailure_; }

 private:
  bool readNow();

  bool defaultValue_;
  EnabledFlagFile file_;
  std::optional<bool> cached_;
  std::optional<ReadFailure> readFailure_;
};

}  // namespace lanternwick

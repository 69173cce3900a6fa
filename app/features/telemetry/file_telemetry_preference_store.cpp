#include "app/features/telemetry/file_telemetry_preference_store.h"

#include "app/core/atomic_file_writer.h"
#include "app/platform/enabled_flag_file.h"

#include <system_error>

namespace lanternwick {
FileTelemetryPreferenceStore::FileTelemetryPreferenceStore(
    std::filesystem::path appSupportDirectory, std::string fileName, bool defaultValue,
    const Clock& clock)
    : directory_(std::move(appSupportDirectory)),
      fileName_(std::move(fileName)),
      defaultValue_(defaultValue),
      clock_(clock) {}

std::unique_ptr<FileTelemetryPreferenceStore> FileTelemetryPreferenceStore::telemetry(
    std::filesystem::path appSupportDirectory, const Clock& clock) {
  return std::make_unique<FileTelemetryPreferenceStore>(std::move(appSupportDirectory),
                                                        kTelemetryFile, true, clock);
}

std::unique_ptr<FileTelemetryPreferenceStore> FileTelemetryPreferenceStore::performanceSharing(
    std::filesystem::path appSupportDirectory, const Clock& clock) {
  return std::make_unique<FileTelemetryPreferenceStore>(std::move(appSupportDirectory),
                                                        kPerformanceSharingFile, false, clock);
}

std::unique_ptr<FileTelemetryPreferenceStore> FileTelemetryPreferenceStore::gamePortSharing(
    std::filesystem::path appSupportDirectory, const Clock& clock) {
  return std::make_unique<FileTelemetryPreferenceStore>(std::move(appSupportDirectory),
                                                        kGamePortSharingFile, true, clock);
}

bool FileTelemetryPreferenceStore::readNow() const {
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  if (ec) return false;
  const auto path = filePath();
  if (!std::filesystem::exists(path, ec)) return ec ? false : defaultValue_;
  return readEnabledFlagFile(path);
}

QCoro::Task<bool> FileTelemetryPreferenceStore::isEnabled() {
  if (!cached_) cached_ = readNow();
  co_return *cached_;
}

QCoro::Task<void> FileTelemetryPreferenceStore::setEnabled(bool enabled) {
  cached_ = enabled;
  writeFileDirectly(filePath(), enabledFlagFileText(enabled, clock_));
  co_return;
}

}  // namespace lanternwick

/*
 * Answers a sharing preference from a cached value and writes changes through to a flag file. The
 * three factories differ only in file name and default, and share one read rule. Reading and
 * setting meet in cached_: whichever comes first fills it, and from then on the file is not read
 * again.
 */
#include "app/features/telemetry/file_telemetry_preference_store.h"

#include <QDebug>

namespace lanternwick {
FileTelemetryPreferenceStore::FileTelemetryPreferenceStore(
    std::filesystem::path appSupportDirectory, std::string fileName, bool defaultValue,
    const Clock& clock)
    : defaultValue_(defaultValue), file_(std::move(appSupportDirectory) / fileName, clock) {}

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

bool FileTelemetryPreferenceStore::readNow() {
  const auto read = file_.read();
  readFailure_ = read ? std::nullopt : std::optional<ReadFailure>(read.failure());
  // The default counts only here. With a default of true, a malformed file still gives false on
  // the next line.
  if (read.missing()) return defaultValue_;
  return read.valueOr(false);
}

QCoro::Task<bool> FileTelemetryPreferenceStore::isEnabled() {
  // Tests for presence, not value: a cached false is an answer and causes no second read.
  if (!cached_) cached_ = readNow();
  co_return *cached_;
}

QCoro::Task<void> FileTelemetryPreferenceStore::setEnabled(bool enabled) {
  // Filled before the wait, so isEnabled() gives the new value while the write is pending. If no
  // read came before, readFailure_ stays empty.
  cached_ = enabled;
  const auto outcome = co_await file_.write(enabled);
  if (!outcome) {
    qWarning().noquote() << "The sharing choice could not be saved:"
                         << QString::fromStdString(outcome.error);
  }
}

}  // namespace lanternwick

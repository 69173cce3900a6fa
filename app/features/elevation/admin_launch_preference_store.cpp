/*
 * Keeps one on/off choice in a small file and answers from memory after the first use.
 */
#include "app/features/elevation/admin_launch_preference_store.h"

#include <QDebug>

namespace lanternwick {
FileAdminLaunchPreferenceStore::FileAdminLaunchPreferenceStore(
    std::filesystem::path appSupportDirectory, const Clock& clock)
    : file_(std::move(appSupportDirectory) / kFileName, clock) {}

bool FileAdminLaunchPreferenceStore::readNow() {
  const auto read = file_.read();
  // A later successful read clears the earlier failure.
  readFailure_ = read ? std::nullopt : std::optional<ReadFailure>(read.failure());
  return read.valueOr(false);
}

QCoro::Task<bool> FileAdminLaunchPreferenceStore::isEnabled() {
  // If the choice was set before it was first asked for, the file is not read at all.
  if (!cached_) cached_ = readNow();
  co_return *cached_;
}

QCoro::Task<void> FileAdminLaunchPreferenceStore::setEnabled(bool enabled) {
  // Set before the await, so a caller asking during the write already gets the new choice.
  cached_ = enabled;
  const auto outcome = co_await file_.write(enabled);
  if (!outcome) {
    qWarning().noquote() << "The run-as-administrator choice could not be saved:"
                         << QString::fromStdString(outcome.error);
  }
}

}  // namespace lanternwick

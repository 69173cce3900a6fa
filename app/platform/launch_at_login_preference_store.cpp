/*
 * Loads and saves the launch-at-login choice as JSON text through a size-capped StoreFile. Neither
 * call hands a failure to its caller: load() records the reason in lastReadFailure_, and save()
 * logs it.
 */
#include "app/platform/launch_at_login_preference_store.h"

#include <QDebug>

namespace lanternwick {
namespace {

constexpr std::size_t kLaunchPreferenceFileCap = 64 * 1024;

}  // namespace

FileLaunchAtLoginPreferenceStore::FileLaunchAtLoginPreferenceStore(
    std::filesystem::path appSupportDirectory)
    : file_(std::move(appSupportDirectory) / kFileName, {}, kLaunchPreferenceFileCap) {}

QCoro::Task<LaunchAtLoginPreference> FileLaunchAtLoginPreferenceStore::load() {
  const auto json = file_.readJsonObject();
  // Set anew at each load, so a successful read clears the reason an earlier one left behind.
  lastReadFailure_ = json ? std::nullopt : std::optional<ReadFailure>(json.failure());
  co_return json ? LaunchAtLoginPreference::fromJson(*json) : LaunchAtLoginPreference{};
}

QCoro::Task<void> FileLaunchAtLoginPreferenceStore::save(LaunchAtLoginPreference preference) {
  const auto outcome = co_await file_.write(preference.toJson().dump());
  if (!outcome) {
    qWarning().noquote() << "The launch-at-login choice could not be saved:"
                         << QString::fromStdString(outcome.error);
  }
}

}  // namespace lanternwick

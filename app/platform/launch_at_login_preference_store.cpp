#include "app/platform/launch_at_login_preference_store.h"

#include <system_error>

namespace lanternwick {
namespace {

constexpr std::size_t kLaunchPreferenceFileCap = 64 * 1024;

}  // namespace

FileLaunchAtLoginPreferenceStore::FileLaunchAtLoginPreferenceStore(
    std::filesystem::path appSupportDirectory)
    : writer_(std::move(appSupportDirectory) / kFileName) {}

QCoro::Task<LaunchAtLoginPreference> FileLaunchAtLoginPreferenceStore::load() {
  std::error_code ignored;
  std::filesystem::create_directories(filePath().parent_path(), ignored);
  const auto json = readJsonFileTolerant(filePath(), kLaunchPreferenceFileCap);
  co_return json ? LaunchAtLoginPreference::fromJson(*json) : LaunchAtLoginPreference{};
}

QCoro::Task<void> FileLaunchAtLoginPreferenceStore::save(LaunchAtLoginPreference preference) {
  co_await writer_.write(preference.toJson().dump());
}

}  // namespace lanternwick

/*
 * Keeps one on/off choice in a small JSON file and in memory. The first isEnabled() reads the file
 * and later calls answer from cached_. setEnabled() updates cached_ before it writes, so a later
 * read in the same run gives the new choice.
 */
#include "app/services/admin_launch_preference_store.h"

#include "app/core/atomic_file_writer.h"
#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"

#include <system_error>

namespace lanternwick {
namespace {

constexpr std::size_t kPreferenceFileCap = 64 * 1024;

}  // namespace

FileAdminLaunchPreferenceStore::FileAdminLaunchPreferenceStore(
    std::filesystem::path appSupportDirectory, const Clock& clock)
    : directory_(std::move(appSupportDirectory)), clock_(clock) {}

bool FileAdminLaunchPreferenceStore::readNow() const {
  std::error_code ignored;
  std::filesystem::create_directories(directory_, ignored);
  const auto json = readJsonFileTolerant(filePath(), kPreferenceFileCap);
  // No parsed JSON, a value that is not an object, and an "enabled" that is missing or not a
  // boolean all count as off.
  if (!json || !json->is_object()) return false;
  const auto enabled = json->find("enabled");
  return enabled != json->end() && enabled->is_boolean() && enabled->get<bool>();
}

QCoro::Task<bool> FileAdminLaunchPreferenceStore::isEnabled() {
  if (!cached_) cached_ = readNow();
  co_return *cached_;
}

QCoro::Task<void> FileAdminLaunchPreferenceStore::setEnabled(bool enabled) {
  cached_ = enabled;
  Json file = Json::object();
  file["enabled"] = enabled;
  file["updatedAt"] = formatUtcIso8601(clock_.now());
  writeFileDirectly(filePath(), file.dump());
  co_return;
}

}  // namespace lanternwick

/*
 * Keeps one on/off choice as a small JSON object, leaving the file handling and the size cap to
 * StoreFile.
 */
#include "app/platform/enabled_flag_file.h"

#include "app/core/date_time.h"
#include "app/core/json_fields.h"

#include <cstddef>

namespace lanternwick {
namespace {

constexpr std::size_t kPreferenceFileCap = 64 * 1024;

}  // namespace

EnabledFlagFile::EnabledFlagFile(std::filesystem::path path, const Clock& clock)
    : file_(std::move(path), {}, kPreferenceFileCap), clock_(clock) {}

ReadResult<bool> EnabledFlagFile::read() const {
  const auto json = file_.readJsonObject();
  // The failure is carried over to the bool result, so a caller can still tell a missing file from
  // a damaged one.
  if (!json) return json.as<bool>();
  return json_fields::getBool(*json, "enabled", false);
}

QCoro::Task<FileWriteOutcome> EnabledFlagFile::write(bool enabled) {
  co_return co_await file_.write(enabledFlagFileText(enabled, clock_));
}

std::string enabledFlagFileText(bool enabled, const Clock& clock) {
  Json file = Json::object();
  file["enabled"] = enabled;
  // Informational only: read() looks at "enabled" alone.
  file["updatedAt"] = formatUtcIso8601(clock.now());
  return file.dump();
}

}  // namespace lanternwick

#include "app/platform/enabled_flag_file.h"

#include "app/core/date_time.h"
#include "app/core/json_fields.h"
#include "app/core/tolerant_json_reader.h"

#include <cstddef>

namespace lanternwick {
namespace {

constexpr std::size_t kPreferenceFileCap = 64 * 1024;

}  // namespace

bool readEnabledFlagFile(const std::filesystem::path& path) {
  const auto json = readJsonFileTolerant(path, kPreferenceFileCap);
  return json && json_fields::getBool(*json, "enabled", false);
}

std::string enabledFlagFileText(bool enabled, const Clock& clock) {
  Json file = Json::object();
  file["enabled"] = enabled;
  file["updatedAt"] = formatUtcIso8601(clock.now());
  return file.dump();
}

}  // namespace lanternwick

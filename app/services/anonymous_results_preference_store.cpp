/*
 * Keeps the choice to contribute results in a JSON file and in memory, read from the file at the
 * first question and from cached_ afterwards.
 */
#include "app/services/anonymous_results_preference_store.h"

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"

#include <system_error>

namespace lanternwick {
namespace {

constexpr std::size_t kPreferenceFileCap = 64 * 1024;
constexpr bool kPortableDefault = true;

}  // namespace

AnonymousResultsPreferenceStore::AnonymousResultsPreferenceStore(
    std::filesystem::path appSupportDirectory, const Clock& clock)
    : clock_(clock), writer_(std::move(appSupportDirectory) / kFileName) {}

bool AnonymousResultsPreferenceStore::readNow() const {
  std::error_code ec;
  // A file that does not exist gives the default, true; an error while looking for it gives false,
  // because the user's choice is then unknown.
  if (!std::filesystem::exists(filePath(), ec)) return ec ? false : kPortableDefault;
  const auto json = readJsonFileTolerant(filePath(), kPreferenceFileCap);
  if (!json || !json->is_object()) return false;
  const auto enabled = json->find("enabled");
  if (enabled == json->end() || !enabled->is_boolean()) return false;
  return enabled->get<bool>();
}

bool AnonymousResultsPreferenceStore::contributeAnonymousResults() {
  if (!cached_) cached_ = readNow();
  return *cached_;
}

QCoro::Task<void> AnonymousResultsPreferenceStore::setContributeAnonymousResults(bool enabled) {
  // Set before the write is awaited, so a caller asking during the write already gets the new
  // choice.
  cached_ = enabled;
  Json file = Json::object();
  file["enabled"] = enabled;
  file["updatedAt"] = formatUtcIso8601(clock_.now());
  co_await writer_.write(file.dump());
}

}  // namespace lanternwick

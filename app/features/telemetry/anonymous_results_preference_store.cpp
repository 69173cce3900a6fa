#include "app/features/telemetry/anonymous_results_preference_store.h"

#include "app/platform/enabled_flag_file.h"

#include <system_error>

namespace lanternwick {
namespace {

constexpr bool kPortableDefault = true;

}  // namespace

AnonymousResultsPreferenceStore::AnonymousResultsPreferenceStore(
    std::filesystem::path appSupportDirectory, const Clock& clock)
    : clock_(clock), writer_(std::move(appSupportDirectory) / kFileName) {}

bool AnonymousResultsPreferenceStore::readNow() const {
  std::error_code ec;
  if (!std::filesystem::exists(filePath(), ec)) return ec ? false : kPortableDefault;
  return readEnabledFlagFile(filePath());
}

bool AnonymousResultsPreferenceStore::contributeAnonymousResults() {
  if (!cached_) cached_ = readNow();
  return *cached_;
}

QCoro::Task<void> AnonymousResultsPreferenceStore::setContributeAnonymousResults(bool enabled) {
  cached_ = enabled;
  co_await writer_.write(enabledFlagFileText(enabled, clock_));
}

}  // namespace lanternwick

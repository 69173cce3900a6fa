#include "app/session/app_state_service.h"

#include "app/core/tolerant_json_reader.h"

#include <chrono>
#include <system_error>

namespace lanternwick {

namespace {

// Whether `text` is a state file this program reads; any other file is kept aside before a save
// replaces it. Runs on the writer's worker: the time only fills in missing times, so it is not
// the clock seam's.
bool readsAsAppState(const std::string& text) {
  const auto json = parseJsonTolerant(text);
  if (!json || !json->is_object()) return false;
  try {
    PersistedAppState::fromJson(*json, DateTime::local(std::chrono::system_clock::now()));
    return true;
  } catch (const AppStateFormatError&) {
    return false;
  }
}

}  // namespace

AppStateService::AppStateService(std::filesystem::path supportFolder, const Clock& clock,
                                 FileOps& ops)
    : folder_(std::move(supportFolder) / kFolderName),
      clock_(clock),
      file_(folder_ / kFileName, &readsAsAppState, kMaxFileBytes, ops) {}

QCoro::Task<std::optional<PersistedAppState>> AppStateService::load() {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);  // a read-only folder still reads
  const auto json = file_.readJsonObject();
  if (json.missing()) co_return std::nullopt;
  if (!json) {
    std::string what = "The app state file is " + std::string(readFailureName(json.failure()));
    if (!json.detail().empty()) what += ": " + json.detail();
    throw AppStateFormatError(what, json.failure());
  }
  co_return PersistedAppState::fromJson(*json, DateTime::local(clock_.now()));
}

QCoro::Task<void> AppStateService::save(PersistedAppState state) {
  auto outcome =
      co_await file_.write(state.toJson().dump(2, ' ', false, Json::error_handler_t::replace));
  if (!outcome) throw AppStateWriteError("Could not save the app state: " + outcome.error);
}

}  // namespace lanternwick

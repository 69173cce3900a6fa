#include "app/session/app_state_service.h"

#include "app/core/kept_aside_file.h"
#include "app/core/path_text.h"
#include "app/core/tolerant_json_reader.h"

#include <system_error>

namespace lanternwick {

AppStateService::AppStateService(std::filesystem::path supportFolder, const Clock& clock,
                                 FileOps& ops)
    : folder_(std::move(supportFolder) / kFolderName),
      clock_(clock),
      writer_(folder_ / kFileName, ops) {}

void AppStateService::ensureFolder() const {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) {
    throw AppStateWriteError("Could not create the folder " + pathToUtf8(folder_) + ": " +
                             ec.message());
  }
}

void AppStateService::keepUnreadableCopy() {
  const auto kept = keepFileAside(filePath());
  keptAsideError_ = kept ? std::string() : kept.error;
}

QCoro::Task<std::optional<PersistedAppState>> AppStateService::load() {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);  // a read-only folder still reads
  const auto path = filePath();
  if (!std::filesystem::exists(path, ec)) {
    if (ec) throw AppStateFormatError("Could not look for the app state: " + ec.message());
    co_return std::nullopt;
  }
  try {
    const auto text = readFileCapped(path, kMaxFileBytes);
    if (!text) throw AppStateFormatError("The app state file could not be read");
    const auto json = parseJsonTolerant(*text);
    if (!json) throw AppStateFormatError("The app state file is not valid JSON");
    co_return PersistedAppState::fromJson(*json, DateTime::local(clock_.now()));
  } catch (const AppStateFormatError&) {
    keepUnreadableCopy();
    throw;
  }
}

QCoro::Task<void> AppStateService::save(PersistedAppState state) {
  ensureFolder();
  if (!keptAsideError_.empty()) {
    // The unreadable file is still in place; a save would replace what it holds.
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(filePath(), ec))) {
      keptAsideError_.clear();
    } else {
      throw AppStateWriteError("Could not save the app state: " + keptAsideError_);
    }
  }
  auto outcome =
      co_await writer_.write(state.toJson().dump(2, ' ', false, Json::error_handler_t::replace));
  if (!outcome) throw AppStateWriteError("Could not save the app state: " + outcome.error);
}

}  // namespace lanternwick

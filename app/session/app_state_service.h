#pragma once

#include "app/core/clock.h"
#include "app/core/file_ops.h"
#include "app/core/store_file.h"
#include "app/session/app_state_models.h"

#include <QCoroTask>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace lanternwick {

// "app-state.json" could not be written; the previous file is as it was.
class AppStateWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads and writes "app-state.json" in the folder "lanternwick" of the application-support
// folder. Every save replaces the file whole through a temporary sibling, and saves run one after
// another in the order they were asked for, so the file always holds one complete save and the
// last one asked for wins.
class AppStateService {
 public:
  static constexpr const char* kFolderName = "lanternwick";
  static constexpr const char* kFileName = "app-state.json";
  // Far above any real state file; a larger one is treated as unreadable.
  static constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

  explicit AppStateService(std::filesystem::path supportFolder,
                           const Clock& clock = SystemClock::instance(),
                           FileOps& ops = platformFileOps());

  std::filesystem::path filePath() const { return file_.path(); }

  // None when the file does not exist. Throws AppStateFormatError, saying why, when it cannot be
  // read or decoded; the next save then first moves a regular file aside to
  // "app-state.json.unreadable-<n>" (the last few are kept), because it replaces the file whole
  // and would otherwise drop the settings it still holds. While it cannot be moved aside, saves
  // fail and leave it.
  QCoro::Task<std::optional<PersistedAppState>> load();

  // The state is taken as given at the call; the write waits for earlier saves. Throws
  // AppStateWriteError when the folder or the file cannot be written, or when something that is
  // not a file (a folder, a link) is in its place, which is left as it is.
  QCoro::Task<void> save(PersistedAppState state);

 private:
  std::filesystem::path folder_;
  const Clock& clock_;
  StoreFile file_;
};

}  // namespace lanternwick

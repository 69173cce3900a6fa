#pragma once

#include "app/core/store_file.h"

#include <QCoroTask>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

// One named JSON object file in the product data folder ("changes.json", "boost.json", ...).
class FileJsonRecordStore {
 public:
  // `whole` tells a file this program reads whole; anything else found at a write is kept aside
  // first. By default a JSON object is whole.
  FileJsonRecordStore(std::filesystem::path folder, std::string name,
                      StoreFile::WholeCheck whole = {});

  // An absent file gives an empty object; a file that is not a readable JSON object gives none
  // and says why.
  ReadResult<Json> read() const;
  // Moves a file that could not be read aside ("<name>.unreadable-<n>"), so the next write
  // cannot replace the only copy of what it held; the newest copy `worthKeeping` accepts is never
  // pruned. Fails when it could not be moved (or is no regular file): the caller must not write
  // then. Safe on a worker: it touches only the file.
  KeptAsideFile keepUnreadableAside(
      const std::function<bool(const std::filesystem::path&)>& worthKeeping = {}) const;
  // Writes the object compactly; writes land in order and never overlap. False when it failed
  // (or what was there could not be kept aside).
  QCoro::Task<bool> write(Json object);
  // Completes once every write asked for before it has landed.
  QCoro::Task<void> drain();

  const std::filesystem::path& path() const { return file_.path(); }

 private:
  StoreFile file_;
};

}  // namespace lanternwick

#pragma once

#include "app/core/chained_file_writer.h"
#include "app/core/tolerant_json_reader.h"

#include <QCoroTask>

#include <filesystem>
#include <optional>
#include <string>

namespace lanternwick {

// One named JSON object file in the product data folder ("changes.json", "boost.json", ...).
class FileJsonRecordStore {
 public:
  FileJsonRecordStore(std::filesystem::path folder, std::string name);

  // An absent file gives an empty object; a file that is not a readable JSON object gives none.
  std::optional<Json> read() const;
  // Moves a file that could not be read aside ("<name>.unreadable-<n>"), so the next write
  // cannot replace the only copy of what it held. False when it could not be moved: the caller
  // must not write then.
  bool keepUnreadableAside() const;
  // Writes the object compactly; writes land in order and never overlap. Failures are dropped.
  QCoro::Task<bool> write(Json object);
  // Completes once every write asked for before it has landed.
  QCoro::Task<void> drain();

  const std::filesystem::path& path() const { return writer_.target(); }

 private:
  std::filesystem::path folder_;
  ChainedFileWriter writer_;
};

}  // namespace lanternwick

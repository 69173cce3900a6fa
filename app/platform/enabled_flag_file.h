#pragma once

#include "app/core/clock.h"
#include "app/core/store_file.h"

#include <QCoroTask>

#include <filesystem>
#include <string>

namespace lanternwick {

// A small file that keeps one on/off choice: {"enabled": bool, "updatedAt": ISO-8601 UTC}.
// Read bounded; written atomically in turn, a file that is not a JSON object kept aside first,
// and nothing written over a folder or link at its name.
class EnabledFlagFile {
 public:
  EnabledFlagFile(std::filesystem::path path, const Clock& clock);

  // True only when the file holds an object whose "enabled" is true (an object without it is
  // off); else why there is no choice: missing (the caller's default), unreadable, damaged or
  // too large (each read as off by the callers, so a damaged file never turns a choice on).
  ReadResult<bool> read() const;
  QCoro::Task<FileWriteOutcome> write(bool enabled);

  const std::filesystem::path& path() const { return file_.path(); }

 private:
  StoreFile file_;
  const Clock& clock_;
};

// The file's text for `enabled`, stamped with the clock's current time.
std::string enabledFlagFileText(bool enabled, const Clock& clock);

}  // namespace lanternwick

#pragma once

#include "app/core/file_ops.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace lanternwick {

// What a write came to: ok, or the failed step and the system's reason.
struct FileWriteOutcome {
  bool ok = true;
  std::string error;

  static FileWriteOutcome success() { return {}; }
  static FileWriteOutcome failure(std::string text) { return {false, std::move(text)}; }
  explicit operator bool() const { return ok; }
};

// Replaces a file whole: the bytes go to the sibling "<name>.tmp", are flushed to the device, and
// the ".tmp" is renamed over the target. A reader, or the next start after a crash, sees either
// the old file or the new one, never a mix. On any failure the old file is left as it was and
// the ".tmp" is removed.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(FileOps& ops = platformFileOps()) : ops_(ops) {}
  FileWriteOutcome write(const std::filesystem::path& target, std::string_view bytes) const;

  static std::filesystem::path temporarySibling(const std::filesystem::path& target);

 private:
  FileOps& ops_;
};

// Writes straight over the file, for the few small files that are kept that way; `flush` asks
// for the bytes to be on the device before returning.
FileWriteOutcome writeFileDirectly(const std::filesystem::path& target, std::string_view bytes,
                                   bool flush = false, FileOps& ops = platformFileOps());

inline FileWriteOutcome writeFileAtomically(const std::filesystem::path& target,
                                            std::string_view bytes) {
  return AtomicFileWriter().write(target, bytes);
}

}  // namespace lanternwick

#pragma once

#include "app/core/file_ops.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace lanternwick {

// When a write's bytes must be on the device: before the write returns (`now`), or `later`,
// when a flush (FileOps::flush) brings them there. Until then the new file is in place in the
// system's cache: every reader sees it, and so does the next start after this process ends, even
// by a crash; only a power cut or a crash of the system itself can lose it.
enum class Durability { now, later };

// What a write came to: ok, or the failed step and the system's reason.
struct FileWriteOutcome {
  bool ok = true;
  std::string error;

  static FileWriteOutcome success() { return {}; }
  static FileWriteOutcome failure(std::string text) { return {false, std::move(text)}; }
  explicit operator bool() const { return ok; }
};

// Replaces a file whole: the bytes go to a new sibling "<name>.tmp.<random>" of this write alone
// (created exclusively, for the owner alone, never through a link), are flushed to the device,
// and the temporary file is renamed over the target. A reader, the next start after a crash, or
// another writer at the same moment sees either the old file or a new one, never a mix. On any
// failure the old file is left as it was and the temporary file is removed.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(FileOps& ops = platformFileOps()) : ops_(ops) {}
  FileWriteOutcome write(const std::filesystem::path& target, std::string_view bytes,
                         Durability durability = Durability::now) const;

  // "<name>.tmp": the prefix of every temporary file of `target`, and the one name older versions
  // used, which a write removes when it finds it.
  static std::filesystem::path temporarySibling(const std::filesystem::path& target);
  // "<name>.tmp.<16 random hex digits>".
  static std::filesystem::path uniqueTemporarySibling(const std::filesystem::path& target);

 private:
  FileOps& ops_;
};

inline FileWriteOutcome writeFileAtomically(const std::filesystem::path& target,
                                            std::string_view bytes) {
  return AtomicFileWriter().write(target, bytes);
}

}  // namespace lanternwick

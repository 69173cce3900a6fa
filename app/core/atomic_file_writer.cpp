#include "app/core/atomic_file_writer.h"

#include "app/core/path_text.h"
#include "app/core/private_folder.h"

#include <cstdint>
#include <random>
#include <system_error>

namespace lanternwick {

namespace {

// Names drawn at random are all but certain to be free; a few more tries cover the rest.
constexpr int kTemporaryNameTries = 8;

std::string randomSuffix() {
  static thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t value = generator();
  std::string suffix(16, '0');
  for (char& c : suffix) {
    c = kHex[value & 0xF];
    value >>= 4;
  }
  return suffix;
}

}  // namespace

bool isWriterTemporaryName(std::string_view name) {
  constexpr std::string_view kMarker = ".tmp.";
  constexpr std::size_t kHexDigits = 16;
  if (name.size() <= kMarker.size() + kHexDigits) return false;
  const std::string_view marker =
      name.substr(name.size() - kHexDigits - kMarker.size(), kMarker.size());
  if (marker != kMarker) return false;
  for (const char c : name.substr(name.size() - kHexDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::size_t removeStaleTemporariesAtStart(const std::filesystem::path& dataFolder) {
  std::size_t removed = removeStaleTemporaries(dataFolder);
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(dataFolder, ec))) {
    return removed;
  }
  for (std::filesystem::directory_iterator it(dataFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code entryError;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(it->path(), entryError))) {
      removed += removeStaleTemporaries(it->path());
    }
  }
  return removed;
}

std::filesystem::path AtomicFileWriter::temporarySibling(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

std::filesystem::path AtomicFileWriter::uniqueTemporarySibling(
    const std::filesystem::path& target) {
  std::filesystem::path tmp = temporarySibling(target);
  tmp += "." + randomSuffix();
  return tmp;
}

FileWriteOutcome AtomicFileWriter::write(const std::filesystem::path& target,
                                         std::string_view bytes, Durability durability) const {
  const bool sync = durability == Durability::now;
  if (target.has_parent_path()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(target.parent_path(), ec)) {
      const std::string error = ensurePrivateFolder(target.parent_path());
      if (!error.empty()) return FileWriteOutcome::failure("create folder: " + error);
    }
  }
  // A "<name>.tmp" left by an older version, or a link planted under that name: never written
  // through, only removed (removing a link leaves its target alone).
  ops_.removeQuietly(temporarySibling(target));
  // Each write has a temporary file of its own, created afresh: two writers at once can never
  // write into the same file, and a link planted in its place is refused, not followed.
  std::string error;
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    const auto tmp = uniqueTemporarySibling(target);
    bool alreadyExists = false;
    error = ops_.writeNew(tmp, bytes, sync, alreadyExists);
    if (alreadyExists) continue;
    if (error.empty()) error = ops_.replace(tmp, target, sync);
    if (error.empty()) return FileWriteOutcome::success();
    ops_.removeQuietly(tmp);
    break;
  }
  return FileWriteOutcome::failure(pathToUtf8(target.filename()) + ": " + error);
}

}  // namespace lanternwick

#include "app/core/atomic_file_writer.h"

#include <system_error>

namespace lanternwick {

std::filesystem::path AtomicFileWriter::temporarySibling(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

FileWriteOutcome AtomicFileWriter::write(const std::filesystem::path& target,
                                         std::string_view bytes) const {
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return FileWriteOutcome::failure("create folder: " + ec.message());
  }
  const auto tmp = temporarySibling(target);
  std::string error = ops_.writeWhole(tmp, bytes, /*sync=*/true);
  if (error.empty()) error = ops_.replace(tmp, target);
  if (!error.empty()) {
    ops_.removeQuietly(tmp);
    return FileWriteOutcome::failure(target.filename().string() + ": " + error);
  }
  return FileWriteOutcome::success();
}

FileWriteOutcome writeFileDirectly(const std::filesystem::path& target, std::string_view bytes,
                                   bool flush, FileOps& ops) {
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return FileWriteOutcome::failure("create folder: " + ec.message());
  }
  std::string error = ops.writeWhole(target, bytes, flush);
  if (!error.empty()) return FileWriteOutcome::failure(target.filename().string() + ": " + error);
  return FileWriteOutcome::success();
}

}  // namespace lanternwick

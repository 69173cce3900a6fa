#pragma once

#include "app/core/atomic_file_writer.h"
#include "app/core/serial_task_queue.h"

#include <QCoroTask>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace lanternwick {

// The writer for a store that several places write: each write replaces the file atomically,
// writes never overlap and land in the order they were asked for, and the blocking flush runs
// on a worker thread so the UI thread never waits on the disk. `queue()` lets a store chain a
// whole read-modify-write sequence with its writes.
class ChainedFileWriter {
 public:
  explicit ChainedFileWriter(std::filesystem::path target, FileOps& ops = platformFileOps());

  QCoro::Task<FileWriteOutcome> write(std::string bytes);
  // Writes without entering the queue; for use inside an operation already running on queue().
  QCoro::Task<FileWriteOutcome> writeNow(std::string bytes);
  // A write in the queue that first keeps aside whatever is at the target unless `whole`
  // accepts it (read bounded by `maxBytes`, never through a link): a file this program could not
  // read whole is never replaced without a copy. Fails, writing nothing, when it cannot be moved.
  using WholeCheck = std::function<bool(const std::string&)>;
  QCoro::Task<FileWriteOutcome> writeKeepingAside(std::string bytes, WholeCheck whole,
                                                  std::size_t maxBytes);
  // The same without entering the queue; for use inside an operation already running on queue().
  QCoro::Task<FileWriteOutcome> writeKeepingAsideNow(std::string bytes, WholeCheck whole,
                                                     std::size_t maxBytes);

  SerialTaskQueue& queue() { return queue_; }
  const std::filesystem::path& target() const { return target_; }

 private:
  std::filesystem::path target_;
  FileOps& ops_;
  SerialTaskQueue queue_;
};

}  // namespace lanternwick

#pragma once

#include "app/core/atomic_file_writer.h"
#include "app/core/serial_task_queue.h"

#include <QCoroTask>

#include <cstddef>
#include <filesystem>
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
  SerialTaskQueue& queue() { return queue_; }
  const std::filesystem::path& target() const { return target_; }

 private:
  std::filesystem::path target_;
  FileOps& ops_;
  SerialTaskQueue queue_;
};

}  // namespace lanternwick

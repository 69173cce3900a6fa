#include "app/core/chained_file_writer.h"

#include "app/core/worker_pool.h"

#include <QCoroFuture>

#include <memory>

namespace lanternwick {

ChainedFileWriter::ChainedFileWriter(std::filesystem::path target, FileOps& ops)
    : target_(std::move(target)), ops_(ops) {}

QCoro::Task<FileWriteOutcome> ChainedFileWriter::write(std::string bytes) {
  // The operation is named before the co_await: g++ 12 destroys a lambda written inside a
  // co_await expression twice.
  auto shared = std::make_shared<std::string>(std::move(bytes));
  auto op = [this, shared] { return writeNow(std::move(*shared)); };
  co_return co_await queue_.run(std::move(op));
}

QCoro::Task<FileWriteOutcome> ChainedFileWriter::writeNow(std::string bytes) {
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  FileOps* ops = &ops_;
  std::filesystem::path target = target_;
  auto future =
      runOnWorker([target, ops, shared] { return AtomicFileWriter(*ops).write(target, *shared); });
  co_return co_await future;
}

}  // namespace lanternwick

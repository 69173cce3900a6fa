#include "app/core/chained_file_writer.h"

#include "app/core/kept_aside_file.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace lanternwick {
namespace {

// A coroutine of its own (not a lambda's body), so that its state is its parameters' copies.
QCoro::Task<FileWriteOutcome> keepAsideThenWrite(
    std::filesystem::path target, FileOps* ops, std::shared_ptr<const std::string> bytes,
    std::shared_ptr<ChainedFileWriter::WholeCheck> whole, std::size_t maxBytes) {
  auto future = QtConcurrent::run([target, ops, bytes, whole, maxBytes] {
    const auto kept = keepAsideUnlessWhole(target, maxBytes, *whole);
    if (!kept) return FileWriteOutcome::failure(kept.error);
    return AtomicFileWriter(*ops).write(target, *bytes);
  });
  co_return co_await future;
}

}  // namespace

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
  auto future = QtConcurrent::run(
      [target, ops, shared] { return AtomicFileWriter(*ops).write(target, *shared); });
  co_return co_await future;
}

QCoro::Task<FileWriteOutcome> ChainedFileWriter::writeKeepingAside(std::string bytes,
                                                                   WholeCheck whole,
                                                                   std::size_t maxBytes) {
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  auto check = std::make_shared<WholeCheck>(std::move(whole));
  FileOps* ops = &ops_;
  std::filesystem::path target = target_;
  auto op = [target, ops, shared, check, maxBytes] {
    return keepAsideThenWrite(target, ops, shared, check, maxBytes);
  };
  co_return co_await queue_.run(std::move(op));
}

QCoro::Task<FileWriteOutcome> ChainedFileWriter::writeKeepingAsideNow(std::string bytes,
                                                                      WholeCheck whole,
                                                                      std::size_t maxBytes) {
  co_return co_await keepAsideThenWrite(target_, &ops_,
                                        std::make_shared<const std::string>(std::move(bytes)),
                                        std::make_shared<WholeCheck>(std::move(whole)), maxBytes);
}

}  // namespace lanternwick

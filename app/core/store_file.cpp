/*
 * Reads a store's file within a size cap, turning each way of failing into a ReadFailure, and
 * replaces it through one fixed sequence of steps. The three read functions build on each other:
 * bytes, then parsed JSON, then JSON that must be an object. Queued writes take their turn in the
 * writer's queue and do the file work on a worker thread, while writeBlocking() runs the same
 * steps on the caller's thread. Work sent to a worker owns or shares its path, bytes and check,
 * but holds the FileOps by plain pointer, so that object must outlive it.
 */
#include "app/core/store_file.h"

#include "app/core/path_text.h"
#include "app/core/private_folder.h"
#include "app/core/worker_pool.h"

#include <QCoroFuture>

#include <memory>

namespace lanternwick {
namespace {

// Every write of a store: its folder, then what is there kept aside unless whole, then the atomic
// replace.
FileWriteOutcome writeStore(const std::filesystem::path& target, std::string_view bytes,
                            const StoreFile::WholeCheck& whole, std::size_t maxBytes, FileOps& ops,
                            Durability durability = Durability::now) {
  const auto folder = target.parent_path();
  // A bare file name has no parent path, so there is no folder to create.
  if (!folder.empty()) {
    if (auto error = ensurePrivateFolder(folder); !error.empty()) {
      return FileWriteOutcome::failure("Could not create the folder " + pathToUtf8(folder) + ": " +
                                       error);
    }
  }
  // Must precede the replace, which would otherwise destroy a file the store could not read; on
  // failure the write ends here with the old file still at its name.
  const auto kept = keepAsideUnlessWhole(target, maxBytes, whole);
  if (!kept) return FileWriteOutcome::failure(kept.error);
  return AtomicFileWriter(ops).write(target, bytes, durability);
}

// A coroutine of its own (not a lambda's body), so that its state is its parameters' copies.
QCoro::Task<FileWriteOutcome> writeStoreOnWorker(std::filesystem::path target, FileOps* ops,
                                                 std::shared_ptr<const std::string> bytes,
                                                 std::shared_ptr<StoreFile::WholeCheck> whole,
                                                 std::size_t maxBytes) {
  // The lambda copies the path and shares the bytes and the check, so it refers to nothing in this
  // coroutine's frame.
  auto future = runOnWorker([target, ops, bytes, whole, maxBytes] {
    return writeStore(target, *bytes, *whole, maxBytes, *ops);
  });
  co_return co_await future;
}

QCoro::Task<FileWriteOutcome> flushOnWorker(std::filesystem::path target, FileOps* ops) {
  auto future = runOnWorker([target, ops] {
    const std::string error = ops->flush(target);
    return error.empty() ? FileWriteOutcome::success()
                         : FileWriteOutcome::failure(pathToUtf8(target.filename()) + ": " + error);
  });
  co_return co_await future;
}

}  // namespace

std::string_view readFailureName(ReadFailure failure) {
  switch (failure) {
    case ReadFailure::missing:
      return "missing";
    case ReadFailure::unreadable:
      return "unreadable";
    case ReadFailure::damaged:
      return "damaged";
    case ReadFailure::tooLarge:
      return "too large";
  }
  // Reached only for a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new reason is left out.
  return "unreadable";
}

ReadResult<std::string> readStoreBytes(const std::filesystem::path& path, std::size_t maxBytes) {
  auto read = readRegularFileBounded(path, maxBytes);
  switch (read.status) {
    case BoundedReadStatus::ok:
      return std::move(read.bytes);
    case BoundedReadStatus::missing:
      return ReadResult<std::string>::failed(ReadFailure::missing);
    case BoundedReadStatus::tooLarge:
      return ReadResult<std::string>::failed(ReadFailure::tooLarge,
                                             "over " + std::to_string(maxBytes) + " bytes");
    case BoundedReadStatus::notRegular:
      return ReadResult<std::string>::failed(ReadFailure::unreadable, "not a regular file");
    case BoundedReadStatus::unreadable:
      break;
  }
  return ReadResult<std::string>::failed(ReadFailure::unreadable, "could not be read");
}

ReadResult<Json> readStoreJson(const std::filesystem::path& path, std::size_t maxBytes) {
  auto bytes = readStoreBytes(path, maxBytes);
  // Passes the reason and detail on unchanged, so a missing file stays missing and is not reported
  // as damaged.
  if (!bytes) return bytes.as<Json>();
  std::string whyNot;
  auto parsed = parseJsonTolerant(*bytes, &whyNot);
  if (!parsed) return ReadResult<Json>::failed(ReadFailure::damaged, std::move(whyNot));
  return std::move(*parsed);
}

ReadResult<Json> readStoreJsonObject(const std::filesystem::path& path, std::size_t maxBytes) {
  auto json = readStoreJson(path, maxBytes);
  // A failed read skips this test and keeps its own reason; a file holding [1] parses but comes
  // back as damaged.
  if (json && !json->is_object()) {
    return ReadResult<Json>::failed(ReadFailure::damaged, "not a JSON object");
  }
  return json;
}

StoreFile::StoreFile(std::filesystem::path path, WholeCheck whole, std::size_t maxBytes,
                     FileOps& ops)
    : writer_(std::move(path), ops), ops_(ops), whole_(std::move(whole)), maxBytes_(maxBytes) {
  // An empty std::function throws when called, so whole_ is given a default here before any write
  // can use it.
  if (!whole_) {
    whole_ = [](const std::string& text) {
      const auto object = parseJsonTolerant(text);
      return object && object->is_object();
    };
  }
}

QCoro::Task<FileWriteOutcome> StoreFile::write(std::string bytes) {
  // The operation is named before the co_await: g++ 12 destroys a lambda written inside a
  // co_await expression twice.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  // Each write gets its own copy of the check, so the worker does not reach into the StoreFile for
  // it.
  auto check = std::make_shared<WholeCheck>(whole_);
  FileOps* ops = &ops_;
  std::filesystem::path target = path();
  // Called only when its turn comes. It is a plain lambda that passes its captures on as
  // parameters, so the coroutine it starts does not depend on the lambda's lifetime.
  auto op = [target, ops, shared, check, max = maxBytes_] {
    return writeStoreOnWorker(target, ops, shared, check, max);
  };
  co_return co_await writer_.queue().run(std::move(op));
}

// Skips the queue because the calling operation already holds the turn: awaiting write() from
// there would wait for a turn that comes only after the caller itself ends.
QCoro::Task<FileWriteOutcome> StoreFile::writeNow(std::string bytes) {
  co_return co_await writeStoreOnWorker(path(), &ops_,
                                        std::make_shared<const std::string>(std::move(bytes)),
                                        std::make_shared<WholeCheck>(whole_), maxBytes_);
}

// Takes no turn in the queue, so nothing here orders it against a write() in progress. The bytes
// are used during the call alone, so a view is enough.
FileWriteOutcome StoreFile::writeBlocking(std::string_view bytes, Durability durability) {
  return writeStore(path(), bytes, whole_, maxBytes_, ops_, durability);
}

// Does not enter the queue: it flushes whatever file is at the name when the worker gets to it, so
// await the write first if its content is what must reach the device.
QCoro::Task<FileWriteOutcome> StoreFile::flush() const {
  co_return co_await flushOnWorker(path(), &ops_);
}

void StoreFile::startFlush() const {
  // Nothing waits for it, so nothing is left waiting when the store goes first.
  FileOps* ops = &ops_;
  // Captures a copy of the path and not `this`, so the store may go while the flush runs; its
  // error text is dropped.
  auto started = runOnWorker([target = path(), ops] { (void)ops->flush(target); });
  static_cast<void>(started);
}

// Queues an operation that does nothing: its turn comes once the earlier ones have finished.
// Writes asked for later are not waited for.
QCoro::Task<void> StoreFile::drain() {
  auto nothing = []() -> QCoro::Task<void> { co_return; };
  co_await writer_.queue().run(nothing);
}

}  // namespace lanternwick

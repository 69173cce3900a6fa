#pragma once

#include "app/core/chained_file_writer.h"
#include "app/core/file_ops.h"
#include "app/core/json.h"
#include "app/core/kept_aside_file.h"
#include "app/core/read_failure.h"
#include "app/core/tolerant_json_reader.h"

#include <QCoroTask>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lanternwick {

// A read's value, or why there is none.
template <class T>
class ReadResult {
 public:
  ReadResult(T value) : value_(std::move(value)) {}  // NOLINT: a value converts to a result
  static ReadResult failed(ReadFailure why, std::string detail = {}) {
    ReadResult out;
    out.failure_ = why;
    out.detail_ = std::move(detail);
    return out;
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& operator*() const& { return *value_; }
  T& operator*() & { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }
  // Only when !ok(): why there is no value, and the system's or parser's words for it.
  ReadFailure failure() const { return failure_; }
  const std::string& detail() const { return detail_; }
  bool missing() const { return !ok() && failure_ == ReadFailure::missing; }
  T valueOr(T fallback) const& { return value_ ? *value_ : std::move(fallback); }
  std::optional<T> toOptional() && { return std::move(value_); }

  // The same failure for a result of another type.
  template <class U>
  ReadResult<U> as() const {
    return ReadResult<U>::failed(failure_, detail_);
  }

 private:
  ReadResult() = default;
  std::optional<T> value_;
  ReadFailure failure_ = ReadFailure::missing;
  std::string detail_;
};

// Bounded reads (never through a link, never blocking on a pipe or device) that say why they
// failed. A leftover temporary file of an interrupted write is never read.
ReadResult<std::string> readStoreBytes(const std::filesystem::path& path,
                                       std::size_t maxBytes = kDefaultStoreFileCap);
ReadResult<Json> readStoreJson(const std::filesystem::path& path,
                               std::size_t maxBytes = kDefaultStoreFileCap);
// The same, when the file must hold a JSON object (anything else is damaged).
ReadResult<Json> readStoreJsonObject(const std::filesystem::path& path,
                                     std::size_t maxBytes = kDefaultStoreFileCap);

// One file of a store: bounded reads that say why they failed, and writes that replace the file
// atomically, one after another, each first keeping aside what is there unless `whole` (the
// store's own reader) accepts it. What every store in the program reads and writes through.
class StoreFile {
 public:
  // Whether the text at the name is the store's own whole file.
  using WholeCheck = std::function<bool(const std::string&)>;

  // `whole` defaults to "a JSON object".
  StoreFile(std::filesystem::path path, WholeCheck whole = {},
            std::size_t maxBytes = kDefaultStoreFileCap, FileOps& ops = platformFileOps());

  ReadResult<std::string> readBytes() const { return readStoreBytes(path(), maxBytes_); }
  ReadResult<Json> readJson() const { return readStoreJson(path(), maxBytes_); }
  ReadResult<Json> readJsonObject() const { return readStoreJsonObject(path(), maxBytes_); }

  // Writes in the queue, on a worker: creates the store's folder (for the owner alone), keeps
  // aside a file there that `whole` does not accept, then replaces the file atomically. Fails,
  // writing nothing, when what is there could not be kept aside or is not a regular file (a
  // folder, link or device at the name is left as it is; the outcome's error says so).
  QCoro::Task<FileWriteOutcome> write(std::string bytes);
  // The same for an operation already running on queue() (a read-modify-write).
  QCoro::Task<FileWriteOutcome> writeNow(std::string bytes);
  // The same steps on the caller's thread, for a file with one writer whose last write must have
  // landed when the call returns (the window placement as the program ends). Never mixed with
  // write() on the same file. With Durability::later the file is in place when the call returns
  // but not waited for on the device: flush() does that on a worker.
  FileWriteOutcome writeBlocking(std::string_view bytes, Durability durability = Durability::now);
  // On a worker: brings the file as it is now to the device (a file that is gone by then fails,
  // and nothing is made). startFlush() does the same without anyone waiting.
  QCoro::Task<FileWriteOutcome> flush() const;
  void startFlush() const;
  // Moves the regular file at the name aside now, whatever it holds (nothing else is moved).
  // With `worthKeeping`, the newest copy it accepts is never pruned (see keepFileAside).
  KeptAsideFile keepAside(
      const std::function<bool(const std::filesystem::path&)>& worthKeeping = {}) const {
    return keepFileAside(path(), kKeptAsideCopies, worthKeeping);
  }
  // Completes once every write asked for before it has landed.
  QCoro::Task<void> drain();

  SerialTaskQueue& queue() { return writer_.queue(); }
  const std::filesystem::path& path() const { return writer_.target(); }
  std::size_t maxBytes() const { return maxBytes_; }
  const WholeCheck& whole() const { return whole_; }

 private:
  ChainedFileWriter writer_;
  FileOps& ops_;
  WholeCheck whole_;
  std::size_t maxBytes_;
};

}  // namespace lanternwick

#pragma once

#include "app/core/chained_file_writer.h"
#include "app/core/file_ops.h"
#include "app/core/json.h"
#include "app/core/kept_aside_file.h"
#include "app/core/tolerant_json_reader.h"

#include <QCoroTask>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lanternwick {

// Why a store's read gave nothing. A damaged file is never written over: the store's next write
// keeps it aside first ("<name>.unreadable-<n>", see keepAsideUnlessWhole).
enum class ReadFailure {
  missing,     // nothing at the name: the store starts empty
  unreadable,  // there, but not a regular file, or the system refused the read
  damaged,     // read, but not what the store writes (cut, not UTF-8, not valid JSON, wrong shape)
  tooLarge,    // larger than the store ever writes
};

std::string_view readFailureName(ReadFailure failure);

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
  using WholeCheck = ChainedFileWriter::WholeCheck;

  // `whole` defaults to "a JSON object".
  StoreFile(std::filesystem::path path, WholeCheck whole = {},
            std::size_t maxBytes = kDefaultStoreFileCap, FileOps& ops = platformFileOps());

  ReadResult<std::string> readBytes() const { return readStoreBytes(path(), maxBytes_); }
  ReadResult<Json> readJson() const { return readStoreJson(path(), maxBytes_); }
  ReadResult<Json> readJsonObject() const { return readStoreJsonObject(path(), maxBytes_); }

  // Writes in the queue; creates the store's folder (for the owner alone) first. Fails, writing
  // nothing, when what is there could not be kept aside.
  QCoro::Task<FileWriteOutcome> write(std::string bytes);
  // The same for an operation already running on queue() (a read-modify-write).
  QCoro::Task<FileWriteOutcome> writeNow(std::string bytes);
  // Moves whatever is at the name aside now, whatever it holds.
  KeptAsideFile keepAside() const { return keepFileAside(path()); }
  // Completes once every write asked for before it has landed.
  QCoro::Task<void> drain();

  SerialTaskQueue& queue() { return writer_.queue(); }
  const std::filesystem::path& path() const { return writer_.target(); }
  std::size_t maxBytes() const { return maxBytes_; }
  const WholeCheck& whole() const { return whole_; }

 private:
  ChainedFileWriter writer_;
  WholeCheck whole_;
  std::size_t maxBytes_;
};

}  // namespace lanternwick

#pragma once

#include "app/core/file_ops.h"
#include "app/core/store_file.h"
#include "app/records/connection_test_models.h"

#include <QCoroTask>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// A save or clear of the history file that did not happen; the file is as it was before.
class ConnectionHistoryStoreError : public std::runtime_error {
 public:
  explicit ConnectionHistoryStoreError(const std::string& what) : std::runtime_error(what) {}
};

// The newest test results in "connection_history.json", oldest first.
//
// The user's tests, the scheduled monitor and optimisation checks all add to this one file, and
// their appends may overlap. Every save, append and clear therefore runs on one chain: an append
// reads, extends and writes the file as one step that no other write can interleave with, so no
// result is ever lost to a write that started from an older list.
//
// A file that cannot be read whole is kept aside ("<name>.unreadable-<n>") before the next write
// replaces it, with the whole results it still held carried over. A file written by a newer
// version is never written over: the store then keeps this run's results in memory only. Anything
// but a regular file at the name (a folder, a link) is left as it is: it reads as no history,
// and saves and clears fail saying what is there.
class ConnectionHistoryStore {
 public:
  static constexpr std::size_t kDefaultMaxEntries = 100;
  static constexpr const char* kFileName = "connection_history.json";
  static constexpr int kVersion = 1;
  // A full history of thinned results is well under a megabyte; the cap only guards against a
  // file that is not ours.
  static constexpr std::size_t kFileCapBytes = 16 * 1024 * 1024;

  explicit ConnectionHistoryStore(std::filesystem::path supportFolder,
                                  std::size_t maxEntries = kDefaultMaxEntries,
                                  FileOps& ops = platformFileOps(),
                                  std::size_t capBytes = kFileCapBytes);

  // The file's text: the newest results (at most `maxEntries`) that fit in `capBytes`, so that
  // a save never writes more than a load reads.
  static std::string encode(const std::vector<ConnectionTestResult>& results,
                            std::size_t maxEntries, std::size_t capBytes);

  std::filesystem::path path() const { return file_.path(); }
  // Whether a file that cannot be read whole is the store's own: a JSON object whose "entries"
  // list is whole, from this version or an older one.
  static bool readsWhole(const std::string& text);

  // Never fails: a missing or unreadable file is an empty history, the whole results of a
  // damaged file are read, a file past the cap gives its newest results that fit, and a stored
  // result that cannot be read is skipped. At most the
  // newest `maxEntries` results are returned. While the
  // file is from a newer version, the history is the one this store keeps in memory.
  std::vector<ConnectionTestResult> load() const;
  // The same, the file read and decoded on a worker (a file near its cap takes a good part of a
  // second to check; the window keeps drawing meanwhile), in turn with the writes.
  QCoro::Task<std::vector<ConnectionTestResult>> loadOnWorker();

  // Writes the given list whole (its newest `maxEntries` when longer). Throws
  // ConnectionHistoryStoreError when the folder or the file cannot be written.
  QCoro::Task<void> save(std::vector<ConnectionTestResult> results);

  // Adds results after the ones in the file and returns the history as read back from the file.
  // Throws ConnectionHistoryStoreError when the write fails.
  QCoro::Task<std::vector<ConnectionTestResult>> append(std::vector<ConnectionTestResult> results);

  // Deletes the file. Throws ConnectionHistoryStoreError when the deletion fails.
  QCoro::Task<void> clear();

  // Why the last load, append or save found no whole history in the file (missing, unreadable,
  // damaged: what could be read of it was given, too large: its newest results were given);
  // none when it read whole or was written by a newer version.
  std::optional<ReadFailure> lastReadFailure() const { return lastReadFailure_; }

 private:
  QCoro::Task<void> saveInChain(std::vector<ConnectionTestResult> results);
  QCoro::Task<std::vector<ConnectionTestResult>> appendInChain(
      std::vector<ConnectionTestResult> results);
  QCoro::Task<void> clearInChain();
  QCoro::Task<void> writeInChain(std::vector<ConnectionTestResult> results);

  enum class FileState { missing, whole, damaged, newer };
  struct FileRead {
    FileState state = FileState::missing;
    std::vector<ConnectionTestResult> results;
    std::optional<ReadFailure> failure;
  };
  FileRead readFile() const;
  // The same on a worker: it touches nothing of the store.
  QCoro::Task<FileRead> readFileOnWorker() const;
  static FileRead readFileAt(const std::filesystem::path& path, std::size_t maxEntries,
                             std::size_t capBytes);
  static std::vector<ConnectionTestResult> resultsOf(const std::vector<std::string_view>& list,
                                                     std::size_t maxEntries);
  // Notes what a read found. False when the file must not be written: a newer one turns the
  // store read-only. (The write itself keeps a damaged file aside.)
  bool prepareToWrite(const FileRead& read);

  std::size_t maxEntries_;
  std::size_t capBytes_;
  StoreFile file_;
  // Set by load() too, which is const.
  mutable std::optional<ReadFailure> lastReadFailure_ = ReadFailure::missing;
  // A file from a newer version is never written over; the results of this run live here.
  bool readOnly_ = false;
  std::vector<ConnectionTestResult> inMemory_;
};

}  // namespace lanternwick

#pragma once

#include "app/core/chained_file_writer.h"
#include "app/core/file_ops.h"
#include "app/features/connection_test/connection_test_models.h"

#include <QCoroTask>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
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
class ConnectionHistoryStore {
 public:
  static constexpr std::size_t kDefaultMaxEntries = 100;
  static constexpr const char* kFileName = "connection_history.json";
  static constexpr int kVersion = 1;

  explicit ConnectionHistoryStore(std::filesystem::path supportFolder,
                                  std::size_t maxEntries = kDefaultMaxEntries,
                                  FileOps& ops = platformFileOps());

  std::filesystem::path path() const { return folder_ / kFileName; }

  // Never fails: a missing, unreadable or newer-version file is an empty history, and a stored
  // result that cannot be read is skipped.
  std::vector<ConnectionTestResult> load() const;

  // Writes the given list whole (its newest `maxEntries` when longer). Throws
  // ConnectionHistoryStoreError when the folder or the file cannot be written.
  QCoro::Task<void> save(std::vector<ConnectionTestResult> results);

  // Adds results after the ones in the file and returns the history as read back from the file.
  // Throws ConnectionHistoryStoreError when the write fails.
  QCoro::Task<std::vector<ConnectionTestResult>> append(std::vector<ConnectionTestResult> results);

  // Deletes the file. Throws ConnectionHistoryStoreError when the deletion fails.
  QCoro::Task<void> clear();

 private:
  QCoro::Task<void> saveInChain(std::vector<ConnectionTestResult> results);
  QCoro::Task<std::vector<ConnectionTestResult>> appendInChain(
      std::vector<ConnectionTestResult> results);
  QCoro::Task<void> clearInChain();

  std::filesystem::path folder_;
  std::size_t maxEntries_;
  ChainedFileWriter writer_;
};

}  // namespace lanternwick

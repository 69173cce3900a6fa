#pragma once

#include "app/core/store_file.h"
#include "app/features/path_monitor/path_run.h"

#include <QCoroTask>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// Runs handed to a save: finished runs never change again, so they are shared rather than copied
// on the caller's thread (ten day-long runs took tens of milliseconds to copy there).
using SharedPathRuns = std::vector<std::shared_ptr<const PathRun>>;

class PathRunStore {
 public:
  virtual ~PathRunStore() = default;
  virtual QCoro::Task<std::vector<PathRun>> load() = 0;
  // True when written. Never fails to its caller. The runs must not change while it runs.
  virtual QCoro::Task<bool> save(SharedPathRuns runs) = 0;
};

// The file's text for a list of runs, as `FilePathRunStore::encodeWithin` writes it, made
// without encoding a finished run again: a finished run never changes, so what the text of its
// folded form and of each of its minutes is, and how long, is learnt once and kept for the next
// call, and shrinking to the cap works on those lengths. The running run is encoded anew at
// every call, list by list rather than as one JSON tree. Not thread-safe: one caller at a time
// (the store's save chain).
class PathRunFileEncoder {
 public:
  PathRunFileEncoder();
  ~PathRunFileEncoder();
  PathRunFileEncoder(const PathRunFileEncoder&) = delete;
  PathRunFileEncoder& operator=(const PathRunFileEncoder&) = delete;

  std::string encode(const SharedPathRuns& runs, std::size_t cap);
  // The finished runs it knows (those of the last call), and how many it has encoded in all.
  std::size_t knownRuns() const;
  std::size_t preparedRuns() const { return prepared_; }

  struct Entry;

 private:
  std::vector<std::unique_ptr<Entry>> entries_;
  std::size_t prepared_ = 0;
};

// A run's text as `run.toJson().dump()` gives it, made list by list: a day-long run's JSON tree
// is tens of megabytes, its text a few.
std::string encodePathRunText(const PathRun& run);

// "path-runs.json" in the application-support folder: the last ten runs, oldest first. Reading,
// encoding and writing run on worker threads; the callers hand over runs that no longer change, and
// results come back on the caller's thread. Saves are chained: never two at once, in call order.
// A file that is not a list of runs is kept aside before a save replaces it; anything but a
// regular file at the name (a folder, a link) reads as no runs and is left as it is, the saves
// failing.
class FilePathRunStore final : public PathRunStore {
 public:
  static constexpr std::size_t kMaxRuns = 10;
  static constexpr std::size_t kReadCap = 8 * 1024 * 1024;
  static constexpr const char* kFileName = "path-runs.json";

  explicit FilePathRunStore(std::filesystem::path appSupportDirectory,
                            std::size_t readCap = kReadCap);

  QCoro::Task<std::vector<PathRun>> load() override;
  QCoro::Task<bool> save(SharedPathRuns runs) override;
  // The same for runs the caller holds by value.
  QCoro::Task<bool> save(std::vector<PathRun> runs);

  const std::filesystem::path& path() const { return file_->path(); }
  // Why the last load found no runs to read (none when it read the file whole).
  std::optional<ReadFailure> lastReadFailure() const { return lastReadFailure_; }
  // Whether `text` is a file of runs (each run that cannot be read is skipped alone).
  static bool readsWhole(const std::string& text);

  // The file's text for these runs (the last ten), shrunk until the reader takes it whole:
  // finished runs' raw samples are folded into minute buckets first (each hop keeping the
  // figures of its last hour), then their end-to-end samples go, then the oldest minutes of
  // every finished run's buckets, the same share of each, so that all ten runs stay; only then
  // the oldest finished runs, then the running run's older samples. Pure; thread-safe.
  static std::string encodeWithin(std::vector<PathRun> runs, std::size_t cap);

 private:
  struct Inspection {
    std::vector<PathRun> runs;
    std::optional<ReadFailure> failure;  // none: the file was read whole
    std::size_t fingerprint = 0;         // of the text, when it was read whole
  };
  static Inspection inspect(const std::filesystem::path& file, std::size_t readCap);
  // A cheap mark of a text: its size and hash, so that the save's check before it replaces the
  // file need not decode again (a day-long run's JSON tree is tens of megabytes) a file that
  // holds exactly what was last read whole or written.
  static std::size_t fingerprintOf(std::string_view text);

  std::size_t readCap_;
  // Of the text last read whole or written; 0 for none. Set on the caller's thread, read by the
  // write's check on a worker.
  std::shared_ptr<std::atomic<std::size_t>> known_ = std::make_shared<std::atomic<std::size_t>>(0);
  // Shared with a save still running when the store goes.
  std::shared_ptr<StoreFile> file_;
  std::optional<ReadFailure> lastReadFailure_;
  // Used by one save at a time, on a worker; shared so that a save still running when the store
  // goes keeps it.
  std::shared_ptr<PathRunFileEncoder> encoder_ = std::make_shared<PathRunFileEncoder>();
};

}  // namespace lanternwick

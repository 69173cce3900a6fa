#pragma once

#include "app/core/chained_file_writer.h"
#include "app/features/path_monitor/path_run.h"

#include <QCoroTask>

#include <cstddef>
#include <filesystem>
#include <memory>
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

  const std::filesystem::path& path() const { return writer_.target(); }

  // The file's text for these runs (the last ten), shrunk until the reader takes it whole:
  // finished runs' raw samples are folded into minute buckets first (each hop keeping the
  // figures of its last hour), then their end-to-end samples go, then the oldest minutes of
  // every finished run's buckets, the same share of each, so that all ten runs stay; only then
  // the oldest finished runs, then the running run's older samples. Pure; thread-safe.
  static std::string encodeWithin(std::vector<PathRun> runs, std::size_t cap);

 private:
  struct Inspection {
    std::vector<PathRun> runs;
    bool damaged = false;  // there is a file, and it cannot be read as a list of runs
  };
  static Inspection inspect(const std::filesystem::path& file, std::size_t readCap);

  std::size_t readCap_;
  ChainedFileWriter writer_;
  // Used by one save at a time, on a worker; shared so that a save still running when the store
  // goes keeps it.
  std::shared_ptr<PathRunFileEncoder> encoder_ = std::make_shared<PathRunFileEncoder>();
  bool inspected_ = false;
  bool damaged_ = false;
};

}  // namespace lanternwick

#pragma once

#include "app/core/store_file.h"
#include "app/features/monitoring/monitor_models.h"

#include <QCoroTask>

#include <filesystem>
#include <memory>

namespace lanternwick {

class MonitorStateStore {
 public:
  virtual ~MonitorStateStore() = default;
  virtual QCoro::Task<MonitorState> load() = 0;
  // Never fails the caller.
  virtual QCoro::Task<void> save(MonitorState state) = 0;
};

// "monitor_state.json": {"lastRunAt", "attempts": the last 500 records}. Writes are atomic and
// chained; a record that cannot be read is dropped alone, the rest of the file is kept. A file
// that is not whole gives what can be read of it and is kept aside before the next save replaces
// it.
class FileMonitorStateStore final : public MonitorStateStore {
 public:
  explicit FileMonitorStateStore(std::filesystem::path folder);
  QCoro::Task<MonitorState> load() override;
  QCoro::Task<void> save(MonitorState state) override;

  static std::string encode(const MonitorState& state);
  static MonitorState decode(const Json& top);
  // Whether the store reads `text` whole: a JSON object whose every record reads.
  static bool readsWhole(const std::string& text);

 private:
  // Shared with the saves under way, so a save still running when the store goes finishes on a
  // live file.
  std::shared_ptr<StoreFile> file_;
};

}  // namespace lanternwick

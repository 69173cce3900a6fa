#pragma once

#include "app/core/store_file.h"
#include "app/features/monitoring/live_incident.h"

#include <QCoroTask>

#include <filesystem>
#include <memory>
#include <vector>

namespace lanternwick {

struct LiveIncidentHistory {
  std::vector<LiveIncident> incidents;  // oldest first
  bool includeActivity = false;
};

class LiveIncidentStore {
 public:
  virtual ~LiveIncidentStore() = default;
  virtual QCoro::Task<LiveIncidentHistory> load() = 0;
  // Throws std::runtime_error when the history cannot be written.
  virtual QCoro::Task<void> save(std::vector<LiveIncident> incidents, bool includeActivity) = 0;
};

// "live-incidents.json": {"incidents": [...newest 100, oldest first], "includeActivity"}, kept
// under 512000 bytes by dropping the oldest incidents. Writes are atomic and chained. A file that
// is not whole gives what can be read and is kept aside before the next save replaces it.
class FileLiveIncidentStore final : public LiveIncidentStore {
 public:
  static constexpr std::size_t kMaxBytes = 512000;
  static constexpr std::size_t kMaxIncidents = 100;

  explicit FileLiveIncidentStore(std::filesystem::path folder);
  QCoro::Task<LiveIncidentHistory> load() override;
  QCoro::Task<void> save(std::vector<LiveIncident> incidents, bool includeActivity) override;

  // The text that a save writes (throws when one incident alone is over the limit).
  static std::string encode(std::vector<LiveIncident> incidents, bool includeActivity);
  static LiveIncidentHistory decode(const Json& top);
  // Whether the file's text is whole: every incident in it can be read.
  static bool readsWhole(const std::string& text);

 private:
  // Shared with the saves under way, so a save still running when the store goes finishes on a
  // live file.
  std::shared_ptr<StoreFile> file_;
};

}  // namespace lanternwick

#pragma once

#include "app/core/clock.h"
#include "app/core/store_file.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/monitoring/incident_models.h"

#include <QCoroTask>

#include <filesystem>
#include <memory>

namespace lanternwick {

class IncidentStore {
 public:
  virtual ~IncidentStore() = default;
  virtual QCoro::Task<std::vector<Incident>> load() = 0;
  virtual QCoro::Task<void> save(std::vector<Incident> incidents) = 0;
};

// "incidents.json": an array of the newest incidents, oldest first. The controller saves after
// every change without waiting, so the writes are chained (never interleaved) and atomic. An
// entry that cannot be read is left out alone, and a file that is not whole (cut, a bad byte,
// oversized, a link or anything but a plain file) gives what can be read and is kept aside
// before the next save replaces it. A save never writes more than a load reads: the oldest
// incidents are left out first, and a file past the cap (from an older version) gives its newest
// incidents.
class FileIncidentStore final : public IncidentStore {
 public:
  FileIncidentStore(std::filesystem::path folder, std::size_t limit, const Clock& clock);
  QCoro::Task<std::vector<Incident>> load() override;
  QCoro::Task<void> save(std::vector<Incident> incidents) override;

  // The newest incidents (at most the limit) that fit in what the reader reads; an incident
  // that alone does not fit gives up its oldest samples first.
  std::string encode(const std::vector<Incident>& incidents) const;
  std::string encodeWithin(const std::vector<Incident>& incidents, std::size_t cap) const;
  static std::vector<Incident> decode(const Json& top, const DateTime& readAt);
  // Whether the file's text is whole: a list of objects.
  static bool readsWhole(const std::string& text);

  static constexpr std::size_t kMaxBytes = kDefaultStoreFileCap;

 private:
  std::size_t limit_;
  const Clock& clock_;
  // Shared with the saves under way, so a save still running when the store goes finishes on a
  // live file.
  std::shared_ptr<StoreFile> file_;
};

}  // namespace lanternwick

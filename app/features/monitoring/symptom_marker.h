#pragma once

#include "app/core/clock.h"
#include "app/core/store_file.h"
#include "app/features/monitoring/incident_models.h"

#include <QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>

namespace lanternwick {

// The moment the user felt the connection misbehave, with up to five measurements of the
// quarter of an hour before it.
struct SymptomMarker {
  static constexpr std::size_t kMaxEntries = 5;

  DateTime at;
  std::vector<Json> preceding;  // measurement entries, oldest first

  static SymptomMarker capture(const DateTime& now,
                               const std::vector<std::shared_ptr<const Incident>>& incidents,
                               const std::optional<ConnectionTestResult>& newest);
  static Json measurement(const ConnectionTestResult& result);

  std::string direction() const;  // "download", "upload" or "both"
  std::string id() const;
  // The web load test's address on `siteBase`, carrying the direction and the whole marker.
  std::string retestUri(const std::string& siteBase) const;
  Json toJson() const;
  // None unless the map is a valid marker of the last 24 hours.
  static std::optional<SymptomMarker> fromJson(const Json& value, const DateTime& now);
};

class SymptomMarkerStore {
 public:
  virtual ~SymptomMarkerStore() = default;
  virtual QCoro::Task<std::optional<SymptomMarker>> load() = 0;
  virtual QCoro::Task<bool> save(std::optional<SymptomMarker> marker) = 0;
};

// "symptom-marker.json": the one marker, written atomically with chained saves; nothing saved
// deletes the file.
class FileSymptomMarkerStore final : public SymptomMarkerStore {
 public:
  static constexpr std::size_t kMaxBytes = 16000;
  FileSymptomMarkerStore(std::filesystem::path folder, const Clock& clock);
  QCoro::Task<std::optional<SymptomMarker>> load() override;
  QCoro::Task<bool> save(std::optional<SymptomMarker> marker) override;

 private:
  const Clock& clock_;
  // Shared with the saves under way, so a save still running when the store goes finishes on a
  // live file.
  std::shared_ptr<StoreFile> file_;
};

}  // namespace lanternwick

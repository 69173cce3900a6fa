#include "app/features/monitoring/live_incident_store.h"

#include "app/core/json_fields.h"
#include "app/core/private_folder.h"

#include <stdexcept>

namespace lanternwick {

FileLiveIncidentStore::FileLiveIncidentStore(std::filesystem::path folder)
    : path_(folder / "live-incidents.json"), writer_(std::make_shared<ChainedFileWriter>(path_)) {}

std::string FileLiveIncidentStore::encode(std::vector<LiveIncident> incidents,
                                          bool includeActivity) {
  if (incidents.size() > kMaxIncidents) {
    incidents.erase(incidents.begin(),
                    incidents.end() - static_cast<std::ptrdiff_t>(kMaxIncidents));
  }
  while (true) {
    Json top = Json::object();
    Json list = Json::array();
    for (const auto& incident : incidents) list.push_back(incident.toJson());
    top["incidents"] = std::move(list);
    top["includeActivity"] = includeActivity;
    std::string text = top.dump();
    if (text.size() <= kMaxBytes) return text;
    if (incidents.size() <= 1) throw std::runtime_error("A live incident exceeds its storage limit");
    incidents.erase(incidents.begin());
  }
}

LiveIncidentHistory FileLiveIncidentStore::decode(const Json& top) {
  LiveIncidentHistory history;
  if (!top.is_object()) return history;
  history.includeActivity = json_fields::optBool(top, "includeActivity").value_or(false);
  if (const Json* list = json_fields::optArray(top, "incidents")) {
    std::size_t read = 0;
    for (const auto& entry : *list) {
      if (++read > kMaxIncidents) break;
      // A damaged incident is skipped alone.
      if (auto incident = LiveIncident::fromJson(entry)) {
        history.incidents.push_back(std::move(*incident));
      }
    }
  }
  return history;
}

QCoro::Task<LiveIncidentHistory> FileLiveIncidentStore::load() {
  const auto top = readJsonFileTolerant(path_, kMaxBytes);
  if (!top) co_return LiveIncidentHistory{};
  co_return decode(*top);
}

QCoro::Task<void> FileLiveIncidentStore::save(std::vector<LiveIncident> incidents,
                                              bool includeActivity) {
  std::string text = encode(std::move(incidents), includeActivity);
  ensurePrivateFolder(path_.parent_path());
  const std::shared_ptr<ChainedFileWriter> writer = writer_;
  auto write = writer->write(std::move(text));
  const FileWriteOutcome outcome = co_await std::move(write);
  if (!outcome) throw std::runtime_error(outcome.error);
}

}  // namespace lanternwick

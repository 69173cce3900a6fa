/*
 * Keeps the live incident history in one JSON file and reads back as much of it as it can. A save
 * first turns the list into text that fits the count and byte limits, then gives that text to the
 * shared StoreFile. A load parses the whole text, or failing that scans it for entries that
 * survived, and both ways end in decode. StoreFile is also handed readsWhole, so that check has to
 * stay in step with what decode accepts.
 */
#include "app/features/monitoring/live_incident_store.h"

#include "app/core/file_ops.h"
#include "app/core/json_fields.h"
#include "app/core/json_salvage.h"
#include "app/core/private_folder.h"

#include <stdexcept>

namespace lanternwick {

FileLiveIncidentStore::FileLiveIncidentStore(std::filesystem::path folder)
    : file_(std::make_shared<StoreFile>(folder / "live-incidents.json",
                                        &FileLiveIncidentStore::readsWhole, kMaxBytes)) {}

std::string FileLiveIncidentStore::encode(std::vector<LiveIncident> incidents,
                                          bool includeActivity) {
  // The list is oldest first, so the surplus goes from the front: of 103 incidents the first 3 are
  // erased.
  if (incidents.size() > kMaxIncidents) {
    incidents.erase(incidents.begin(),
                    incidents.end() - static_cast<std::ptrdiff_t>(kMaxIncidents));
  }
  // Each pass builds the text anew, so the limit is held against the real size. Every pass that
  // fails drops one incident, which ends the loop, and the newest one is never dropped to make
  // room: alone and too large, it throws.
  while (true) {
    Json top = Json::object();
    Json list = Json::array();
    for (const auto& incident : incidents) list.push_back(incident.toJson());
    top["incidents"] = std::move(list);
    top["includeActivity"] = includeActivity;
    std::string text = top.dump();
    if (text.size() <= kMaxBytes) return text;
    if (incidents.size() <= 1)
      throw std::runtime_error("A live incident exceeds its storage limit");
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
      // Counts entries looked at, not incidents kept, so damaged entries use up the limit too.
      if (++read > kMaxIncidents) break;
      // A damaged incident is skipped alone.
      if (auto incident = LiveIncident::fromJson(entry)) {
        history.incidents.push_back(std::move(*incident));
      }
    }
  }
  return history;
}

bool FileLiveIncidentStore::readsWhole(const std::string& text) {
  const auto top = parseJsonTolerant(text);
  if (!top || !top->is_object()) return false;
  const auto list = top->find("incidents");
  // A missing list loses nothing when read, unlike one over the limit, which decode would cut.
  if (list == top->end()) return true;
  if (!list->is_array() || list->size() > kMaxIncidents) return false;
  for (const auto& entry : *list) {
    if (!LiveIncident::fromJson(entry)) return false;
  }
  return true;
}

QCoro::Task<LiveIncidentHistory> FileLiveIncidentStore::load() {
  const auto read = file_->readBytes();
  if (!read) co_return LiveIncidentHistory{};
  if (const auto top = parseJsonTolerant(*read)) co_return decode(*top);
  // What is whole of a file that lost its end or holds a bad byte; the next save keeps the file
  // aside before it writes.
  const auto file = scanJsonObjectWithList(*read, "incidents");
  if (!file) co_return LiveIncidentHistory{};
  Json top = file->members;
  Json list = Json::array();
  for (const auto slice : file->list) {
    // Each slice is parsed alone, so one broken entry does not cost the others.
    if (auto entry = parseJsonTolerant(std::string(slice))) list.push_back(std::move(*entry));
  }
  top["incidents"] = std::move(list);
  co_return decode(top);
}

QCoro::Task<void> FileLiveIncidentStore::save(std::vector<LiveIncident> incidents,
                                              bool includeActivity) {
  // Encoding comes before the write, so an incident over the limit throws with the file untouched.
  std::string text = encode(std::move(incidents), includeActivity);
  const std::shared_ptr<StoreFile> file = file_;
  auto write = file->write(std::move(text));
  const FileWriteOutcome outcome = co_await std::move(write);
  if (!outcome) throw std::runtime_error(outcome.error);
}

}  // namespace lanternwick

/*
 * Keeps the monitor's last run time and its recent check records in one JSON file. Saving encodes
 * the newest records and passes the text to the shared StoreFile; loading parses the text or
 * salvages an object from it, and decode then sorts out the single records. StoreFile receives
 * readsWhole as its test of an undamaged file, so it must refuse whatever decode would drop from
 * the list.
 */
#include "app/features/monitoring/monitor_state_store.h"

#include "app/core/json_fields.h"
#include "app/core/json_salvage.h"

namespace lanternwick {

FileMonitorStateStore::FileMonitorStateStore(std::filesystem::path folder)
    : file_(std::make_shared<StoreFile>(folder / "monitor_state.json",
                                        &FileMonitorStateStore::readsWhole)) {}

std::string FileMonitorStateStore::encode(const MonitorState& state) {
  Json top = Json::object();
  top["lastRunAt"] =
      state.lastRunAt ? Json(formatIso8601(state.lastRunAt->toLocal())) : Json(nullptr);
  Json attempts = Json::array();
  // With 503 attempts the first 3 are skipped, so the newest 500 are written.
  const std::size_t skip = state.attempts.size() > MonitorState::kMaxAttempts
                               ? state.attempts.size() - MonitorState::kMaxAttempts
                               : 0;
  for (std::size_t i = skip; i < state.attempts.size(); ++i) {
    attempts.push_back(state.attempts[i].toJson());
  }
  top["attempts"] = std::move(attempts);
  return top.dump();
}

MonitorState FileMonitorStateStore::decode(const Json& top) {
  MonitorState state;
  if (!top.is_object()) return state;
  if (const auto text = json_fields::optString(top, "lastRunAt")) {
    if (const auto parsed = parseIso8601(*text)) state.lastRunAt = parsed->toLocal();
  }
  if (const Json* attempts = json_fields::optArray(top, "attempts")) {
    for (const auto& entry : *attempts) {
      if (auto record = MonitorCheckRecord::fromJson(entry)) state.attempts.push_back(*record);
    }
  }
  // Trimmed after the unreadable records are gone, so they take no place from readable ones, and
  // the newest stay.
  if (state.attempts.size() > MonitorState::kMaxAttempts) {
    state.attempts.erase(
        state.attempts.begin(),
        state.attempts.end() - static_cast<std::ptrdiff_t>(MonitorState::kMaxAttempts));
  }
  return state;
}

bool FileMonitorStateStore::readsWhole(const std::string& text) {
  const auto top = parseJsonTolerant(text);
  if (!top || !top->is_object()) return false;
  const Json* attempts = json_fields::optArray(*top, "attempts");
  // No array was found: a file without the member is still whole, one that holds something else
  // under that name is not.
  if (!attempts) return !top->contains("attempts");
  if (attempts->size() > MonitorState::kMaxAttempts) return false;
  for (const auto& entry : *attempts) {
    if (!MonitorCheckRecord::fromJson(entry)) return false;
  }
  return true;
}

QCoro::Task<MonitorState> FileMonitorStateStore::load() {
  const auto bytes = file_->readBytes();
  // Missing, unreadable or too large: nothing to show, and the next save keeps the file aside.
  if (!bytes) co_return MonitorState{};
  // Text that parses to something other than an object falls through to the salvage as well.
  if (const auto top = parseJsonTolerant(*bytes); top && top->is_object()) co_return decode(*top);
  if (const auto salvaged = salvageJsonObject(*bytes)) co_return decode(*salvaged);
  co_return MonitorState{};
}

QCoro::Task<void> FileMonitorStateStore::save(MonitorState state) {
  const std::shared_ptr<StoreFile> file = file_;
  // The text is made before the wait, and the local `file` keeps the target alive, so nothing of
  // the store itself is needed afterwards.
  auto write = file->write(encode(state));
  co_await std::move(write);  // a failed write is dropped; the next save tries again
}

}  // namespace lanternwick

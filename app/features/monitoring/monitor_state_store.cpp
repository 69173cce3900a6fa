#include "app/features/monitoring/monitor_state_store.h"

#include "app/core/json_fields.h"
#include "app/core/private_folder.h"

namespace lanternwick {

FileMonitorStateStore::FileMonitorStateStore(std::filesystem::path folder)
    : path_(folder / "monitor_state.json"), writer_(std::make_shared<ChainedFileWriter>(path_)) {}

std::string FileMonitorStateStore::encode(const MonitorState& state) {
  Json top = Json::object();
  top["lastRunAt"] =
      state.lastRunAt ? Json(formatIso8601(state.lastRunAt->toLocal())) : Json(nullptr);
  Json attempts = Json::array();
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
  if (state.attempts.size() > MonitorState::kMaxAttempts) {
    state.attempts.erase(state.attempts.begin(),
                         state.attempts.end() -
                             static_cast<std::ptrdiff_t>(MonitorState::kMaxAttempts));
  }
  return state;
}

QCoro::Task<MonitorState> FileMonitorStateStore::load() {
  const auto top = readJsonObjectFileTolerant(path_);
  if (!top) co_return MonitorState{};
  co_return decode(*top);
}

QCoro::Task<void> FileMonitorStateStore::save(MonitorState state) {
  ensurePrivateFolder(path_.parent_path());
  const std::shared_ptr<ChainedFileWriter> writer = writer_;
  auto write = writer->write(encode(state));
  co_await std::move(write);  // a failed write is dropped; the next save tries again
}

}  // namespace lanternwick

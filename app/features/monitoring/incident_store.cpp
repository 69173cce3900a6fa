#include "app/features/monitoring/incident_store.h"

#include "app/core/private_folder.h"

namespace lanternwick {

FileIncidentStore::FileIncidentStore(std::filesystem::path folder, std::size_t limit,
                                     const Clock& clock)
    : path_(folder / "incidents.json"),
      limit_(limit),
      clock_(clock),
      writer_(std::make_shared<ChainedFileWriter>(path_)) {}

std::string FileIncidentStore::encode(const std::vector<Incident>& incidents) const {
  Json list = Json::array();
  const std::size_t from = incidents.size() > limit_ ? incidents.size() - limit_ : 0;
  for (std::size_t i = from; i < incidents.size(); ++i) list.push_back(incidents[i].toJson());
  return list.dump();
}

std::vector<Incident> FileIncidentStore::decode(const Json& top, const DateTime& readAt) {
  std::vector<Incident> incidents;
  if (!top.is_array()) return incidents;
  for (const auto& entry : top) {
    if (!entry.is_object()) continue;
    try {
      incidents.push_back(Incident::fromJson(entry, readAt));
    } catch (...) {
      // This entry alone is left out.
    }
  }
  return incidents;
}

QCoro::Task<std::vector<Incident>> FileIncidentStore::load() {
  const auto top = readJsonFileTolerant(path_);
  if (!top) co_return std::vector<Incident>{};
  co_return decode(*top, DateTime::local(clock_.now()));
}

QCoro::Task<void> FileIncidentStore::save(std::vector<Incident> incidents) {
  try {
    std::string text = encode(incidents);
    ensurePrivateFolder(path_.parent_path());
    const std::shared_ptr<ChainedFileWriter> writer = writer_;
    auto write = writer->write(std::move(text));
    co_await std::move(write);  // failures are swallowed: the next save writes everything again
  } catch (...) {
  }
}

}  // namespace lanternwick

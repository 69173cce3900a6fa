#include "app/features/monitoring/incident_store.h"

#include "app/core/file_ops.h"
#include "app/core/json_salvage.h"
#include "app/core/private_folder.h"

#include <QCoroFuture>
#include <QtConcurrent>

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

bool FileIncidentStore::readsWhole(const std::string& text) {
  const auto top = parseJsonTolerant(text);
  if (!top || !top->is_array()) return false;
  for (const auto& entry : *top) {
    if (!entry.is_object()) return false;
  }
  return true;
}

namespace {

std::vector<Incident> readIncidentFile(const std::filesystem::path& path, DateTime readAt) {
  const auto read = readRegularFileBounded(path, FileIncidentStore::kMaxBytes);
  if (!read) return {};
  if (const auto top = parseJsonTolerant(read.bytes)) return FileIncidentStore::decode(*top, readAt);
  // A file that lost its end or holds a bad byte gives the incidents that are whole; the next
  // save keeps the file aside before it writes.
  const auto salvaged = salvageJsonList(read.bytes);
  if (!salvaged) return {};
  return FileIncidentStore::decode(Json(salvaged->elements), readAt);
}

}  // namespace

QCoro::Task<std::vector<Incident>> FileIncidentStore::load() {
  // A hundred incidents with their samples are megabytes of JSON: a worker reads and decodes
  // them, the window keeps drawing.
  auto reading = QtConcurrent::run(&readIncidentFile, path_, DateTime::local(clock_.now()));
  co_return co_await std::move(reading);
}

QCoro::Task<void> FileIncidentStore::save(std::vector<Incident> incidents) {
  try {
    std::string text = encode(incidents);
    ensurePrivateFolder(path_.parent_path());
    const std::shared_ptr<ChainedFileWriter> writer = writer_;
    auto write = writer->writeKeepingAside(std::move(text), &FileIncidentStore::readsWhole,
                                           kMaxBytes);
    co_await std::move(write);  // failures are swallowed: the next save writes everything again
  } catch (...) {
  }
}

}  // namespace lanternwick

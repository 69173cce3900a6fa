#include "app/features/monitoring/incident_store.h"

#include "app/core/file_ops.h"
#include "app/core/future_result.h"
#include "app/core/json_salvage.h"
#include "app/core/list_file_tail.h"
#include "app/core/private_folder.h"
#include "app/core/worker_pool.h"

#include <QCoroFuture>
#include <QDebug>

namespace lanternwick {

FileIncidentStore::FileIncidentStore(std::filesystem::path folder, std::size_t limit,
                                     const Clock& clock)
    : limit_(limit),
      clock_(clock),
      file_(std::make_shared<StoreFile>(folder / "incidents.json", &FileIncidentStore::readsWhole,
                                        kMaxBytes)) {}

namespace {

std::string dumpIncident(const Incident& incident) {
  // Text from outside (an event's message) may hold invalid UTF-8: replaced, never a failed save.
  return incident.toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An incident that alone is over the cap gives up its oldest samples and events, half at a time,
// until it fits; it is marked cut short. Empty when nothing of it fits.
std::string thinnedToFit(Incident incident, std::size_t cap) {
  for (;;) {
    std::string text = dumpIncident(incident);
    if (text.size() <= cap) return text;
    incident.truncated = true;
    auto halve = [](auto& list) {
      list.erase(list.begin(), list.begin() + std::ptrdiff_t((list.size() + 1) / 2));
    };
    if (!incident.contextBefore.empty()) {
      incident.contextBefore.clear();
    } else if (incident.samplesDuring.size() > 1 || incident.systemEvents.size() > 1) {
      if (incident.samplesDuring.size() > 1) halve(incident.samplesDuring);
      if (incident.systemEvents.size() > 1) halve(incident.systemEvents);
    } else if (!incident.systemEvents.empty()) {
      incident.systemEvents.clear();
    } else if (!incident.samplesDuring.empty()) {
      incident.samplesDuring.clear();
    } else {
      return {};
    }
  }
}

}  // namespace

std::string FileIncidentStore::encode(const std::vector<Incident>& incidents) const {
  return encodeWithin(incidents, kMaxBytes);
}

std::string FileIncidentStore::encodeWithin(const std::vector<Incident>& incidents,
                                            std::size_t cap) const {
  // The newest incidents that fit in what the reader reads: a file over the cap would load as
  // nothing at all.
  const std::size_t from = incidents.size() > limit_ ? incidents.size() - limit_ : 0;
  std::vector<std::string> parts;
  std::size_t total = 2;
  for (std::size_t i = incidents.size(); i-- > from;) {
    std::string part = dumpIncident(incidents[i]);
    const std::size_t room = cap - std::min(cap, total + (parts.empty() ? 0 : 1));
    if (part.size() > room) {
      if (!parts.empty()) break;
      part = thinnedToFit(incidents[i], room);
      if (part.empty()) break;
    }
    total += part.size() + (parts.empty() ? 0 : 1);
    parts.push_back(std::move(part));
  }
  const std::size_t kept = parts.size();
  if (kept < incidents.size() - from) {
    qWarning().noquote() << "The incident record is over its size limit: the newest" << kept << "of"
                         << (incidents.size() - from)
                         << "incidents are saved, the older ones are left out.";
  }
  std::string text = "[";
  for (std::size_t i = parts.size(); i-- > 0;) {
    text += parts[i];
    if (i) text += ',';
  }
  text += ']';
  return text;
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
  if (read.status == BoundedReadStatus::tooLarge) {
    // A file past the cap (written by an older version) keeps its newest incidents that fit;
    // the next save keeps the file aside whole before it writes.
    const auto tail = readNewestOfListFile(path, {}, FileIncidentStore::kMaxBytes);
    Json list = Json::array();
    for (const auto slice : tail.list) {
      if (auto entry = parseJsonTolerant(std::string(slice))) list.push_back(std::move(*entry));
    }
    auto incidents = FileIncidentStore::decode(list, readAt);
    qWarning().noquote() << "The incident record is over its size limit: the newest"
                         << incidents.size() << "of" << tail.total << "incidents are read.";
    return incidents;
  }
  if (!read) return {};
  if (const auto top = parseJsonTolerant(read.bytes))
    return FileIncidentStore::decode(*top, readAt);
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
  auto reading = runOnWorker(&readIncidentFile, file_->path(), DateTime::local(clock_.now()));
  co_return co_await takeResult(std::move(reading));
}

QCoro::Task<void> FileIncidentStore::save(std::vector<Incident> incidents) {
  try {
    std::string text = encode(incidents);
    const std::shared_ptr<StoreFile> file = file_;
    auto write = file->write(std::move(text));
    co_await std::move(write);  // failures are swallowed: the next save writes everything again
  } catch (...) {
  }
}

}  // namespace lanternwick

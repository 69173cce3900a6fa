/*
 * Builds a record of the measurements that led up to a moment the user marked, then judges its
 * direction, links it to a web test and keeps it on disk. Capture picks samples from an incident
 * or the newest result and turns each into a JSON entry. Those entries feed the direction, which
 * in turn goes into the saved JSON and the retest link. Reading back validates the whole marker
 * and rebuilds its entries through the same helper that capture uses, so both paths yield the same
 * shape. The file store runs its saves through the file's queue.
 */
#include "app/features/monitoring/symptom_marker.h"

#include "app/core/json_fields.h"
#include "app/core/text.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>

namespace lanternwick {

namespace {

// NaN and infinity are refused along with negative values, so later comparisons and the JSON
// output see ordinary numbers only.
bool markerValid(double value) {
  return std::isfinite(value) && value >= 0;
}

Json markerNumber(double value) {
  return markerValid(value) ? Json(value) : Json(nullptr);
}

// Latency added by load, or null when it cannot be relied on: no samples, or one invalid value
// among the samples, the loaded figure or the baseline. Loaded 80 over idle 20 gives 60, while
// loaded 18 over idle 20 is held at 0 instead of going negative.
Json markerRise(const std::vector<double>& samples, double loaded, double idleBaseline) {
  if (samples.empty()) return nullptr;
  for (const double sample : samples) {
    if (!markerValid(sample)) return nullptr;
  }
  if (!markerValid(loaded) || !markerValid(idleBaseline)) return nullptr;
  return std::max(0.0, loaded - idleBaseline);
}

std::string markerConnection(const std::optional<std::string>& type) {
  std::string lower = type.value_or("");
  lower = text::asciiLower(lower);
  if (lower == "wifi" || lower == "wi-fi") return "wifi";
  if (lower == "ethernet" || lower == "wired") return "ethernet";
  return "unknown";
}

// Fields with no value are written as null instead of being left out, so every entry has the same
// set of keys.
Json markerEntry(const std::string& at, const std::string& connection, const Json& down,
                 const Json& up, const Json& combined, const Json& downloadMbps,
                 const Json& uploadMbps) {
  Json entry = Json::object();
  entry["at"] = at;
  entry["source"] = "native";
  entry["connection"] = connection;
  entry["method"] = nullptr;
  entry["target"] = nullptr;
  entry["conditions"] = nullptr;
  entry["downRise"] = down;
  entry["upRise"] = up;
  entry["combinedRise"] = combined;
  entry["downloadMbps"] = downloadMbps;
  entry["uploadMbps"] = uploadMbps;
  return entry;
}

std::optional<double> markerNumberOf(const Json& entry, const char* key) {
  if (!entry.contains(key) || !entry[key].is_number()) return std::nullopt;
  return entry[key].get<double>();
}

}  // namespace

Json SymptomMarker::measurement(const ConnectionTestResult& r) {
  const Json combined =
      r.loadedLatencyCombinedMs
          ? markerRise(r.loadedCombinedSamplesMs, *r.loadedLatencyCombinedMs, r.idleBaselineMs)
          : Json(nullptr);
  return markerEntry(formatIso8601(r.timestamp.toUtc()), markerConnection(r.context.interfaceType),
                     markerRise(r.loadedDownSamplesMs, r.loadedLatencyDownMs, r.idleBaselineMs),
                     markerRise(r.loadedUpSamplesMs, r.loadedLatencyUpMs, r.idleBaselineMs),
                     combined, markerNumber(r.downloadMbps), markerNumber(r.uploadMbps));
}

SymptomMarker SymptomMarker::capture(const DateTime& now,
                                     const std::vector<std::shared_ptr<const Incident>>& incidents,
                                     const std::optional<ConnectionTestResult>& newest) {
  const DateTime windowStart{now.instant - std::chrono::minutes(15), now.isUtc};
  std::shared_ptr<const Incident> chosen;
  for (const auto& incident : incidents) {
    if (incident->startedAt > now) continue;
    const DateTime end = incident->endedAt.value_or(now);
    if (end < windowStart) continue;
    // Of the incidents touching the window, the one that ended last wins, and an open one counts
    // as ending now. On a tie the later one in the list replaces the earlier.
    if (!chosen || !(end < chosen->endedAt.value_or(now))) chosen = incident;
  }
  std::vector<ConnectionTestResult> candidates;
  // The newest result is used only when no incident was chosen; an incident without samples in the
  // window leaves the marker empty.
  if (chosen) {
    candidates = chosen->allSamples();
  } else if (newest) {
    candidates.push_back(*newest);
  }
  // An incident may be far longer than the window, so its samples are filtered again. Both ends
  // are inclusive: a sample exactly 15 minutes old stays.
  std::erase_if(candidates, [&](const ConnectionTestResult& r) {
    return r.timestamp < windowStart || now < r.timestamp;
  });
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
  // Sorted oldest first, so the surplus is cut from the front: of eight candidates the first three
  // go and the newest five remain.
  if (candidates.size() > kMaxEntries) {
    candidates.erase(candidates.begin(),
                     candidates.end() - static_cast<std::ptrdiff_t>(kMaxEntries));
  }
  SymptomMarker marker;
  marker.at = now;
  for (const auto& result : candidates) marker.preceding.push_back(measurement(result));
  return marker;
}

// Judges by the newest entry alone and names one direction only when the evidence is clear. Rises
// of 60 down, 20 up and 62 combined give "download": 62 is not above 60 + 5, 60 reaches 30, and
// the gap of 40 exceeds 5. Rises of 60 and 57 are too close and give "both".
std::string SymptomMarker::direction() const {
  if (preceding.empty()) return "both";
  const Json& newest = preceding.back();
  const auto d = markerNumberOf(newest, "downRise");
  const auto u = markerNumberOf(newest, "upRise");
  const auto c = markerNumberOf(newest, "combinedRise");
  if (!d || !u) return "both";
  const double s = std::max(*d, *u);
  // A combined rise clearly above the worse single direction means the trouble shows most when
  // both are loaded together.
  if (c && *c > s + 5) return "both";
  if (s < 30) return "both";
  if (std::fabs(*d - *u) <= 5) return "both";
  return *d > *u ? "download" : "upload";
}

std::string SymptomMarker::id() const {
  const auto micros = at.instant.time_since_epoch().count();
  // Rounds down for negative counts too, where plain division would round towards zero: -1 becomes
  // -1, not 0, and -1000 also becomes -1.
  const auto millis = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
  return "marker-" + std::to_string(millis);
}

Json SymptomMarker::toJson() const {
  Json json = Json::object();
  json["version"] = 1;
  json["id"] = id();
  json["at"] = formatIso8601(at.toUtc());
  json["kind"] = "symptom";
  json["baseline"] = preceding.empty() ? Json(nullptr) : preceding.back();
  json["preceding"] = Json(preceding);
  json["direction"] = direction();
  json["retests"] = Json::array();
  json["router"] = "";
  return json;
}

std::string SymptomMarker::retestUri(const std::string& siteBase) const {
  QUrl url(QString::fromStdString(siteBase));
  url.setPath(QStringLiteral("/tools/bufferbloat-load-test"));
  url.setQuery(QStringLiteral("direction=") + QString::fromStdString(direction()));
  // Encoding the JSON keeps its quotes, ampersands and hash signs from being read as URL syntax.
  // The marker travels in the fragment, which browsers do not send to the server; the query
  // carries the direction.
  const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(toJson().dump()));
  return url.toString(QUrl::FullyEncoded).toStdString() + "#marker=" + encoded.toStdString();
}

// Accepts all or nothing: one bad entry rejects the whole marker. The stored id, direction and
// baseline are not read, because they are derived again from the time and the entries.
std::optional<SymptomMarker> SymptomMarker::fromJson(const Json& value, const DateTime& now) {
  if (!value.is_object()) return std::nullopt;
  if (!value.contains("version") || !value["version"].is_number_integer() ||
      value["version"].get<std::int64_t>() != 1) {
    return std::nullopt;
  }
  const auto atText = json_fields::optString(value, "at");
  const auto at = atText ? parseIso8601(*atText) : std::nullopt;
  // A marker from the future is refused, and one exactly 24 hours old still passes.
  if (!at || now < *at || now.instant - at->instant > std::chrono::hours(24)) return std::nullopt;
  const Json* list = json_fields::optArray(value, "preceding");
  if (list == nullptr || list->size() > kMaxEntries) return std::nullopt;
  SymptomMarker marker;
  marker.at = at->toUtc();
  for (const auto& entry : *list) {
    if (!entry.is_object()) return std::nullopt;
    const auto entryAtText = json_fields::optString(entry, "at");
    const auto entryAt = entryAtText ? parseIso8601(*entryAtText) : std::nullopt;
    if (!entryAt || *at < *entryAt) return std::nullopt;
    const auto connection = json_fields::optString(entry, "connection");
    if (!connection ||
        (*connection != "wifi" && *connection != "ethernet" && *connection != "unknown")) {
      return std::nullopt;
    }
    Json numbers[5];
    const char* keys[5] = {"downRise", "upRise", "combinedRise", "downloadMbps", "uploadMbps"};
    for (int i = 0; i < 5; ++i) {
      // A missing number and an explicit null mean the same and both become null; a wrong type or
      // a negative value rejects the marker.
      if (!entry.contains(keys[i]) || entry[keys[i]].is_null()) {
        numbers[i] = nullptr;
        continue;
      }
      if (!entry[keys[i]].is_number() || !markerValid(entry[keys[i]].get<double>())) {
        return std::nullopt;
      }
      numbers[i] = entry[keys[i]];
    }
    marker.preceding.push_back(markerEntry(formatIso8601(entryAt->toUtc()), *connection, numbers[0],
                                           numbers[1], numbers[2], numbers[3], numbers[4]));
  }
  return marker;
}

FileSymptomMarkerStore::FileSymptomMarkerStore(std::filesystem::path folder, const Clock& clock)
    : clock_(clock),
      file_(std::make_shared<StoreFile>(folder / "symptom-marker.json", StoreFile::WholeCheck{},
                                        kMaxBytes)) {}

QCoro::Task<std::optional<SymptomMarker>> FileSymptomMarkerStore::load() {
  // Missing, unreadable, too large or not JSON: none, and the next save keeps it aside.
  const auto json = file_->readJson();
  if (!json) co_return std::nullopt;
  if (json->is_object()) {
    if (auto marker = SymptomMarker::fromJson(*json, DateTime::utc(clock_.now()))) co_return marker;
  }
  // Malformed or too old: removed.
  std::error_code error;
  // The error_code overload does not throw on a filesystem error, so a file that cannot be deleted
  // still yields no marker.
  std::filesystem::remove(file_->path(), error);
  co_return std::nullopt;
}

// Saving no marker deletes the file, and that succeeds even if there was none, since removing a
// missing path is not an error. Otherwise the result tells whether the write went through.
QCoro::Task<bool> FileSymptomMarkerStore::save(std::optional<SymptomMarker> marker) {
  const std::shared_ptr<StoreFile> file = file_;
  auto op = [marker, file]() -> QCoro::Task<bool> {
    if (!marker) {
      std::error_code error;
      std::filesystem::remove(file->path(), error);
      co_return !error;
    }
    auto write = file->writeNow(marker->toJson().dump());
    const FileWriteOutcome outcome = co_await std::move(write);
    co_return outcome.ok;
  };
  auto run = file->queue().run(op);
  co_return co_await std::move(run);
}

}  // namespace lanternwick

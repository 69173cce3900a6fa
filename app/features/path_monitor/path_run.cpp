/*
 * Works out the figures of a path run and carries runs to and from JSON. Raw samples are reduced
 * to counts, extremes, median and jitter; once old, they are folded into minute buckets and their
 * single values are gone, so later merges can only combine the reduced figures. Reading runs from
 * the outside in: the run reads its lists, and each element reads its own fields and any lists of
 * its own. An unreadable element yields none, which passes up through its holders to the run,
 * while a list member that is not an array throws past them.
 */
#include "app/features/path_monitor/path_run.h"

#include "app/core/json_fields.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace lanternwick {
namespace {

using Micros = std::chrono::sys_time<std::chrono::microseconds>;

// Converts to UTC first, so saved text does not depend on the zone the time was held in; the
// readers below normalise to UTC again.
Json pathRunTimeJson(const DateTime& time) {
  return formatIso8601(time.toUtc());
}
Json pathRunOptionalTimeJson(const std::optional<DateTime>& time) {
  return time ? pathRunTimeJson(*time) : Json(nullptr);
}
Json pathRunOptionalDoubleJson(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A time that must be there and parse.
std::optional<DateTime> pathRunRequiredTime(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto parsed = parseIso8601(it->get<std::string>());
  if (!parsed) return std::nullopt;
  return parsed->toUtc();
}

// Null or absent: none; a parsing string: the time; anything else breaks the rule.
bool pathRunOptionalTime(const Json& object, const char* key, std::optional<DateTime>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    out.reset();
    return true;
  }
  // On failure `out` keeps what it held before. The callers return none and drop the half-filled
  // object, so that value is not used.
  if (!it->is_string()) return false;
  auto parsed = parseIso8601(it->get<std::string>());
  if (!parsed) return false;
  out = parsed->toUtc();
  return true;
}

// Null or absent: none; a finite number of at least 0: the value; anything else breaks the rule.
bool pathRunOptionalMs(const Json& object, const char* key, std::optional<double>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    out.reset();
    return true;
  }
  if (!it->is_number()) return false;
  const double value = it->get<double>();
  // Zero passes. Keeping NaN out matters beyond the file format, as it would break the ordering
  // that std::sort needs in HopStats::of.
  if (!std::isfinite(value) || value < 0) return false;
  out = value;
  return true;
}

// Same contract as the optional time and ms readers: null or absent clears `out`, true or false
// sets it, and anything else, such as 1 or "true", is a failure.
bool pathRunOptionalBool(const Json& object, const char* key, std::optional<bool>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    out.reset();
    return true;
  }
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// Does not convert: an absent key, null, a string or a fraction-typed number such as 3.0 gives
// none. Negative integers come through, so callers check the range before they narrow to int.
std::optional<std::int64_t> pathRunInteger(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

// Reads a list member: null or absent is empty; a non-array value throws (the whole file reads
// as empty); an element that does not read makes the holder unreadable (none).
template <typename T>
std::optional<std::vector<T>> pathRunList(const Json& object, const char* key) {
  std::vector<T> items;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return items;
  if (!it->is_array()) throw PathRunShapeError(std::string("\"") + key + "\" is not an array");
  items.reserve(it->size());
  for (const auto& element : *it) {
    if (!element.is_object()) return std::nullopt;
    auto item = T::fromJson(element);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

// Starting from an explicit array makes an empty list come out as [] and not as null, which a
// default-built Json would be.
template <typename T>
Json pathRunListJson(const std::vector<T>& items) {
  Json array = Json::array();
  for (const auto& item : items) array.push_back(item.toJson());
  return array;
}

// `values` must be sorted ascending and not empty: with no values the index n / 2 - 1 would wrap
// around. {10, 20, 40} gives 20; {10, 20, 40, 80} gives (20 + 40) / 2 = 30.
double pathRunMedianOfSorted(const std::vector<double>& values) {
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Rounds down to the whole minute, so 12:34:56.789 becomes 12:34:00. The result is the key by
// which samples and buckets of one minute find each other in compact().
Micros pathRunMinuteStart(Micros at) {
  return std::chrono::floor<std::chrono::minutes>(at);
}

}  // namespace

// ---- statistics ----------------------------------------------------------------------------

HopStats HopStats::of(const std::vector<HopSample>& samples) {
  // A sample without ms is a probe that got no answer: it counts in `sent` but adds no value, so
  // the difference between `sent` and `answered` is the loss. With no answers, the other figures
  // keep their defaults.
  HopStats stats;
  stats.sent = static_cast<int>(samples.size());
  std::vector<double> values;
  for (const auto& sample : samples) {
    if (sample.ms) values.push_back(*sample.ms);
  }
  if (values.empty()) return stats;
  std::sort(values.begin(), values.end());
  stats.answered = static_cast<int>(values.size());
  stats.min = values.front();
  stats.max = values.back();
  stats.median = pathRunMedianOfSorted(values);
  // Jitter is the standard deviation over the answers, divided by n and not by n - 1. For 10, 20
  // and 30 the mean is 20, the squares add up to 200, and the root of 200 / 3 is about 8.16. A
  // single answer has no spread, so jitter stays unset.
  if (values.size() >= 2) {
    double sum = 0;
    for (double v : values) sum += v;
    const double mean = sum / static_cast<double>(values.size());
    double squares = 0;
    for (double v : values) squares += (v - mean) * (v - mean);
    stats.jitter = std::sqrt(squares / static_cast<double>(values.size()));
  }
  return stats;
}

// Combines two reduced sets without their raw values. Counts and extremes come out exact; median
// and jitter are averages weighted by answers, so they are estimates.
HopStats HopStats::merge(const HopStats& a, const HopStats& b) {
  // A side without answers has no figures to weigh, so the other side's are taken whole and just
  // the sent counts add up: 5 sent with 0 answered and 10 sent with 8 answered give 15 sent, 8
  // answered.
  HopStats merged = a.answered == 0 ? b : a;
  merged.sent = a.sent + b.sent;
  if (a.answered == 0 || b.answered == 0) return merged;
  const double na = a.answered;
  const double nb = b.answered;
  merged.answered = a.answered + b.answered;
  merged.min = std::min(*a.min, *b.min);
  merged.max = std::max(*a.max, *b.max);
  // Median 10 over 30 answers and median 40 over 10 answers give (300 + 400) / 40 = 17.5.
  merged.median = (*a.median * na + *b.median * nb) / (na + nb);
  // A side with one answer has no jitter. Then the other side's value stands unweighted, and if
  // neither has one the result has none.
  if (a.jitter && b.jitter) {
    merged.jitter = (*a.jitter * na + *b.jitter * nb) / (na + nb);
  } else {
    merged.jitter = a.jitter ? a.jitter : b.jitter;
  }
  return merged;
}

// Folds samples older than kRawWindow into per-minute buckets, then drops buckets older than
// kBucketWindow. A sample exactly at the cutoff stays raw. The cutoff can fall inside a minute: at
// 12:00:30 a sample from 12:00:10 is folded and one from 12:00:40 stays, to join the same 12:00
// bucket in a later call.
void HopSeries::compact(DateTime now) {
  const Micros cutoff = now.instant - kRawWindow;
  std::vector<HopSample> kept;
  std::vector<Micros> order;
  std::map<Micros, std::vector<HopSample>> groups;
  for (auto& sample : samples) {
    if (sample.at.instant < cutoff) {
      const Micros minute = pathRunMinuteStart(sample.at.instant);
      // Samples of one minute are gathered even when they are not next to each other, and `order`
      // notes each minute once, when it is first met.
      auto [it, inserted] = groups.try_emplace(minute);
      if (inserted) order.push_back(minute);
      it->second.push_back(std::move(sample));
    } else {
      kept.push_back(std::move(sample));
    }
  }
  if (!order.empty()) {
    samples = std::move(kept);
    for (const Micros minute : order) {
      const HopStats folded = HopStats::of(groups[minute]);
      // An exact match works because the starts created here are floored to the minute. Merging is
      // needed for a minute folded in pieces; a second bucket with the same start would split its
      // figures.
      auto existing = std::find_if(buckets.begin(), buckets.end(),
                                   [&](const HopBucket& b) { return b.start.instant == minute; });
      if (existing != buckets.end()) {
        existing->stats = HopStats::merge(existing->stats, folded);
      } else {
        buckets.push_back(HopBucket{DateTime{minute, true}, folded});
      }
    }
    // New buckets are appended in the order their minutes were met, which need not be later than
    // the buckets already there, so time order is restored here.
    std::stable_sort(buckets.begin(), buckets.end(),
                     [](const HopBucket& a, const HopBucket& b) { return a.start < b.start; });
  }
  // Runs even when nothing was folded, so old buckets also expire in a series that gets no new
  // samples. Age is taken from the bucket's start, so the whole minute goes at once.
  const Micros oldest = now.instant - kBucketWindow;
  std::erase_if(buckets, [&](const HopBucket& b) { return b.start.instant < oldest; });
}

// ---- run figures ---------------------------------------------------------------------------

const HopSeries* PathRun::destination() const {
  // A host name never answers a probe; the address it was looked up to does.
  const std::string& probed = address ? *address : target;
  // The first match wins, and null means no hop has that address. The pointer leads into `hops`,
  // so it must not be kept across a change to that vector.
  for (const auto& series : hops) {
    if (series.hop.address && *series.hop.address == probed) return &series;
  }
  return nullptr;
}

// Finds the first hop whose median jumps against the last hop before it that had one. A hop
// without a median is skipped, so a rise behind it is charged to the next hop that has one:
// medians 5, none, 12, 40 at TTL 1 to 4 give 4, since 40 is 28 above 12 and more than 1.5 times
// it.
std::optional<int> PathRun::firstRiseTtl() const {
  std::optional<double> previous;
  for (const auto& series : hops) {
    const auto m = series.recent().median;
    if (!m) continue;
    // The first hop has nothing to be compared with, so a fixed limit decides. If TTL 1 has no
    // median, the next hop with one just becomes the baseline, however slow it is.
    if (!previous && series.hop.ttl <= 1 && *m >= 30.0) return series.hop.ttl;
    // Both tests must hold: 100 to 125 is a step of 25 but less than 1.5 times, and 2 to 6 is
    // threefold but a step of just 4.
    if (previous && *m - *previous >= 20.0 && *m >= 1.5 * *previous) return series.hop.ttl;
    // The baseline moves on at each hop with a median, so a gradual climb such as 10, 25, 40, 55
    // is not reported.
    previous = m;
  }
  return std::nullopt;
}

// ---- JSON ----------------------------------------------------------------------------------

const char* probeTransportName(ProbeTransport transport) {
  // These names are saved in runs and matched by ProtocolSeries::fromJson, so a new transport has
  // to be added in both places. The return after the switch covers a value outside the
  // enumerators.
  switch (transport) {
    case ProbeTransport::icmp:
      return "icmp";
    case ProbeTransport::tcp:
      return "tcp";
    case ProbeTransport::udp:
      return "udp";
  }
  return "icmp";
}

Json HopSample::toJson() const {
  Json json = Json::object();
  json["at"] = pathRunTimeJson(at);
  json["ms"] = pathRunOptionalDoubleJson(ms);
  return json;
}

std::optional<HopSample> HopSample::fromJson(const Json& json) {
  HopSample sample;
  auto at = pathRunRequiredTime(json, "at");
  // An absent or null `ms` is a valid sample of an unanswered probe; a missing time or a negative
  // `ms` is not.
  if (!at || !pathRunOptionalMs(json, "ms", sample.ms)) return std::nullopt;
  sample.at = *at;
  return sample;
}

namespace {

// The statistics keys of a bucket, flat in `json`; also the kept figures of a folded hour.
void pathRunStatsIntoJson(const HopStats& stats, Json& json) {
  json["sent"] = stats.sent;
  json["answered"] = stats.answered;
  json["min"] = pathRunOptionalDoubleJson(stats.min);
  json["median"] = pathRunOptionalDoubleJson(stats.median);
  json["max"] = pathRunOptionalDoubleJson(stats.max);
  json["jitter"] = pathRunOptionalDoubleJson(stats.jitter);
}

std::optional<HopStats> pathRunStatsFromJson(const Json& json) {
  HopStats stats;
  const auto sent = pathRunInteger(json, "sent");
  const auto answered = pathRunInteger(json, "answered");
  // Both counts are required. As `answered` may not exceed `sent`, the upper limit on `sent`
  // bounds them both, which makes the two casts to int below lossless.
  if (!sent || !answered || *sent < 0 || *answered < 0 || *sent < *answered || *sent > INT32_MAX) {
    return std::nullopt;
  }
  stats.sent = static_cast<int>(*sent);
  stats.answered = static_cast<int>(*answered);
  if (!pathRunOptionalMs(json, "min", stats.min) ||
      !pathRunOptionalMs(json, "median", stats.median) ||
      !pathRunOptionalMs(json, "max", stats.max) ||
      !pathRunOptionalMs(json, "jitter", stats.jitter)) {
    return std::nullopt;
  }
  return stats;
}

}  // namespace

Json HopBucket::toJson() const {
  Json json = Json::object();
  json["start"] = pathRunTimeJson(start);
  pathRunStatsIntoJson(stats, json);
  return json;
}

std::optional<HopBucket> HopBucket::fromJson(const Json& json) {
  HopBucket bucket;
  auto start = pathRunRequiredTime(json, "start");
  auto stats = pathRunStatsFromJson(json);
  if (!start || !stats) return std::nullopt;
  bucket.start = *start;
  bucket.stats = *stats;
  return bucket;
}

Json HopSeries::toJson() const {
  Json json = Json::object();
  Json hopJson = Json::object();
  hopJson["ttl"] = hop.ttl;
  hopJson["address"] = hop.address ? Json(*hop.address) : Json(nullptr);
  json["hop"] = std::move(hopJson);
  json["samples"] = pathRunListJson(samples);
  json["buckets"] = pathRunListJson(buckets);
  // The key is left out when there are no folded figures, so its presence tells the reader which
  // source the recent figures have.
  if (foldedRecent) {
    Json recentJson = Json::object();
    pathRunStatsIntoJson(*foldedRecent, recentJson);
    json["recent"] = std::move(recentJson);
  }
  return json;
}

std::optional<HopSeries> HopSeries::fromJson(const Json& json) {
  HopSeries series;
  const auto hopIt = json.find("hop");
  if (hopIt == json.end() || !hopIt->is_object()) return std::nullopt;
  const auto ttl = pathRunInteger(*hopIt, "ttl");
  // The range is checked before the narrowing cast; 0 and 64 are both accepted.
  if (!ttl || *ttl < 0 || *ttl > 64) return std::nullopt;
  series.hop.ttl = static_cast<int>(*ttl);
  const auto addressIt = hopIt->find("address");
  // A hop without an address is valid and stays in the run; destination() passes over it.
  if (addressIt != hopIt->end() && !addressIt->is_null()) {
    if (!addressIt->is_string()) return std::nullopt;
    auto address = addressIt->get<std::string>();
    if (address.size() > 64) return std::nullopt;
    series.hop.address = std::move(address);
  }
  auto samples = pathRunList<HopSample>(json, "samples");
  auto buckets = pathRunList<HopBucket>(json, "buckets");
  if (!samples || !buckets) return std::nullopt;
  series.samples = std::move(*samples);
  series.buckets = std::move(*buckets);
  // Absent or null: the figures are those of the samples.
  if (const auto recentIt = json.find("recent"); recentIt != json.end() && !recentIt->is_null()) {
    // A `recent` that is present but unreadable fails the series; it does not fall back to the
    // samples.
    auto stats = recentIt->is_object() ? pathRunStatsFromJson(*recentIt) : std::nullopt;
    if (!stats) return std::nullopt;
    series.foldedRecent = *stats;
  }
  return series;
}

Json ProtocolSeries::toJson() const {
  Json json = Json::object();
  json["transport"] = probeTransportName(transport);
  json["endpoint"] = endpoint;
  json["samples"] = pathRunListJson(samples);
  return json;
}

std::optional<ProtocolSeries> ProtocolSeries::fromJson(const Json& json) {
  ProtocolSeries series;
  const auto transport = json_fields::optString(json, "transport");
  // An empty optional equals none of the names, so a transport that did not read ends in the last
  // branch like an unknown one.
  if (transport == "icmp") {
    series.transport = ProbeTransport::icmp;
  } else if (transport == "tcp") {
    series.transport = ProbeTransport::tcp;
  } else if (transport == "udp") {
    series.transport = ProbeTransport::udp;
  } else {
    return std::nullopt;
  }
  auto endpoint = json_fields::optString(json, "endpoint");
  if (!endpoint || endpoint->size() > 32) return std::nullopt;
  series.endpoint = std::move(*endpoint);
  auto samples = pathRunList<HopSample>(json, "samples");
  if (!samples) return std::nullopt;
  series.samples = std::move(*samples);
  return series;
}

Json PathConnection::toJson() const {
  Json json = Json::object();
  json["at"] = pathRunTimeJson(at);
  json["type"] = type;
  json["connected"] = connected;
  json["expensive"] = expensive ? Json(*expensive) : Json(nullptr);
  json["constrained"] = constrained ? Json(*constrained) : Json(nullptr);
  return json;
}

std::optional<PathConnection> PathConnection::fromJson(const Json& json) {
  // toJson writes `type` unchecked, but a type not listed here fails on reading and takes the
  // whole run with it, so a new type must be added here too.
  static const std::vector<std::string> kTypes{"wifi", "cellular", "wired",
                                               "vpn",  "other",    "unknown"};
  PathConnection connection;
  auto at = pathRunRequiredTime(json, "at");
  auto type = json_fields::optString(json, "type");
  const auto connectedIt = json.find("connected");
  // The order matters: `type` and the iterator are tested for presence before they are
  // dereferenced.
  if (!at || !type || std::find(kTypes.begin(), kTypes.end(), *type) == kTypes.end() ||
      connectedIt == json.end() || !connectedIt->is_boolean() ||
      !pathRunOptionalBool(json, "expensive", connection.expensive) ||
      !pathRunOptionalBool(json, "constrained", connection.constrained)) {
    return std::nullopt;
  }
  connection.at = *at;
  connection.type = std::move(*type);
  connection.connected = connectedIt->get<bool>();
  return connection;
}

Json PathAnnotation::toJson() const {
  Json json = Json::object();
  json["at"] = pathRunTimeJson(at);
  json["kind"] = kind;
  json["until"] = pathRunOptionalTimeJson(until);
  return json;
}

std::optional<PathAnnotation> PathAnnotation::fromJson(const Json& json) {
  PathAnnotation annotation;
  auto at = pathRunRequiredTime(json, "at");
  auto kind = json_fields::optString(json, "kind");
  // Just the two known kinds are accepted. An annotation without `until` is valid.
  if (!at || !kind || (*kind != kLoad && *kind != kSymptom) ||
      !pathRunOptionalTime(json, "until", annotation.until)) {
    return std::nullopt;
  }
  annotation.at = *at;
  annotation.kind = std::move(*kind);
  return annotation;
}

Json PathRun::toJson() const {
  Json json = Json::object();
  // fromJson accepts no other version, so raising this number alone would make runs saved with 1
  // unreadable.
  json["version"] = 1;
  json["id"] = id;
  json["target"] = target;
  json["address"] = address ? Json(*address) : Json(nullptr);
  json["startedAt"] = pathRunTimeJson(startedAt);
  json["endedAt"] = pathRunOptionalTimeJson(endedAt);
  json["routeChanges"] = routeChanges;
  json["probeMethod"] = probeMethod;
  json["vantage"] = vantage ? Json(*vantage) : Json(nullptr);
  json["connections"] = pathRunListJson(connections);
  json["hops"] = pathRunListJson(hops);
  json["protocols"] = pathRunListJson(protocols);
  json["annotations"] = pathRunListJson(annotations);
  return json;
}

std::optional<PathRun> PathRun::fromJson(const Json& json) {
  PathRun run;
  if (pathRunInteger(json, "version") != 1) return std::nullopt;
  auto id = json_fields::optString(json, "id");
  auto target = json_fields::optString(json, "target");
  auto startedAt = pathRunRequiredTime(json, "startedAt");
  // A missing end is fine, since a run can be saved while it is still active; a bad one is not.
  if (!id || !target || !startedAt || !pathRunOptionalTime(json, "endedAt", run.endedAt)) {
    return std::nullopt;
  }
  run.id = std::move(*id);
  run.target = std::move(*target);
  // Runs saved before the address was kept have none; their hops are compared with the target.
  auto address = json_fields::optString(json, "address");
  if (address && !address->empty() && address->size() <= kMaxAddressLength) {
    run.address = std::move(*address);
  }
  run.startedAt = *startedAt;
  const auto changes = pathRunInteger(json, "routeChanges");
  // From here the scalar fields are forgiving: -1 or 3000000000 becomes 0 and the run is kept, as
  // its samples do not depend on this count.
  run.routeChanges =
      changes && *changes >= 0 && *changes <= INT32_MAX ? static_cast<int>(*changes) : 0;
  auto method = json_fields::optString(json, "probeMethod");
  run.probeMethod =
      method && method->size() <= kMaxProbeMethodLength ? std::move(*method) : kFallbackMethod;
  auto vantage = json_fields::optString(json, "vantage");
  // Other values, such as "vpn", are dropped without failing the run, unlike a connection's type.
  if (vantage == "wifi" || vantage == "cellular" || vantage == "wired") run.vantage = vantage;
  // The lists are strict again: an absent one is empty, but one that is not an array throws
  // PathRunShapeError out of this function, so checking for none does not cover that case.
  auto connections = pathRunList<PathConnection>(json, "connections");
  auto hops = pathRunList<HopSeries>(json, "hops");
  auto protocols = pathRunList<ProtocolSeries>(json, "protocols");
  auto annotations = pathRunList<PathAnnotation>(json, "annotations");
  if (!connections || !hops || !protocols || !annotations) return std::nullopt;
  run.connections = std::move(*connections);
  run.hops = std::move(*hops);
  run.protocols = std::move(*protocols);
  run.annotations = std::move(*annotations);
  return run;
}

}  // namespace lanternwick

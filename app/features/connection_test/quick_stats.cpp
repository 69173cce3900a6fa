/*
 * Copies the headline figures out of a full test result and moves them to and from JSON as flat
 * members. writeFlat() and readFlat() build their keys with the same helper, so both need the same
 * prefix for the figures to come back. The three readState functions turn a wrong type into a
 * RecordFormatError, which readFlat() and fromJson() let through to their caller.
 */
#include "app/features/connection_test/quick_stats.h"

#include "app/core/json_fields.h"
#include "app/records/bufferbloat_grade.h"
#include "app/records/connection_test_models.h"
#include "app/records/record_format_error.h"

#include <cctype>

namespace lanternwick {
namespace {

using json_fields::present;

// Joins prefix and key in camel case. `key` must not be empty, because front() needs a first
// character. The cast to unsigned char is needed because toupper() is undefined for negative
// values.
std::string prefixed(std::string_view prefix, std::string_view key) {
  if (prefix.empty()) return std::string(key);
  std::string name(prefix);
  name += static_cast<char>(std::toupper(static_cast<unsigned char>(key.front())));
  name += key.substr(1);
  return name;
}

}  // namespace

// The type is checked before get(), so that a wrong type surfaces as a RecordFormatError naming
// the key.
DateTime readStateTime(const Json& object, const char* key, DateTime fallback) {
  const Json* v = present(object, key);
  if (!v) return fallback;
  if (!v->is_string()) throw RecordFormatError(std::string("\"") + key + "\" is not a time");
  auto parsed = parseIso8601(v->get<std::string>());
  if (!parsed) throw RecordFormatError(std::string("\"") + key + "\" is not an ISO-8601 time");
  return *parsed;
}

// Empty text in the file comes back as an empty string, not as nullopt.
std::optional<std::string> readStateText(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw RecordFormatError(std::string("\"") + key + "\" is not text");
  return v->get<std::string>();
}

// Whole numbers and fractions both pass. A stored 0 and a missing member look the same to the
// caller.
double readStateNumber(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (!v) return 0;
  if (!v->is_number()) throw RecordFormatError(std::string("\"") + key + "\" is not a number");
  return v->get<double>();
}

QuickStats QuickStats::fromConnectionTest(const ConnectionTestResult& result) {
  QuickStats stats;
  stats.latencyMs = result.idleLatencyMs;
  stats.packetLossPercent = result.packetLossPercent;
  stats.bandwidthMbps = result.downloadMbps;
  stats.uploadMbps = result.uploadMbps;
  stats.jitterMs = result.jitterMs;
  stats.loadedLatencyDownMs = result.loadedLatencyDownMs;
  stats.loadedLatencyUpMs = result.loadedLatencyUpMs;
  // The grade is kept as its label, which compute() of the health score later takes as its input.
  stats.bufferbloatGrade = std::string(bufferbloatGradeLabel(result.bufferbloatGrade()));
  return stats;
}

// Sets only its own eight members, so several sets of figures can share one object under different
// prefixes.
void QuickStats::writeFlat(Json& object, std::string_view prefix) const {
  object[prefixed(prefix, "latencyMs")] = latencyMs;
  object[prefixed(prefix, "packetLossPercent")] = packetLossPercent;
  object[prefixed(prefix, "bandwidthMbps")] = bandwidthMbps;
  object[prefixed(prefix, "uploadMbps")] = uploadMbps;
  object[prefixed(prefix, "jitterMs")] = jitterMs;
  object[prefixed(prefix, "loadedLatencyDownMs")] = loadedLatencyDownMs;
  object[prefixed(prefix, "loadedLatencyUpMs")] = loadedLatencyUpMs;
  // An explicit null also replaces a grade that `object` already held under this key.
  object[prefixed(prefix, "bufferbloatGrade")] =
      bufferbloatGrade ? Json(*bufferbloatGrade) : Json(nullptr);
}

QuickStats QuickStats::readFlat(const Json& object, std::string_view prefix) {
  QuickStats stats;
  // The temporary string from prefixed() lives until the call returns, which keeps the c_str()
  // pointer valid.
  stats.latencyMs = readStateNumber(object, prefixed(prefix, "latencyMs").c_str());
  stats.packetLossPercent = readStateNumber(object, prefixed(prefix, "packetLossPercent").c_str());
  stats.bandwidthMbps = readStateNumber(object, prefixed(prefix, "bandwidthMbps").c_str());
  stats.uploadMbps = readStateNumber(object, prefixed(prefix, "uploadMbps").c_str());
  stats.jitterMs = readStateNumber(object, prefixed(prefix, "jitterMs").c_str());
  stats.loadedLatencyDownMs =
      readStateNumber(object, prefixed(prefix, "loadedLatencyDownMs").c_str());
  stats.loadedLatencyUpMs = readStateNumber(object, prefixed(prefix, "loadedLatencyUpMs").c_str());
  stats.bufferbloatGrade = readStateText(object, prefixed(prefix, "bufferbloatGrade").c_str());
  return stats;
}

Json QuickStatsSample::toJson() const {
  Json json = Json::object();
  json["timestamp"] = formatIso8601(timestamp);
  stats.writeFlat(json, "");
  return json;
}

// An entry of {"latencyMs": 20} gives the time `now`, a latency of 20, zeros for the other figures
// and no grade.
QuickStatsSample QuickStatsSample::fromJson(const Json& value, DateTime now) {
  if (!value.is_object()) throw RecordFormatError("a speed history entry is not an object");
  return QuickStatsSample{readStateTime(value, "timestamp", now), QuickStats::readFlat(value, "")};
}

}  // namespace lanternwick

/*
 * Converts a diagnostics run to JSON and back, scores how much of a run succeeded, and counts the
 * hops in trace output. Enum values are stored under the names given by the two name functions,
 * and the file-local lookups match those names again on reading. The reader helpers answer a
 * missing or mistyped member with an empty result and fromJson picks the default, so one bad
 * member does not cost the rest of the record.
 */
#include "app/features/diagnostics/network_diagnostics.h"

#include "app/core/json_fields.h"
#include "app/core/rounding.h"
#include "app/features/diagnostics/path_trace.h"

#include <algorithm>

namespace lanternwick {
namespace {

// Matches exactly what diagnosticConfidenceLevelName writes; other text, even "High", gives none.
// A new level needs a branch in both functions to survive being stored and read back.
std::optional<DiagnosticConfidenceLevel> diagnosticLevelFromName(const std::string& name) {
  if (name == "high") return DiagnosticConfidenceLevel::high;
  if (name == "medium") return DiagnosticConfidenceLevel::medium;
  if (name == "low") return DiagnosticConfidenceLevel::low;
  return std::nullopt;
}

std::optional<DiagnosticCheckStatus> diagnosticStatusFromName(const std::string& name) {
  if (name == "completed") return DiagnosticCheckStatus::completed;
  if (name == "unavailable") return DiagnosticCheckStatus::unavailable;
  if (name == "failed") return DiagnosticCheckStatus::failed;
  return std::nullopt;
}

// An absent value is written as null, so its key stays in the object. The readers below turn null
// back into none because it is neither a number nor a string.
template <typename T>
Json diagnosticsOptional(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::string diagnosticsText(const Json& json, const char* key) {
  const auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts whole numbers as well as fractions, so a resolutionMs stored as 12 reads as 12.0.
std::optional<double> diagnosticsNumber(const Json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Stricter than diagnosticsNumber: 1500 is accepted, but 1500.0 is a floating-point value in JSON
// and gives none.
std::optional<int> diagnosticsInteger(const Json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}

std::optional<std::string> diagnosticsOptionalText(const Json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string_view diagnosticConfidenceLevelName(DiagnosticConfidenceLevel level) {
  switch (level) {
    case DiagnosticConfidenceLevel::high:
      return "high";
    case DiagnosticConfidenceLevel::medium:
      return "medium";
    case DiagnosticConfidenceLevel::low:
      // Low shares the final return, which also names a value outside the enum.
      break;
  }
  return "low";
}

std::string_view diagnosticCheckStatusName(DiagnosticCheckStatus status) {
  switch (status) {
    case DiagnosticCheckStatus::completed:
      return "completed";
    case DiagnosticCheckStatus::unavailable:
      return "unavailable";
    case DiagnosticCheckStatus::failed:
      break;
  }
  return "failed";
}

Json NetworkDiagnostics::toJson() const {
  Json resolvers = Json::array();
  for (const auto& r : dnsResolverResults) {
    resolvers.push_back({{"resolverName", r.resolverName},
                         {"resolverAddress", r.resolverAddress},
                         {"resolutionMs", r.resolutionMs},
                         {"success", r.success}});
  }
  Json rows = Json::array();
  for (const auto& c : checks) {
    rows.push_back({{"id", c.id},
                    {"label", c.label},
                    {"status", std::string(diagnosticCheckStatusName(c.status))},
                    {"message", c.message}});
  }
  return Json{{"timestamp", formatIso8601(timestamp)},
              {"dnsResolutionMs", diagnosticsOptional(dnsResolutionMs)},
              {"hopCount", diagnosticsOptional(hopCount)},
              {"mtuBytes", diagnosticsOptional(mtuBytes)},
              {"defaultGateway", diagnosticsOptional(defaultGateway)},
              {"activeInterface", diagnosticsOptional(activeInterface)},
              {"dnsResolverResults", std::move(resolvers)},
              {"confidence",
               {{"level", std::string(diagnosticConfidenceLevelName(confidence.level))},
                {"score", confidence.score},
                {"reason", confidence.reason},
                {"sampleCount", confidence.sampleCount}}},
              {"checks", std::move(rows)}};
}

std::optional<NetworkDiagnostics> NetworkDiagnostics::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  NetworkDiagnostics d;
  // An unreadable timestamp keeps the default DateTime, and the other members are still read.
  if (auto at = parseIso8601(diagnosticsText(json, "timestamp"))) d.timestamp = *at;
  d.dnsResolutionMs = diagnosticsNumber(json, "dnsResolutionMs");
  d.hopCount = diagnosticsInteger(json, "hopCount");
  d.mtuBytes = diagnosticsInteger(json, "mtuBytes");
  d.defaultGateway = diagnosticsOptionalText(json, "defaultGateway");
  d.activeInterface = diagnosticsOptionalText(json, "activeInterface");
  if (const auto it = json.find("dnsResolverResults"); it != json.end() && it->is_array()) {
    for (const auto& r : *it) {
      // Drops only the entry that is not an object, so the list can come back shorter than it was
      // stored.
      if (!r.is_object()) continue;
      // Only a JSON true counts as success; 1 or "true" reads as false.
      const auto success = r.find("success");
      d.dnsResolverResults.push_back(
          {diagnosticsText(r, "resolverName"), diagnosticsText(r, "resolverAddress"),
           diagnosticsNumber(r, "resolutionMs").value_or(0),
           success != r.end() && success->is_boolean() && success->get<bool>()});
    }
  }
  if (const auto it = json.find("confidence"); it != json.end() && it->is_object()) {
    d.confidence.level = diagnosticLevelFromName(diagnosticsText(*it, "level"))
                             .value_or(DiagnosticConfidenceLevel::low);
    d.confidence.score = diagnosticsInteger(*it, "score").value_or(0);
    d.confidence.reason = diagnosticsText(*it, "reason");
    d.confidence.sampleCount = diagnosticsInteger(*it, "sampleCount").value_or(0);
  }
  // A status name that is not recognised becomes unavailable rather than failed, so damaged data
  // does not claim that a check ran.
  if (const auto it = json.find("checks"); it != json.end() && it->is_array()) {
    for (const auto& c : *it) {
      if (!c.is_object()) continue;
      d.checks.push_back({diagnosticsText(c, "id"), diagnosticsText(c, "label"),
                          diagnosticStatusFromName(diagnosticsText(c, "status"))
                              .value_or(DiagnosticCheckStatus::unavailable),
                          diagnosticsText(c, "message")});
    }
  }
  return d;
}

// Each value is worth a seventh of 100, rounded: 6 values give 86 (high), 5 give 71 and 4 give 57
// (medium), 3 give 43 (low). Counts outside 0 to 7 are clamped first, and sampleCount reports the
// clamped count.
DiagnosticConfidence diagnosticConfidenceFor(int valuesObtained, const std::string& platformName) {
  const int count = std::clamp(valuesObtained, 0, 7);
  const int score =
      std::clamp(static_cast<int>(roundHalfAwayFromZero(count / 7.0 * 100.0)), 0, 100);
  const auto level = score >= 80   ? DiagnosticConfidenceLevel::high
                     : score >= 50 ? DiagnosticConfidenceLevel::medium
                                   : DiagnosticConfidenceLevel::low;
  return {level, score, platformName + " DNS, route, traceroute, and path-MTU checks.", count};
}

TraceHopLines countTraceHopLines(const std::string& output) {
  const auto hops = PathTrace::parse(output);
  TraceHopLines counted;
  counted.lines = static_cast<int>(hops.size());
  counted.answered = static_cast<int>(
      std::count_if(hops.begin(), hops.end(), [](const PathHop& h) { return h.address; }));
  return counted;
}

}  // namespace lanternwick

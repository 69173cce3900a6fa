/*
 * Converts a latency localization result to and from JSON. Verdict and confidence travel as names
 * from two tables indexed by the enum value, used in both directions. Reading has three outcomes:
 * a result, nullopt when there is nothing usable, or a RecordFormatError when a member has the
 * wrong kind. Unknown names are tolerated and fall back to the most cautious value.
 */
#include "app/records/latency_localization_result.h"

#include "app/records/record_format_error.h"

#include <array>

namespace lanternwick {
namespace {

// A name's position is the number of its enum value, so both tables must keep the order of their
// enums; a swapped pair would change the meaning of stored results.
constexpr std::array<std::string_view, 3> kVerdictNames{"localNetwork", "upstream",
                                                        "indeterminate"};
constexpr std::array<std::string_view, 3> kConfidenceNames{"high", "medium", "low"};

Json optionalNumber(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Treats a missing key and a null alike. The pointer leads into the object passed in and is valid
// only while that object lives unchanged.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<double> readNumber(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_number())
    throw RecordFormatError(std::string("localization: \"") + key + "\" is not a number");
  return v->get<double>();
}

std::optional<std::string> localizationText(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string())
    throw RecordFormatError(std::string("localization: \"") + key + "\" is not text");
  return v->get<std::string>();
}

template <typename Enum, std::size_t N>
Enum enumByName(const std::optional<std::string>& name,
                const std::array<std::string_view, N>& names, Enum fallback) {
  if (!name) return fallback;
  for (std::size_t i = 0; i < N; ++i) {
    // The name "medium" is at index 1 of the confidence table and becomes the enum value 1. The
    // match is exact, including case.
    if (names[i] == *name) return static_cast<Enum>(i);
  }
  return fallback;
}

}  // namespace

std::string_view localizationVerdictName(LocalizationVerdict verdict) {
  return kVerdictNames[static_cast<std::size_t>(verdict)];
}

std::string_view localizationConfidenceName(LocalizationConfidence confidence) {
  return kConfidenceNames[static_cast<std::size_t>(confidence)];
}

Json LatencyLocalizationResult::toJson() const {
  Json out = Json::object();
  // Converted to local time first, so the written text shows local time whatever zone the value
  // was held in.
  out["timestamp"] = formatIso8601(timestamp.toLocal());
  out["verdict"] = localizationVerdictName(verdict);
  out["confidence"] = localizationConfidenceName(confidence);
  out["gatewayAddress"] = gatewayAddress ? Json(*gatewayAddress) : Json(nullptr);
  out["gatewayIdleMs"] = optionalNumber(gatewayIdleMs);
  out["gatewayLoadedMs"] = optionalNumber(gatewayLoadedMs);
  out["internetIdleMs"] = optionalNumber(internetIdleMs);
  out["internetLoadedMs"] = optionalNumber(internetLoadedMs);
  // Set before the loop so that a result without evidence is written with an empty list rather
  // than without the key.
  out["evidence"] = Json::array();
  for (const auto& line : evidence) out["evidence"].push_back(line);
  return out;
}

std::optional<LatencyLocalizationResult> LatencyLocalizationResult::fromJson(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) throw RecordFormatError("localization is not an object");

  // Every member is type-checked before the time stamp decides whether there is a result, so a
  // malformed object is reported the same way whatever its time stamp holds.
  const auto timestampText = localizationText(value, "timestamp");
  const auto verdictName = localizationText(value, "verdict");
  const auto confidenceName = localizationText(value, "confidence");
  LatencyLocalizationResult out;
  out.gatewayAddress = localizationText(value, "gatewayAddress");
  out.gatewayIdleMs = readNumber(value, "gatewayIdleMs");
  out.gatewayLoadedMs = readNumber(value, "gatewayLoadedMs");
  out.internetIdleMs = readNumber(value, "internetIdleMs");
  out.internetLoadedMs = readNumber(value, "internetLoadedMs");
  if (const Json* evidence = member(value, "evidence")) {
    if (!evidence->is_array()) throw RecordFormatError("localization: \"evidence\" is not a list");
    for (const auto& line : *evidence) {
      // Elements that are not text are dropped one by one, while an evidence member that is not a
      // list fails the record.
      if (line.is_string()) out.evidence.push_back(line.get<std::string>());
    }
  }

  // Without a readable time stamp the rest is discarded, however complete. This is no error here,
  // whereas ConnectionTestResult::fromJson throws for its own time stamp.
  if (!timestampText) return std::nullopt;
  const auto timestamp = parseIso8601(*timestampText);
  if (!timestamp) return std::nullopt;
  out.timestamp = *timestamp;
  // A missing or unknown verdict reads as indeterminate and a missing or unknown confidence as
  // low, so a strange name never claims more than was stored.
  out.verdict = enumByName(verdictName, kVerdictNames, LocalizationVerdict::indeterminate);
  out.confidence = enumByName(confidenceName, kConfidenceNames, LocalizationConfidence::low);
  return out;
}

}  // namespace lanternwick

#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

enum class LocalizationVerdict { localNetwork, upstream, indeterminate };
enum class LocalizationConfidence { high, medium, low };

std::string_view localizationVerdictName(LocalizationVerdict verdict);
std::string_view localizationConfidenceName(LocalizationConfidence confidence);

// Where latency builds up under load (home network or upstream), measured right after a
// connection test and kept with its result.
struct LatencyLocalizationResult {
  DateTime timestamp;
  LocalizationVerdict verdict = LocalizationVerdict::indeterminate;
  LocalizationConfidence confidence = LocalizationConfidence::low;
  std::optional<std::string> gatewayAddress;
  std::optional<double> gatewayIdleMs;
  std::optional<double> gatewayLoadedMs;
  std::optional<double> internetIdleMs;
  std::optional<double> internetLoadedMs;
  std::vector<std::string> evidence;

  // Every key is written; absent values as null; the time in local form.
  Json toJson() const;

  // None when the value is null, or when "timestamp" is missing or not a date-time.
  // Throws RecordFormatError when the value is not an object or a member has the wrong type.
  static std::optional<LatencyLocalizationResult> fromJson(const Json& value);

  friend bool operator==(const LatencyLocalizationResult&,
                         const LatencyLocalizationResult&) = default;
};

}  // namespace lanternwick

#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/device_care/storage_diagnostic.h"

#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

struct StorageAssessment {
  StorageRisk risk = StorageRisk::unknown;
  StorageConfidence confidence = StorageConfidence::low;
  friend bool operator==(const StorageAssessment&, const StorageAssessment&) = default;
};

// Fixed local rules for storage diagnostics: the kind, a risk rating, and the descriptor and key
// under which an explanation is shared between installations. Only the descriptor leaves the
// machine: no path, file name or size.
class StorageAssessmentPolicy {
 public:
  static constexpr int kPolicyVersion = 1;

  // The id after "mac." when that is one of the 27 known kinds.
  static std::optional<std::string> kind(const StorageDiagnostic& diagnostic);
  // The stored context fact when it is one of that fact's allowed values, else "unknown".
  static std::string contextValue(const StorageDiagnostic& diagnostic, std::string_view name);
  static std::optional<Json> descriptor(const StorageDiagnostic& diagnostic);
  // "v1:docker:false:recent:unknown:available:en".
  static std::optional<std::string> key(const StorageDiagnostic& diagnostic);
  static StorageAssessment evaluate(const StorageDiagnostic& diagnostic);
  // The stored explanation while it answers the diagnostic's key and has not expired at `now`.
  static std::optional<StorageAiExplanation> currentExplanation(
      const StorageDiagnostic& diagnostic, std::chrono::system_clock::time_point now);
};

}  // namespace lanternwick

/*
 * Rates how risky it is to delete what a storage diagnostic describes, using fixed rules, and
 * decides whether a stored AI explanation still applies. Everything starts from the kind, taken
 * from the diagnostic's id and accepted only if listed here. Context values pass through a similar
 * allowlist before they reach the rating, the descriptor or the key. The descriptor and the key
 * draw on the same fields, and the key ties an explanation to the facts it was written for.
 */
#include "app/features/device_care/storage_assessment_policy.h"

#include <algorithm>
#include <array>

namespace lanternwick {

namespace {

// The array size must equal the number of names. A larger size would leave empty names at the end,
// and an id of just "mac." would then match one.
constexpr std::array<std::string_view, 27> kAssessmentKinds = {"googleUpdater",
                                                               "browserData",
                                                               "officeDocuments",
                                                               "outlookProfiles",
                                                               "docker",
                                                               "deviceBackups",
                                                               "adobeMediaCache",
                                                               "androidDevices",
                                                               "ollamaModels",
                                                               "huggingFace",
                                                               "parallels",
                                                               "messages",
                                                               "mail",
                                                               "temporary",
                                                               "swap",
                                                               "metadata",
                                                               "editorStable",
                                                               "editorState",
                                                               "claudeVM",
                                                               "updateStaging",
                                                               "updateSnapshots",
                                                               "installers",
                                                               "otherAssets",
                                                               "appSupport",
                                                               "simulators",
                                                               "unavailableSimulators",
                                                               "oldSimulators"};

bool assessmentIsOneOf(std::string_view value, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool assessmentIsSimulatorKind(std::string_view kind) {
  return assessmentIsOneOf(kind, {"simulators", "unavailableSimulators", "oldSimulators"});
}

}  // namespace

// "mac.docker" gives "docker"; an id without the prefix, or with a name not in the table, gives
// nullopt.
std::optional<std::string> StorageAssessmentPolicy::kind(const StorageDiagnostic& diagnostic) {
  constexpr std::string_view prefix = "mac.";
  if (!diagnostic.id.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = std::string_view(diagnostic.id).substr(prefix.size());
  if (std::find(kAssessmentKinds.begin(), kAssessmentKinds.end(), rest) == kAssessmentKinds.end()) {
    return std::nullopt;
  }
  return std::string(rest);
}

// Returns only words from the fixed lists, so free text in the context never gets into a key or
// descriptor. A missing entry, an unlisted value and a name other than the three handled here all
// read as "unknown".
std::string StorageAssessmentPolicy::contextValue(const StorageDiagnostic& diagnostic,
                                                  std::string_view name) {
  const auto it = diagnostic.assessmentContext.find(std::string(name));
  if (it == diagnostic.assessmentContext.end()) return "unknown";
  const std::string& value = it->second;
  bool allowed = false;
  if (name == "age") allowed = assessmentIsOneOf(value, {"recent", "twoPlus", "unknown"});
  if (name == "state") allowed = assessmentIsOneOf(value, {"stopped", "running", "unknown"});
  if (name == "availability") {
    allowed = assessmentIsOneOf(value, {"available", "unavailable", "unknown"});
  }
  return allowed ? value : "unknown";
}

// Built from the listed kind, the partial flag and the filtered context values only; the
// diagnostic's other fields, such as its raw id, are left out.
std::optional<Json> StorageAssessmentPolicy::descriptor(const StorageDiagnostic& diagnostic) {
  const auto k = kind(diagnostic);
  if (!k) return std::nullopt;
  Json d = Json::object();
  d["kind"] = *k;
  d["policyVersion"] = kPolicyVersion;
  d["partial"] = diagnostic.isPartial;
  d["age"] = contextValue(diagnostic, "age");
  d["state"] = contextValue(diagnostic, "state");
  d["availability"] = contextValue(diagnostic, "availability");
  return d;
}

std::optional<std::string> StorageAssessmentPolicy::key(const StorageDiagnostic& diagnostic) {
  const auto k = kind(diagnostic);
  if (!k) return std::nullopt;
  // A complete "docker" diagnostic with state "stopped" and no other context gives "v", the policy
  // version, then ":docker:false:unknown:stopped:unknown:en". A change in any of these parts makes
  // explanations stored under the old key stale.
  return "v" + std::to_string(kPolicyVersion) + ":" + *k + ":" +
         (diagnostic.isPartial ? "true" : "false") + ":" + contextValue(diagnostic, "age") + ":" +
         contextValue(diagnostic, "state") + ":" + contextValue(diagnostic, "availability") + ":en";
}

// The first matching rule wins, so the order carries meaning: the prohibitions come before the
// test for partial data, and a partly measured "swap" is still doNotDelete, not unknown.
StorageAssessment StorageAssessmentPolicy::evaluate(const StorageDiagnostic& diagnostic) {
  const auto k = kind(diagnostic);
  if (k && assessmentIsOneOf(*k, {"swap", "metadata", "temporary", "updateStaging",
                                  "updateSnapshots", "installers", "otherAssets"})) {
    return {StorageRisk::doNotDelete, StorageConfidence::high};
  }
  const std::string state = contextValue(diagnostic, "state");
  // The state matters only for simulator kinds; a running "docker" goes on to the general rules.
  if (k && assessmentIsSimulatorKind(*k) && state == "running") {
    return {StorageRisk::doNotDelete, StorageConfidence::high};
  }
  // From here on the kind is known and the measurement complete, so *k can be read without a test.
  if (diagnostic.isPartial || !k) return {StorageRisk::unknown, StorageConfidence::low};
  if (!assessmentIsSimulatorKind(*k)) {
    if (*k == "adobeMediaCache")
      return {StorageRisk::safeWithConditions, StorageConfidence::medium};
    return {StorageRisk::reviewFirst, StorageConfidence::high};
  }
  // "running" has already returned above, so the low confidence here stands for an unknown state.
  return {StorageRisk::reviewFirst,
          state == "stopped" ? StorageConfidence::high : StorageConfidence::low};
}

std::optional<StorageAiExplanation> StorageAssessmentPolicy::currentExplanation(
    const StorageDiagnostic& diagnostic, std::chrono::system_clock::time_point now) {
  if (!diagnostic.aiExplanation) return std::nullopt;
  const auto k = key(diagnostic);
  // The key is recomputed from the present diagnostic. If a scan that was complete is now partial,
  // "false" becomes "true" in the key and the old explanation is withheld.
  if (!k || diagnostic.aiExplanation->key != *k) return std::nullopt;
  // The expiry must lie strictly after now, so an explanation that expires at this very
  // microsecond is already stale.
  if (!(diagnostic.aiExplanation->expiresAt.instant >
        std::chrono::time_point_cast<std::chrono::microseconds>(now))) {
    return std::nullopt;
  }
  return diagnostic.aiExplanation;
}

}  // namespace lanternwick

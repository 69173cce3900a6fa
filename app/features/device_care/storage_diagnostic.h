#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/device_care/storage_item.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// The risk of deleting a contributor, and how sure that rating is. Stored by value name.
enum class StorageRisk { safeWithConditions, reviewFirst, doNotDelete, unknown };
enum class StorageConfidence { low, medium, high };
// The follow-up a diagnostic offers (a vendor's guide).
enum class StorageDiagnosticAction {
  none,
  softwareUpdate,
  simulators,
  storage,
  externalApps,
  docker,
  deviceBackups,
  adobeMediaCache,
  androidDevices,
  ollamaModels,
  huggingFace,
  parallels,
};

std::string_view storageRiskName(StorageRisk risk);
std::string_view storageConfidenceName(StorageConfidence confidence);
std::string_view storageDiagnosticActionName(StorageDiagnosticAction action);

// An explanation of one kind of contributor, as the backend returns it.
struct StorageAiExplanation {
  std::string key;
  StorageRisk risk = StorageRisk::unknown;
  StorageConfidence confidence = StorageConfidence::low;
  std::string explanation;
  DateTime expiresAt = DateTime::utc({});
  bool reviewed = false;
  bool fromCache = false;

  Json toJson() const;
  // Unknown names read as unknown risk and low confidence; a missing or unreadable expiry as the
  // start of 1970 (so the explanation counts as expired). Throws StorageRecordError for a text
  // member of another type.
  static StorageAiExplanation fromJson(const Json& json);
  friend bool operator==(const StorageAiExplanation& a, const StorageAiExplanation& b) {
    return a.key == b.key && a.risk == b.risk && a.confidence == b.confidence &&
           a.explanation == b.explanation && a.expiresAt == b.expiresAt &&
           a.expiresAt.isUtc == b.expiresAt.isUtc && a.reviewed == b.reviewed &&
           a.fromCache == b.fromCache;
  }
};

// One explained contributor to disk use beside the findings. Never edited: a changed one is a
// new copy.
struct StorageDiagnostic {
  std::string id;  // "mac." followed by the kind
  std::string title;
  std::string explanation;
  std::optional<std::int64_t> bytes;
  std::vector<StorageItem> items;
  StorageDiagnosticAction action = StorageDiagnosticAction::none;
  bool isPartial = false;
  std::map<std::string, std::string> assessmentContext;  // "age", "state", "availability"
  std::optional<StorageAiExplanation> aiExplanation;

  StorageDiagnostic withExplanation(StorageAiExplanation explanation) const;

  Json toJson() const;
  // Throws StorageRecordError for a member of the wrong type (see the rules in the .cpp).
  static StorageDiagnostic fromJson(const Json& json);
  friend bool operator==(const StorageDiagnostic&, const StorageDiagnostic&) = default;
};

}  // namespace lanternwick

/*
 * Converts storage diagnostics and their attached explanations to JSON and back. Enumerators are
 * stored as names from the tables below, and an unrecognised name reads as a fixed fallback, so
 * one unknown word does not cost the whole record. Structural errors are left to the
 * storage_fields helpers. Writing and reading use the same member names, so a change to one side
 * needs the other.
 */
#include "app/features/device_care/storage_diagnostic.h"

#include "app/features/device_care/storage_record_fields.h"

#include <array>

namespace lanternwick {

namespace {

// The position in each table is the enumerator's numeric value, both when writing and when
// reading, so the order must follow the enum. Here "doNotDelete" is at index 2 and reads as
// static_cast<StorageRisk>(2).
constexpr std::array<std::string_view, 4> kStorageRiskNames = {"safeWithConditions", "reviewFirst",
                                                               "doNotDelete", "unknown"};
// These words are what gets stored: after renaming one, records holding the old word read as the
// fallback.
constexpr std::array<std::string_view, 3> kStorageConfidenceNames = {"low", "medium", "high"};
// Keep the size in step with the list: too many names fail to compile, but too few leave empty
// names at the end without an error.
constexpr std::array<std::string_view, 12> kStorageActionNames = {
    "none",           "softwareUpdate", "simulators",    "storage",
    "externalApps",   "docker",         "deviceBackups", "adobeMediaCache",
    "androidDevices", "ollamaModels",   "huggingFace",   "parallels"};

// Matches the whole text, case included: "high" gives index 2, "High" gives nothing. A null
// pointer or a value that is not text also gives nothing, and the caller picks the fallback.
template <typename E, std::size_t N>
std::optional<E> diagnosticEnumFromJson(const Json* value,
                                        const std::array<std::string_view, N>& names) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// A missing member, the text "true" and the number 1 all read as false; only a JSON true counts.
bool diagnosticJsonTrue(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// at() throws std::out_of_range for a value outside the table, so an enumerator added without a
// name fails here instead of reading past the end.
std::string_view storageRiskName(StorageRisk risk) {
  return kStorageRiskNames.at(static_cast<std::size_t>(risk));
}
std::string_view storageConfidenceName(StorageConfidence confidence) {
  return kStorageConfidenceNames.at(static_cast<std::size_t>(confidence));
}
std::string_view storageDiagnosticActionName(StorageDiagnosticAction action) {
  return kStorageActionNames.at(static_cast<std::size_t>(action));
}

Json StorageAiExplanation::toJson() const {
  Json j = Json::object();
  j["key"] = key;
  j["risk"] = storageRiskName(risk);
  j["confidence"] = storageConfidenceName(confidence);
  j["explanation"] = explanation;
  j["expiresAt"] = formatIso8601(expiresAt);
  j["reviewed"] = reviewed;
  j["fromCache"] = fromCache;
  return j;
}

StorageAiExplanation StorageAiExplanation::fromJson(const Json& json) {
  storage_fields::requireStorageObject(json, "aiExplanation");
  StorageAiExplanation e;
  e.key = storage_fields::storageText(json, "key");
  // An unrecognised risk becomes `unknown` and an unrecognised confidence `low`, so neither turns
  // into a stronger statement than the record held.
  e.risk = diagnosticEnumFromJson<StorageRisk>(storage_fields::storageMember(json, "risk"),
                                               kStorageRiskNames)
               .value_or(StorageRisk::unknown);
  e.confidence = diagnosticEnumFromJson<StorageConfidence>(
                     storage_fields::storageMember(json, "confidence"), kStorageConfidenceNames)
                     .value_or(StorageConfidence::low);
  e.explanation = storage_fields::storageText(json, "explanation");
  const Json* expires = storage_fields::storageMember(json, "expiresAt");
  std::optional<DateTime> parsed;
  if (expires && expires->is_string()) parsed = parseIso8601(expires->get<std::string>());
  // A date that is missing, not text or cannot be parsed becomes this fixed value and does not
  // fail the read.
  e.expiresAt = parsed ? *parsed : DateTime::utc({});
  e.reviewed = diagnosticJsonTrue(json, "reviewed");
  e.fromCache = diagnosticJsonTrue(json, "fromCache");
  return e;
}

// Leaves the original untouched and returns a copy in which the new explanation replaces any
// earlier one.
StorageDiagnostic StorageDiagnostic::withExplanation(StorageAiExplanation explanation) const {
  StorageDiagnostic copy = *this;
  copy.aiExplanation = std::move(explanation);
  return copy;
}

Json StorageDiagnostic::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["title"] = title;
  j["explanation"] = explanation;
  // An absent size is written as null, which keeps it distinct from a measured size of 0.
  j["bytes"] = bytes ? Json(*bytes) : Json(nullptr);
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item.toJson());
  j["items"] = std::move(list);
  j["action"] = storageDiagnosticActionName(action);
  j["isPartial"] = isPartial;
  Json context = Json::object();
  for (const auto& [name, value] : assessmentContext) context[name] = value;
  j["assessmentContext"] = std::move(context);
  // Without an explanation the member is left out altogether, and fromJson() then leaves the field
  // empty.
  if (aiExplanation) j["aiExplanation"] = aiExplanation->toJson();
  return j;
}

// Texts, the size, the flag and the two containers fail on another type; the items keep only
// their object elements, an unknown action reads as none, a context value that is not text
// reads "unknown", and an explanation that is not an object is dropped.
StorageDiagnostic StorageDiagnostic::fromJson(const Json& json) {
  storage_fields::requireStorageObject(json, "diagnostic");
  StorageDiagnostic d;
  d.id = storage_fields::storageText(json, "id");
  d.title = storage_fields::storageText(json, "title");
  d.explanation = storage_fields::storageText(json, "explanation");
  d.bytes = storage_fields::storageOptionalInt(json, "bytes");
  if (const Json* items = storage_fields::storageMember(json, "items")) {
    if (!items->is_array()) storage_fields::wrongStorageType("items", "a list");
    for (const Json& element : *items) {
      // Elements that are skipped leave no gap, so the remaining items keep their order but not
      // their positions.
      if (element.is_object()) d.items.push_back(StorageItem::fromJson(element));
    }
  }
  d.action = diagnosticEnumFromJson<StorageDiagnosticAction>(
                 storage_fields::storageMember(json, "action"), kStorageActionNames)
                 .value_or(StorageDiagnosticAction::none);
  d.isPartial = storage_fields::storageBool(json, "isPartial", false);
  if (const Json* context = storage_fields::storageMember(json, "assessmentContext")) {
    if (!context->is_object()) storage_fields::wrongStorageType("assessmentContext", "an object");
    for (const auto& [name, value] : context->items()) {
      // The name is kept even when its value is not text: a number 3 is stored as "unknown" under
      // the same name.
      d.assessmentContext[name] = value.is_string() ? value.get<std::string>() : "unknown";
    }
  }
  if (const Json* explanation = storage_fields::storageMember(json, "aiExplanation");
      explanation && explanation->is_object()) {
    // Nothing is caught here, so an exception while reading the explanation fails the whole
    // diagnostic.
    d.aiExplanation = StorageAiExplanation::fromJson(*explanation);
  }
  return d;
}

}  // namespace lanternwick

/*
 * Turns storage scan results into JSON and back, and adds up how much space each kind of clearing
 * could free. StorageInsight::toJson calls toJson on the findings, drives and diagnostics it
 * holds, and a finding does the same for its items; the fromJson methods rebuild that tree. Enums
 * travel as names, looked up by position in two tables, and an unknown name gets a default. The
 * other fields are read through the storage_fields helpers, after a check that the record is an
 * object.
 */
#include "app/features/device_care/storage_models.h"

#include "app/features/device_care/storage_record_fields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace lanternwick {

namespace {

// The position is the enum value, so this table and StorageCategory must keep the same order and
// length: trash is 6 in the enum and "trash" stands at index 6. These names are what gets stored;
// renaming one makes existing records read as caches.
constexpr std::array<std::string_view, 11> kCategoryNames = {
    "snapshots", "caches",    "developerTools", "deviceBackups",   "mail",        "containers",
    "trash",     "downloads", "games",          "previousInstall", "unclassified"};
// The same rule holds for ReclaimSafety: reviewFirst is 2 and so is its name's index.
constexpr std::array<std::string_view, 4> kSafetyNames = {"systemManaged", "safeToDelete",
                                                          "reviewFirst", "relocatable"};

using storage_fields::requireStorageObject;
using storage_fields::storageBool;
using storage_fields::storageMember;
using storage_fields::storageObjectList;
using storage_fields::storageOptionalInt;
using storage_fields::storageOptionalText;
using storage_fields::storageText;
using storage_fields::wrongStorageType;

template <typename Pred>
std::int64_t sumStorageBytes(const std::vector<StorageFinding>& findings, Pred pred) {
  std::int64_t total = 0;
  for (const auto& f : findings) {
    if (pred(f)) total += f.bytes;
  }
  return total;
}

DateTime localEpoch() {
  return parseIso8601("1970-01-01T00:00:00").value();
}

}  // namespace

std::string_view storageCategoryName(StorageCategory category) {
  // at() throws std::out_of_range for a value cast from outside the enum instead of reading past
  // the table.
  return kCategoryNames.at(static_cast<std::size_t>(category));
}

StorageCategory storageCategoryFromName(std::string_view name) {
  for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
    if (kCategoryNames[i] == name) return static_cast<StorageCategory>(i);
  }
  return StorageCategory::caches;
}

std::string_view reclaimSafetyName(ReclaimSafety safety) {
  return kSafetyNames.at(static_cast<std::size_t>(safety));
}

ReclaimSafety reclaimSafetyFromName(std::string_view name) {
  for (std::size_t i = 0; i < kSafetyNames.size(); ++i) {
    if (kSafetyNames[i] == name) return static_cast<ReclaimSafety>(i);
  }
  return ReclaimSafety::reviewFirst;
}

Json StorageItem::toJson() const {
  Json j = Json::object();
  j["name"] = name;
  j["path"] = path;
  j["bytes"] = bytes;
  return j;
}

StorageItem StorageItem::fromJson(const Json& json) {
  requireStorageObject(json, "item");
  return {storageText(json, "name"), storageText(json, "path"),
          storageOptionalInt(json, "bytes").value_or(0)};
}

Json StorageFinding::toJson() const {
  Json j = Json::object();
  j["category"] = storageCategoryName(category);
  j["title"] = title;
  j["path"] = path;
  j["bytes"] = bytes;
  j["safety"] = reclaimSafetyName(safety);
  j["explanation"] = explanation;
  // null keeps an absent action apart from an empty one; itemCount likewise tells an unknown count
  // from 0.
  j["action"] = action ? Json(*action) : Json(nullptr);
  j["itemCount"] = itemCount ? Json(*itemCount) : Json(nullptr);
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item.toJson());
  j["items"] = std::move(list);
  return j;
}

StorageFinding StorageFinding::fromJson(const Json& json) {
  requireStorageObject(json, "finding");
  StorageFinding f;
  // Category and safety fall back instead of failing, whatever the stored value is.
  const Json* category = storageMember(json, "category");
  // The type is looked at before the text is taken, so a number here ends in the fallback and not
  // in an error.
  f.category = category && category->is_string()
                   ? storageCategoryFromName(category->get<std::string>())
                   : StorageCategory::caches;
  const Json* safety = storageMember(json, "safety");
  f.safety = safety && safety->is_string() ? reclaimSafetyFromName(safety->get<std::string>())
                                           : ReclaimSafety::reviewFirst;
  f.title = storageText(json, "title");
  f.path = storageText(json, "path");
  f.bytes = storageOptionalInt(json, "bytes").value_or(0);
  f.explanation = storageText(json, "explanation");
  f.action = storageOptionalText(json, "action");
  f.itemCount = storageOptionalInt(json, "itemCount");
  f.items = storageObjectList<StorageItem>(json, "items");
  return f;
}

Json StorageDrive::toJson() const {
  Json j = Json::object();
  j["letter"] = letter;
  j["label"] = label ? Json(*label) : Json(nullptr);
  j["totalBytes"] = totalBytes;
  j["freeBytes"] = freeBytes;
  j["isSystem"] = isSystem;
  return j;
}

StorageDrive StorageDrive::fromJson(const Json& json) {
  requireStorageObject(json, "drive");
  StorageDrive d;
  d.letter = storageText(json, "letter");
  d.label = storageOptionalText(json, "label");
  d.totalBytes = storageOptionalInt(json, "totalBytes").value_or(0);
  d.freeBytes = storageOptionalInt(json, "freeBytes").value_or(0);
  d.isSystem = storageBool(json, "isSystem", false);
  return d;
}

std::vector<StorageFinding> StorageInsight::largestFirst() const {
  std::vector<StorageFinding> out = findings;
  // Findings of equal size keep their order in the list. The comparison must stay strict, as >=
  // would break the ordering std::stable_sort requires. The sort works on a copy, so the insight
  // itself is untouched.
  std::stable_sort(out.begin(), out.end(), [](const StorageFinding& a, const StorageFinding& b) {
    return a.bytes > b.bytes;
  });
  return out;
}

// The three sums need not add up to the whole: system-managed findings and trash rated
// safeToDelete are in none of them. With a 300-byte cache and 200 bytes of trash, both
// safeToDelete, and 500 bytes of downloads rated reviewFirst, this gives 300 and reviewableBytes
// gives 500.
std::int64_t StorageInsight::safelyReclaimableBytes() const {
  return sumStorageBytes(findings, [](const StorageFinding& f) {
    return f.safety == ReclaimSafety::safeToDelete && f.category != StorageCategory::trash;
  });
}

std::int64_t StorageInsight::relocatableBytes() const {
  return sumStorageBytes(
      findings, [](const StorageFinding& f) { return f.safety == ReclaimSafety::relocatable; });
}

std::int64_t StorageInsight::reviewableBytes() const {
  return sumStorageBytes(
      findings, [](const StorageFinding& f) { return f.safety == ReclaimSafety::reviewFirst; });
}

StorageInsight StorageInsight::withDiagnostics(std::vector<StorageDiagnostic> list) const {
  StorageInsight copy = *this;
  copy.diagnostics = std::move(list);
  return copy;
}

Json StorageInsight::toJson() const {
  Json j = Json::object();
  Json list = Json::array();
  for (const auto& f : findings) list.push_back(f.toJson());
  j["findings"] = std::move(list);
  j["scannedAt"] = formatIso8601(scannedAt.toLocal());
  j["sawFilesystem"] = sawFilesystem;
  Json driveList = Json::array();
  for (const auto& d : drives) driveList.push_back(d.toJson());
  j["drives"] = std::move(driveList);
  j["isDeepScan"] = isDeepScan;
  Json diag = Json::array();
  for (const auto& d : diagnostics) diag.push_back(d.toJson());
  j["diagnostics"] = std::move(diag);
  return j;
}

StorageInsight StorageInsight::fromJson(const Json& json) {
  requireStorageObject(json, "insight");
  StorageInsight insight;
  insight.findings = storageObjectList<StorageFinding>(json, "findings");
  // Set first as the fallback: a missing or unparsable time leaves 1970, so such a record looks
  // old rather than fresh.
  insight.scannedAt = localEpoch();
  if (const auto text = storageOptionalText(json, "scannedAt")) {
    if (auto parsed = parseIso8601(*text)) insight.scannedAt = parsed->toLocal();
  }
  // A record without its flags reads as a shallow scan that did see the files.
  insight.sawFilesystem = storageBool(json, "sawFilesystem", true);
  insight.drives = storageObjectList<StorageDrive>(json, "drives");
  insight.isDeepScan = storageBool(json, "isDeepScan", false);
  if (const Json* diag = storageMember(json, "diagnostics")) {
    // A value that is not a list is an error, but a single element that is not an object is left
    // out and the rest are kept.
    if (!diag->is_array()) wrongStorageType("diagnostics", "a list");
    for (const Json& element : *diag) {
      if (element.is_object()) insight.diagnostics.push_back(StorageDiagnostic::fromJson(element));
    }
  }
  return insight;
}

}  // namespace lanternwick

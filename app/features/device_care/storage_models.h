#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/device_care/storage_diagnostic.h"
#include "app/features/device_care/storage_item.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// What kind of space a finding is. Stored by value name; an unknown name reads as `caches`.
enum class StorageCategory {
  snapshots,
  caches,
  developerTools,
  deviceBackups,
  mail,
  containers,
  trash,
  downloads,
  games,
  previousInstall,
  unclassified,
};
std::string_view storageCategoryName(StorageCategory category);
StorageCategory storageCategoryFromName(std::string_view name);

// How safe clearing a finding is. Stored by value name; an unknown name reads as `reviewFirst`.
enum class ReclaimSafety { systemManaged, safeToDelete, reviewFirst, relocatable };
std::string_view reclaimSafetyName(ReclaimSafety safety);
ReclaimSafety reclaimSafetyFromName(std::string_view name);

// One measured folder or file.
struct StorageFinding {
  StorageCategory category = StorageCategory::caches;
  std::string title;
  std::string path;
  std::int64_t bytes = 0;
  ReclaimSafety safety = ReclaimSafety::reviewFirst;
  std::string explanation;
  std::optional<std::string> action;
  std::optional<std::int64_t> itemCount;
  std::vector<StorageItem> items;  // largest children, at most 20 (downloads and caches only)

  Json toJson() const;
  static StorageFinding fromJson(const Json& json);
  friend bool operator==(const StorageFinding&, const StorageFinding&) = default;
};

// One fixed drive (on Linux: one mounted block device, named by its mount point).
struct StorageDrive {
  std::string letter;
  std::optional<std::string> label;
  std::int64_t totalBytes = 0;
  std::int64_t freeBytes = 0;
  bool isSystem = false;

  Json toJson() const;
  static StorageDrive fromJson(const Json& json);
  friend bool operator==(const StorageDrive&, const StorageDrive&) = default;
};

// The result of one storage scan. The scan itself returns no diagnostics; they reach the
// controller only with a stored insight.
struct StorageInsight {
  std::vector<StorageFinding> findings;
  std::vector<StorageDiagnostic> diagnostics;
  DateTime scannedAt = DateTime::local({});
  std::vector<StorageDrive> drives;
  bool isDeepScan = false;
  bool sawFilesystem = true;

  std::vector<StorageFinding> largestFirst() const;
  // Findings rated safe to delete, except the trash: clearing the trash is refused (it is
  // emptied from its own window after review), so it is not offered as reclaimable space either.
  std::int64_t safelyReclaimableBytes() const;
  std::int64_t relocatableBytes() const;
  std::int64_t reviewableBytes() const;
  StorageInsight withDiagnostics(std::vector<StorageDiagnostic> list) const;

  Json toJson() const;
  // Throws StorageRecordError on a value of the wrong type.
  static StorageInsight fromJson(const Json& json);
  friend bool operator==(const StorageInsight&, const StorageInsight&) = default;
};

}  // namespace lanternwick

#pragma once

// The file work of clearing a cache folder, Qt-free so the Windows cross build tests it: list
// what would go, then delete exactly that, inside the folder that was listed and nowhere else.

#include "app/features/device_care/storage_tree_ops.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// One direct child of a folder to clear, as it was when the plan was made.
struct ReclaimEntry {
  enum class Kind { file, folder, link };
  std::string name;
  std::string path;
  Kind kind = Kind::file;
  std::int64_t bytes = 0;  // a link adds nothing: only the link goes, never its target
  StorageNodeId id;        // who it was: another object under the same name is not deleted
};

struct ReclaimFailure {
  std::string path;
  std::string reason;

  friend bool operator==(const ReclaimFailure&, const ReclaimFailure&) = default;
};

// What a clear of `folder` would delete now.
struct StorageClearListing {
  std::optional<StorageOpenError> refused;  // the folder could not be opened as it is named
  StorageNodeId folderId;                   // the folder that was listed
  std::vector<ReclaimEntry> toDelete;
  std::vector<std::string> keptRecent;  // changed within the recency window: still in use
  std::int64_t keptRecentBytes = 0;     // what those hold
  std::vector<std::string> unreadable;  // children whose status could not be read
  // A child folder goes deeper than kStorageMaxFolderDepth: the clear must be refused whole.
  bool tooDeep = false;
};

// Lists the direct children of the absolute folder `folder`, opened without following a link
// anywhere on its path. Children changed within `recency` of `now` are kept.
StorageClearListing listStorageToClear(const std::string& folder,
                                       std::chrono::system_clock::time_point now,
                                       std::chrono::seconds recency);

struct StorageClearResult {
  std::optional<StorageOpenError> refused;  // set when nothing was deleted at all
  bool replaced = false;  // the folder is not the one that was listed: nothing was deleted
  std::int64_t freedBytes = 0;
  int skippedRecent = 0;
  std::int64_t skippedRecentBytes = 0;
  std::vector<std::string> deleted;
  std::vector<ReclaimFailure> failures;
};

// Deletes `entries` from `folder`, provided the folder still is `folderId`. Each entry must be a
// direct child by name and is checked again just before it goes: another kind or identity under
// its name is a failure, a change within the recency window keeps it.
StorageClearResult clearListedStorage(const std::string& folder, const StorageNodeId& folderId,
                                      const std::vector<ReclaimEntry>& entries,
                                      std::chrono::system_clock::time_point now,
                                      std::chrono::seconds recency);

}  // namespace lanternwick
